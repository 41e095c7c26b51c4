// Holders for what the export of one note takes: the open note, the COM objects of its message
// file, and the file itself until the note is known to be exported. Each gives back what it
// holds when it goes out of scope, so every way out of a note's export gives back the same
// things in the same order.
#ifndef ZARVO_EXPORT_NOTE_HOLDERS_H_
#define ZARVO_EXPORT_NOTE_HOLDERS_H_

#include <string>

#include "host/com_api.h"
#include "host/mapi_api.h"
#include "host/notes_api.h"
#include "host/win32_api.h"

// One reference to a COM object, released when the holder goes.
template <typename Interface>
class ComReference {
 public:
  ComReference() = default;
  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;
  ~ComReference() {
    if (object_ != nullptr)
      object_->Release();
  }

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  // The place for an operation to put its new object. REQUIRES: the holder is empty.
  Interface** Receive() { return &object_; }

 private:
  Interface* object_ = nullptr;
};

// An open note, closed when the holder goes unless Release() handed it over first (the
// exported note's close is made by hand, since its status stops the run).
class OpenNote {
 public:
  explicit OpenNote(NOTEHANDLE note) : note_(note) {}
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  ~OpenNote() {
    if (note_ != 0)
      NotesCloseNote(note_);
  }

  NOTEHANDLE get() const { return note_; }
  // Hands the note over; the holder no longer closes it.
  NOTEHANDLE Release() {
    NOTEHANDLE note = note_;
    note_ = 0;
    return note;
  }

 private:
  NOTEHANDLE note_ = 0;
};

// A file that this export created: deleted when the holder goes, unless Keep() was called,
// so that a note that failed leaves no file that looks exported. The holder only ever names a
// file that the export itself created; one that existed before is never handed to it.
class CreatedFile {
 public:
  CreatedFile() = default;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile() {
    if (!path_.empty())
      DeleteFileW(path_.c_str());  // nothing to report if it fails: the note is failed anyway
  }

  // Takes charge of the file just created at `path`.
  void Hold(const std::u16string& path) { path_ = path; }
  // The file holds an exported note: it stays.
  void Keep() { path_.clear(); }

 private:
  std::u16string path_;
};

// What a note's message file takes. The members go in the reverse of their order here: the
// stream, the storage and the message are released in that order, and only then, when
// nothing holds the file any more, a file that is not kept is deleted.
struct MessageFileObjects {
  CreatedFile created;
  ComReference<IMessage> message;
  ComReference<IStorage> storage;
  ComReference<IStream> stream;
};

#endif  // ZARVO_EXPORT_NOTE_HOLDERS_H_
