// Items of a note and the encodings of the item types that are not plain text.
#include "platform/nnotes/note_model.h"

#include <cstdio>
#include <cstdlib>

namespace nnotes {

// Only ASCII A to Z is folded: "Body" matches "BODY", but UTF-8 bytes must match exactly. Names of
// different lengths fail before any byte is compared.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

// A value left in its database is read through its source, and that read's status is returned. A
// loaded value is passed straight to `use` and always gives 0.
STATUS WithValue(const Item& item, const std::function<void(std::string_view)>& use) {
  if (item.unloaded != nullptr)
    return item.unloaded->Read(use);
  use(item.value);
  return 0;
}

// An unloaded item's `value` is empty, so its size comes from the source instead.
uint64_t ValueSize(const Item& item) {
  return item.unloaded != nullptr ? item.unloaded->Size() : item.value.size();
}

const Item* Note::Find(const std::string& name) const {
  for (const Item& item : items) {
    if (SameName(item.name, name))
      return &item;
  }
  return nullptr;
}

Item* Note::Find(const std::string& name) {
  for (Item& item : items) {
    if (SameName(item.name, name))
      return &item;
  }
  return nullptr;
}

// Rebuilds the vector rather than erasing in place; the kept items keep their order.
void Note::Remove(const std::string& name) {
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (Item& item : items) {
    if (!SameName(item.name, name))
      kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

// Because every match is removed first, the new item always goes last in the note's order.
void Note::Set(const std::string& name, ItemType type, std::string value) {
  Remove(name);
  items.push_back(Item{name, type, std::move(value)});
}

std::string EncodeTime(const NoteTime& time) {
  return std::to_string(time.seconds) + " " + std::to_string(time.offsetMinutes);
}

bool DecodeTime(const std::string& value, NoteTime* time) {
  long long seconds = 0;
  int offset = 0;
  char extra = 0;
  // The trailing %c rejects anything after the offset. "1700000000 60" converts 2 fields and
  // passes, while "1700000000 60x" or a trailing blank converts 3 and fails.
  if (std::sscanf(value.c_str(), "%lld %d%c", &seconds, &offset, &extra) != 2)
    return false;
  // Offsets beyond a day either way (±1440 minutes) are refused.
  if (offset < -24 * 60 || offset > 24 * 60)
    return false;
  time->seconds = seconds;
  time->offsetMinutes = offset;
  return true;
}

std::string EncodeTextList(const std::vector<std::string>& entries) {
  std::string value;
  for (const std::string& entry : entries) {
    value += entry;
    value.push_back('\0');
  }
  return value;
}

// An empty value gives no entries. "a\0\0" gives "a" and "", and a last entry missing its '\0' is
// still taken, to the end of the value.
std::vector<std::string> DecodeTextList(const std::string& value) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find('\0', start);
    if (end == std::string::npos)
      end = value.size();
    entries.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// "<name length> <name><content>": the length in decimal, one blank, then the bytes.
std::string EncodeAttachment(const Attachment& attachment) {
  return std::to_string(attachment.fileName.size()) + " " + attachment.fileName +
         attachment.content;
}

// For example, "5 a.txtDATA" has its blank at 1 and a length of 5, giving the name "a.txt" and the
// content "DATA". At most 9 digits keeps strtoul in range, and a length past the bytes left is
// refused.
bool DecodeAttachment(const std::string& value, Attachment* attachment) {
  size_t blank = value.find(' ');
  if (blank == std::string::npos || blank == 0 || blank > 9)
    return false;
  // Digits only, so a sign or blanks that strtoul would accept are refused.
  for (size_t i = 0; i < blank; ++i) {
    if (value[i] < '0' || value[i] > '9')
      return false;
  }
  size_t nameLength = std::strtoul(value.substr(0, blank).c_str(), nullptr, 10);
  if (nameLength > value.size() - blank - 1)
    return false;
  attachment->fileName = value.substr(blank + 1, nameLength);
  attachment->content = value.substr(blank + 1 + nameLength);
  return true;
}

}  // namespace nnotes
