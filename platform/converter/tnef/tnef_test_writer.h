// A small TNEF writer for tests and fuzzing seeds: property lists as attMAPIProps and
// attAttachment hold them, and streams of attributes with their checksums, so that each test
// shows exactly what a winmail.dat holds.
#ifndef ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_TEST_WRITER_H_
#define ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_TEST_WRITER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/utf.h"
#include "platform/mapi32/tags.h"
#include "platform/ole32/storage_tree.h"

namespace tneftest {

using namespace mapi32;

inline std::string Le(uint64_t value, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i)
    bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

inline std::string Padded(const std::string& bytes) {
  return bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
}

inline std::string Utf16Z(const std::string& utf8) {
  std::string bytes;
  for (char16_t unit : utf::Utf8ToUtf16(utf8) + u'\0')
    bytes += Le(unit, 2);
  return bytes;
}

// A MAPI property list as attMAPIProps and attAttachment hold it.
class PropWriter {
 public:
  PropWriter& Long(uint16_t id, uint32_t value) {
    return Add(Le(PROP_TAG(PT_LONG, id), 4) + Le(value, 4));
  }
  PropWriter& Unicode(uint16_t id, const std::string& text) {
    return Variable(Le(PROP_TAG(PT_UNICODE, id), 4), Utf16Z(text));
  }
  PropWriter& Binary(uint16_t id, const std::string& bytes, ULONG type = PT_BINARY) {
    return Variable(Le(PROP_TAG(type, id), 4), bytes);
  }
  // A named property of PS_PUBLIC_STRINGS, multi-valued Unicode.
  PropWriter& Keywords(const std::vector<std::string>& words) {
    std::string head = Le(PROP_TAG(MV_FLAG | PT_UNICODE, 0x8000), 4) + PublicStrings() + Le(1, 4) +
                       Le(Utf16Z("Keywords").size(), 4) + Padded(Utf16Z("Keywords"));
    std::string values = Le(words.size(), 4);
    for (const std::string& word : words)
      values += Le(Utf16Z(word).size(), 4) + Padded(Utf16Z(word));
    return Add(head + values);
  }
  // A named property by number: a PT_LONG of PSETID_Common.
  PropWriter& NamedLong(uint32_t lid, uint32_t value) {
    const std::string common("\x08\x20\x06\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46",
                             16);
    return Add(Le(PROP_TAG(PT_LONG, 0x8001), 4) + common + Le(0, 4) + Le(lid, 4) + Le(value, 4));
  }
  // Raw bytes of a property, for damage.
  PropWriter& Add(const std::string& bytes) {
    body_ += bytes;
    ++count_;
    return *this;
  }
  std::string Done() const { return Le(count_, 4) + body_; }

  static std::string PublicStrings() {
    return std::string("\x29\x03\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  }

 private:
  PropWriter& Variable(const std::string& tag, const std::string& bytes) {
    return Add(tag + Le(1, 4) + Le(bytes.size(), 4) + Padded(bytes));
  }
  std::string body_;
  uint32_t count_ = 0;
};

// The IID an object property's value starts with: of IStorage for an OLE object, of IMessage
// for an attached message.
inline std::string IidStorage() {
  return std::string("\x0B\x00\x00\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
}
inline std::string IidMessage() {
  return std::string("\x07\x03\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
}

// An "\x01Ole10Native" stream packaging the file `data`, its source path `source`.
inline std::string OlePackage(const std::string& label, const std::string& source,
                              const std::string& data) {
  std::string body = Le(2, 2) + label + '\0' + source + '\0' + Le(0x00030000, 4) + Le(1, 4) + '\0' +
                     Le(data.size(), 4) + data;
  return Le(body.size(), 4) + body;
}

// An OLE object's storage as the bytes of a compound file holding the streams given.
inline std::string ObjectStorage(
    const std::vector<std::pair<std::u16string, std::string>>& streams) {
  ole32::StorageNode root;
  for (const auto& stream : streams)
    root.AddStream(stream.first, stream.second);
  std::string bytes;
  ole32::CompoundFileBytes(root, &bytes);
  return bytes;
}

constexpr uint32_t AttSubject = 0x00018004, AttMessageClass = 0x00078008;
constexpr uint32_t AttPriority = 0x0004800D, AttVersion = 0x00089006;
constexpr uint32_t AttMapiProps = 0x00069003, AttRenddata = 0x00069002;
constexpr uint32_t AttTitle = 0x00018010, AttData = 0x0006800F, AttAttachment = 0x00069005;

// A TNEF stream: signature, key, and attributes with their checksums.
class TnefWriter {
 public:
  TnefWriter() : out_(Le(0x223E9F78, 4) + Le(0x1234, 2)) {}
  TnefWriter& Attr(uint8_t level, uint32_t id, const std::string& data) {
    uint16_t sum = 0;
    for (unsigned char c : data)
      sum = static_cast<uint16_t>(sum + c);
    out_ += std::string(1, static_cast<char>(level)) + Le(id, 4) + Le(data.size(), 4) + data +
            Le(sum, 2);
    return *this;
  }
  TnefWriter& Message(uint32_t id, const std::string& data) { return Attr(1, id, data); }
  // One attachment: its rendering data, title, data and property list.
  TnefWriter& Attachment(const std::string& title, const std::string& data,
                         const PropWriter& props) {
    return Rendered(1, title, data, props);
  }
  // An OLE object: rendered as one, its storage (a compound file) as its data.
  TnefWriter& OleObject(const std::string& title, const std::string& storage,
                        const PropWriter& props) {
    return Rendered(2, title, storage, props);
  }
  const std::string& Done() const { return out_; }

 private:
  TnefWriter& Rendered(uint16_t type, const std::string& title, const std::string& data,
                       const PropWriter& props) {
    Attr(2, AttRenddata, Le(type, 2) + Le(0xFFFFFFFF, 4) + Le(0, 2) + Le(0, 2) + Le(1, 4));
    Attr(2, AttTitle, title + '\0');
    Attr(2, AttData, data);
    return Attr(2, AttAttachment, props.Done());
  }

  std::string out_;
};

// A stream of a mail with an Outlook item attached, as Outlook names one: "<subject>.msg".
inline std::string WithAttachedItem() {
  std::string inner =
      TnefWriter()
          .Message(AttMapiProps,
                   PropWriter().Unicode(0x0037, "Inner mail").Unicode(0x1000, "Inner text").Done())
          .Done();
  return TnefWriter()
      .Message(AttSubject, std::string("Outer\0", 6))
      .Attachment("Embedded MSG.msg", "",
                  PropWriter()
                      .Long(0x3705, ATTACH_EMBEDDED_MSG)
                      .Unicode(0x3001, "Embedded MSG")
                      .Unicode(0x3707, "Embedded MSG.msg")
                      .Binary(0x3701, IidMessage() + inner, PT_OBJECT))
      .Done();
}

}  // namespace tneftest

#endif  // ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_TEST_WRITER_H_
