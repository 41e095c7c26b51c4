// Reads TNEF streams. The attribute layer (subject, dates, priority, class, attachments' titles
// and data) is libytnef's; this file checks the whole stream's framing itself first, and reads
// the MAPI property lists (attMAPIProps, attAttachment) itself, because libytnef (2.0):
//  - refuses the whole stream for any Unicode string property over 100 bytes (a subject of
//    51 characters, any body), and for PT_CURRENCY and PT_APPTIME, which it reads as four
//    bytes instead of eight;
//  - turns UTF-16 into UTF-8 one unit at a time, so a surrogate pair becomes invalid UTF-8,
//    and drops the multi-value flag of a property;
//  - leaks what it had read of a property list it gives up on, leaks attachment attributes met
//    before any attachment began, allocates what an attribute's length claims (up to 50 MB)
//    before it looks whether the bytes are there, and prints every error to standard output.
// So libytnef is handed a copy of the stream whose framing is known good, holding only the
// attributes read from what it makes, and never meets a damaged byte.
#include "platform/converter/tnef/tnef_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "platform/mapi32/type_sizes.h"

extern "C" {
#include <ytnef.h>
}

namespace converter {
namespace tnef {
namespace {

constexpr uint8_t LevelMessage = 1;
constexpr uint8_t LevelAttachment = 2;
constexpr uint32_t AttrMapiProps = 0x00069003;
constexpr uint32_t AttrAttachment = 0x00069005;
constexpr uint32_t AttrAttachRenddata = 0x00069002;
constexpr uint16_t AttachDataObj = 0x3701;
constexpr uint32_t TypeObject = 0x000D;
// libytnef refuses (saying so on standard output) any attribute larger than this.
constexpr size_t MaxAttributeSize = 50u << 20;
// The fewest bytes tnef(1) reads an attribute from: fewer after the last attribute it takes
// for cruft, such as the CRLF a mail transport adds to the winmail.dat.
constexpr size_t MinAttributeRead = 8;
constexpr uint16_t RenderedAsOle = 2;  // attAttachRendData's type of an OLE object
const char IidStorage[] = "\x0B\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46";
constexpr size_t IidSize = 16;
const char CompoundSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Whether libytnef is given the attribute `id`: only those read from what it makes, so that
// no other attribute's handler can fail the stream or print. Attributes without data it
// refuses, though they are no damage.
bool ForLibrary(uint32_t id, size_t size) {
  static const uint32_t used[] = {
      0x00018004,         0x00078008, 0x0002800C,
      0x0004800D,  // subject, class, body, priority
      0x00038005,         0x00038006, 0x00038020,
      0x00069007,                                  // sent, received, modified, code page
      AttrAttachRenddata, 0x00018010, 0x0006800F,  // attachment start, title, data
      0x00038012,         0x00038013};             // attachment created, modified
  return size != 0 && std::find(std::begin(used), std::end(used), id) != std::end(used);
}

uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads a little-endian property list; every read is checked against the end.
class ListReader {
 public:
  ListReader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

  bool Read(std::vector<Property>* out) {
    uint32_t count = 0;
    if (!Dword(&count))
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      Property property;
      if (!ReadOne(&property))
        return false;
      out->push_back(std::move(property));
    }
    return true;
  }

 private:
  size_t Left() const { return static_cast<size_t>(end_ - at_); }
  bool Dword(uint32_t* value) {
    if (Left() < 4)
      return false;
    *value = U32(at_);
    at_ += 4;
    return true;
  }
  // `size` bytes, then the padding to a multiple of four (which may be missing at the end).
  bool Bytes(size_t size, std::string* out) {
    if (Left() < size)
      return false;
    out->assign(reinterpret_cast<const char*>(at_), size);
    at_ += size;
    at_ += std::min<size_t>((4 - size % 4) % 4, Left());
    return true;
  }

  static bool Variable(uint32_t type) {
    return type == 0x001E || type == 0x001F || type == 0x0102 || type == TypeObject;
  }

  bool ReadName(Property* property) {
    property->named = true;
    if (Left() < 16)
      return false;
    std::memcpy(property->guid, at_, 16);
    at_ += 16;
    uint32_t kind = 0;
    if (!Dword(&kind) || kind > 1)
      return false;
    if (kind == 0)
      return Dword(&property->lid);
    property->stringName = true;
    uint32_t length = 0;
    std::string bytes;
    if (!Dword(&length) || !Bytes(length, &bytes))
      return false;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      char16_t unit = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
      if (unit == 0)
        break;
      property->name += unit;
    }
    return !property->name.empty();
  }

