// The in-memory form of a note of the stand-in Notes library: its header (ID, class, flags)
// and its items in order. A database stores exactly this; an open note handle holds one.
#ifndef ZARVO_PLATFORM_NNOTES_NOTE_MODEL_H_
#define ZARVO_PLATFORM_NNOTES_NOTE_MODEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows_types.h"

namespace nnotes {

// Item types, as stored. Values are part of the database format: never renumber.
enum class ItemType : uint16_t {
  Text = 1,        // UTF-8 text
  TextList = 2,    // UTF-8 entries, each ended by '\0'
  Time = 3,        // see EncodeTime
  Number = 4,      // decimal text of a double
  RichText = 5,    // rich_text.h: EncodeRichText
  MimePart = 6,    // mime_tree.h: EncodeMimeSegment (one node of a "Body" MIME tree)
  Rfc822Text = 7,  // mime_tree.h: EncodeHeaderField (one raw header field of the message)
  Attachment = 8,  // an attached file: EncodeAttachment
};

// Where the value of an item left in its database is read from (see Database::LoadNote).
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  // Calls `use` with the whole value, which lives for the call; the status of a failed read.
  virtual STATUS Read(const std::function<void(std::string_view)>& use) const = 0;
  virtual uint64_t Size() const = 0;
};

struct Item {
  std::string name;
  ItemType type;
  std::string value;  // bytes, by type as above
  // Set for a large MIME part of a note opened from a database, whose value was left there
  // until it is read: `value` is then empty.
  std::shared_ptr<const ItemSource> unloaded = nullptr;
};

// Calls `use` with the item's value, read from its database when it was left there; the
// status of a failed read.
STATUS WithValue(const Item& item, const std::function<void(std::string_view)>& use);
// The size of the item's value, loaded or not.
uint64_t ValueSize(const Item& item);

// Note classes.
enum : WORD {
  NoteClassDocument = 0x0001,
  NoteClassView = 0x0008,  // folders are view notes with the $Folder flag item
};

struct Note {
  NOTEID id = 0;  // 0 until first stored
  WORD noteClass = NoteClassDocument;
  WORD flags = 0;  // bit 0x4000: canonical
  std::vector<Item> items;

  // The first item of that name (case-insensitive, as Notes names are), or null.
  const Item* Find(const std::string& name) const;
  Item* Find(const std::string& name);
  // Removes every item of that name.
  void Remove(const std::string& name);
  // Replaces every item of that name by one item.
  void Set(const std::string& name, ItemType type, std::string value);
};

// A time item: seconds since 1970-01-01 UTC and the zone offset in minutes east of UTC,
// encoded as "<seconds> <offset>".
struct NoteTime {
  int64_t seconds;
  int offsetMinutes;
};
std::string EncodeTime(const NoteTime& time);
bool DecodeTime(const std::string& value, NoteTime* time);

// A text list item from entries, and back.
std::string EncodeTextList(const std::vector<std::string>& entries);
std::vector<std::string> DecodeTextList(const std::string& value);

// An attachment item: the file name and its bytes.
struct Attachment {
  std::string fileName;  // UTF-8
  std::string content;
};
std::string EncodeAttachment(const Attachment& attachment);
bool DecodeAttachment(const std::string& value, Attachment* attachment);

// Case-insensitive comparison of ASCII item names.
bool SameName(const std::string& a, const std::string& b);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NOTE_MODEL_H_
