// What the operations of the stand-in Notes library share: the objects behind database and
// note handles, and how an item reads as text.
#ifndef ZARVO_PLATFORM_NNOTES_NOTE_ACCESS_H_
#define ZARVO_PLATFORM_NNOTES_NOTE_ACCESS_H_

#include <memory>
#include <string>

#include "platform/nnotes/database.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_model.h"
#include "platform/testing/fault.h"

// Enters a Notes operation: records it, and returns the injected status when a test made
// this call fail.
#define NOTES_FAULT_POINT(operation)         \
  do {                                       \
    int32_t injected_;                       \
    if (fault::Check(operation, &injected_)) \
      return static_cast<STATUS>(injected_); \
  } while (0)

namespace nnotes {

class TextSink;

// An open note: a copy of the stored note (or a new one) that changes in memory until it is
// updated.
struct OpenNote {
  std::shared_ptr<Database> database;
  Note note;
};

std::shared_ptr<Database> DatabaseOf(DBHANDLE handle);
std::shared_ptr<OpenNote> NoteOf(NOTEHANDLE handle);

// Whether the note holds its body as MIME.
bool HasMime(const Note& note);

// The name of the item that holds a header field of a MIME note ("SendTo" for "To", "X_Mailer"
// for "X-Mailer"). Never an item the system decides on ("Form", "Body", a "$" item, or a name
// another field maps to): a field named like one ("Form: x") goes under "$Header_" and its
// name. The field itself, name as written, is in the item's value, so composing gives it back.
std::string ItemNameOfField(const std::string& fieldName);

// The item a reader asking for `name` gets: the first item of that name, a header item only
// where ItemNameOfField puts its field. A document stored before header fields were kept off
// the system's items may hold one under such a name ("Form" from a "Form:" field): read by
// name it is not there (the document's own item was replaced by it), composed it is still the
// field.
const Item* FindItem(const Note& note, const std::string& name);

// Replaces the note's header items and MIME body by those of `mimeText` (any line endings).
// Given to be moved, the text's block becomes that of the largest part's item: a large
// message is then held once, not once as text and again as items.
void ItemizeMime(const std::string& mimeText, Note* note);
void ItemizeMime(std::string&& mimeText, Note* note);

// The charset a MIME note's message declares, in which raw 8-bit header bytes are read: that
// of its top-level Content-Type, else of its first text part; "" when none.
std::string DeclaredCharset(const Note& note);

// Writes the note's whole MIME message, CRLF line endings, into `out`; ErrNoMime when it holds
// no MIME, the status of a failed read of a value left in the database.
STATUS ComposeMime(const Note& note, TextSink* out);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NOTE_ACCESS_H_