  bool ReadOne(Property* property) {
    uint32_t tag = 0;
    if (!Dword(&tag))
      return false;
    property->type = tag & 0xFFFF;
    property->id = tag >> 16;
    if (property->id >= 0x8000 && !ReadName(property))
      return false;
    const uint32_t base = property->type & ~MultiValued;
    const bool multi = (property->type & MultiValued) != 0;
    const size_t fixed = mapi32::FixedTypeSize(base);
    if (fixed == 0 && !Variable(base))
      return false;
    uint32_t count = 1;
    if ((multi || fixed == 0) && !Dword(&count))
      return false;
    if (!multi && count != 1)
      return false;
    if (count > Left() / 4)  // every value takes at least four bytes
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::string value;
      if (fixed != 0) {
        if (Left() < fixed)
          return false;
        value.assign(reinterpret_cast<const char*>(at_), fixed);
        at_ += fixed < 4 ? 4 : fixed;
      } else {
        uint32_t size = 0;
        if (!Dword(&size) || !Bytes(size, &value))
          return false;
      }
      property->values.push_back(std::move(value));
    }
    return true;
  }

  const uint8_t* at_;
  const uint8_t* end_;
};

// One attribute of the stream, as the framing check found it.
struct Attribute {
  uint8_t level;
  uint32_t id;
  size_t offset;  // of its header (the level byte)
  size_t size;    // of its data
};

// Whether the bytes of `bytes` from `at` on are cruft after the last attribute, to be left
// unread: NUL bytes (some writers pad), or fewer than MinAttributeRead bytes, as tnef(1) takes
// them, but for those that start with an attribute's level byte: they are an attribute cut
// short in its header, and the stream is damaged.
bool Cruft(const std::string& bytes, size_t at) {
  if (bytes.find_first_not_of('\0', at) == std::string::npos)
    return true;
  const auto first = static_cast<uint8_t>(bytes[at]);
  return bytes.size() - at < MinAttributeRead && first != LevelMessage && first != LevelAttachment;
}

// Checks the framing: signature, key, and attributes that each fit in the stream with a
// checksum that agrees, with nothing after the last but cruft (see Cruft).
bool Frame(const std::string& bytes, std::vector<Attribute>* out) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (!HasSignature(bytes.data(), bytes.size()) || bytes.size() < 6)
    return false;
  size_t at = 6;
  while (at < bytes.size()) {
    if (Cruft(bytes, at))
      break;
    if (bytes.size() - at < 11)
      return false;
    Attribute attribute{data[at], U32(data + at + 1), at, U32(data + at + 5)};
    if (attribute.level != LevelMessage && attribute.level != LevelAttachment)
      return false;
    size_t start = at + 9;
    if (attribute.size > bytes.size() - start - 2 || attribute.size > MaxAttributeSize)
      return false;
    uint16_t sum = 0;
    for (size_t i = 0; i < attribute.size; ++i)
      sum = static_cast<uint16_t>(sum + data[start + i]);
    if ((data[start + attribute.size] | (data[start + attribute.size + 1] << 8)) != sum)
      return false;
    out->push_back(attribute);
    at = start + attribute.size + 2;
  }
  return true;
}

// FILETIME ticks of a TNEF date (UTC), 0 for none or one out of range.
uint64_t Ticks(const dtr& date) {
  if (date.wYear < 1601 || date.wMonth < 1 || date.wMonth > 12 || date.wDay < 1 || date.wDay > 31 ||
      date.wHour > 23 || date.wMinute > 59 || date.wSecond > 60) {
    return 0;
  }
  // Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
  int64_t y = date.wYear - (date.wMonth <= 2 ? 1 : 0);
  int64_t era = y / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (date.wMonth + (date.wMonth > 2 ? -3 : 9)) + 2) / 5 + date.wDay - 1;
  int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  int64_t seconds = days * 86400 + date.wHour * 3600 + date.wMinute * 60 + date.wSecond;
  return static_cast<uint64_t>(seconds + 11644473600) * 10000000u;
}

std::string Text(const variableLength& value) {
  if (value.data == nullptr || value.size <= 0)
    return std::string();
  std::string text(reinterpret_cast<const char*>(value.data), static_cast<size_t>(value.size));
  return text.substr(0, text.find('\0'));
}

std::string Bytes(const variableLength& value) {
  if (value.data == nullptr || value.size <= 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(value.data), static_cast<size_t>(value.size));
}

// The compound file in `value`, which may start with the IID of IStorage; "" when it holds
// none.
std::string ObjectStorage(const std::string& value) {
  size_t at = value.compare(0, IidSize, IidStorage, IidSize) == 0 ? IidSize : 0;
  if (value.compare(at, 8, CompoundSignature, 8) != 0)
    return std::string();
  return value.substr(at);
}

// A parsed TNEFStruct, freed with the library's own functions. TNEFFree leaves the first
// attachment record, which holds attachment attributes met before any attachment began.
struct Parsed {
  TNEFStruct tnef;
  Parsed() {
    std::memset(&tnef, 0, sizeof(tnef));
    TNEFInitialize(&tnef);
    tnef.Debug = 0;
  }
  ~Parsed() {
    TNEFFree(&tnef);
    TNEFFreeAttachment(&tnef.starting_attach);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

// Takes the attribute layer from libytnef: `stripped` is the stream without its property
// lists, with framing already checked.
bool ReadAttributes(std::string stripped, size_t attachments, Message* out) {
  Parsed parsed;
  if (TNEFParseMemory(reinterpret_cast<BYTE*>(&stripped[0]), static_cast<long>(stripped.size()),
                      &parsed.tnef) != 0) {
    return false;
  }
  const TNEFStruct& t = parsed.tnef;
  out->subject = Text(t.subject);
  out->messageClass = std::string(t.messageClass, strnlen(t.messageClass, sizeof(t.messageClass)));
  out->body = Text(t.body);
  if (std::strcmp(t.priority, "low") == 0)
    out->priority = 1;
  else if (std::strcmp(t.priority, "normal") == 0)
    out->priority = 2;
  else if (std::strcmp(t.priority, "high") == 0)
    out->priority = 3;
  out->sent = Ticks(t.dateSent);
  out->received = Ticks(t.dateReceived);
  out->modified = Ticks(t.dateModified);
  if (t.CodePage.data != nullptr && t.CodePage.size >= 4)
    out->codePage = U32(t.CodePage.data);
  size_t index = 0;
  for (const ::Attachment* a = t.starting_attach.next; a != nullptr; a = a->next, ++index) {
    if (index >= attachments)
      return false;  // libytnef and the framing check count attachments alike
    tnef::Attachment& mine = out->attachments[index];
    mine.title = Text(a->Title);
    mine.data = Bytes(a->FileData);
    if (a->RenderData.atyp == RenderedAsOle)
      mine.object = ObjectStorage(mine.data);
    mine.created = Ticks(a->CreateDate);
    mine.modified = Ticks(a->ModifyDate);
  }
  return index == attachments;
}

bool Read(const std::string& bytes, int depth, int maxDepth, size_t maxAttachments, Message* out) {
  std::vector<Attribute> attributes;
  if (!Frame(bytes, &attributes))
    return false;
  // libytnef leaks an attribute given twice to the same message or attachment (it keeps the
  // last without freeing the one before), so it is given only the last.
  std::map<std::pair<size_t, uint32_t>, size_t> last;
  size_t started = 0;
  for (size_t i = 0; i < attributes.size(); ++i) {
    started += attributes[i].id == AttrAttachRenddata ? 1 : 0;
    last[{started, attributes[i].id}] = i;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string stripped = bytes.substr(0, 6);
  started = 0;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& attribute = attributes[i];
    started += attribute.id == AttrAttachRenddata ? 1 : 0;
    const uint8_t* content = data + attribute.offset + 9;
    if (attribute.level == LevelAttachment && attribute.id == AttrAttachRenddata) {
      if (out->attachments.size() >= maxAttachments)
        return false;
      out->attachments.emplace_back();
    } else if (attribute.level == LevelAttachment && out->attachments.empty()) {
      return false;  // an attachment's attribute before any attachment began
    }
    if (attribute.id == AttrMapiProps || attribute.id == AttrAttachment) {
      std::vector<Property>* list =
          attribute.level == LevelAttachment ? &out->attachments.back().props : &out->props;
      if (!ListReader(content, attribute.size).Read(list))
        return false;
    } else if (ForLibrary(attribute.id, attribute.size) && last[{started, attribute.id}] == i) {
      stripped.append(bytes, attribute.offset, attribute.size + 11);
    }
  }
  if (!ReadAttributes(std::move(stripped), out->attachments.size(), out))
    return false;
  // An object is the IID of its interface (16 bytes) and its content: for an OLE object
  // (IStorage) its storage as a compound file, for an attached message a TNEF stream.
  for (tnef::Attachment& attachment : out->attachments) {
    for (const Property& property : attachment.props) {
      if (property.id != AttachDataObj || property.type != TypeObject || property.named)
        continue;
      const std::string& value = property.values.front();
      if (value.compare(0, IidSize, IidStorage, IidSize) == 0 && !ObjectStorage(value).empty()) {
        attachment.object = value.substr(IidSize);
        continue;
      }
      if (depth >= maxDepth || value.size() < IidSize)
        return false;
      attachment.embedded = std::make_unique<Message>();
      if (!Read(value.substr(IidSize), depth + 1, maxDepth, maxAttachments,
                attachment.embedded.get())) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool HasSignature(const char* data, size_t size) {
  return size >= 4 && U32(reinterpret_cast<const uint8_t*>(data)) == Signature;
}

bool ReadTnef(const std::string& bytes, int maxDepth, size_t maxAttachments, Message* out) {
  return Read(bytes, 0, maxDepth, maxAttachments, out);
}

}  // namespace tnef
}  // namespace converter
