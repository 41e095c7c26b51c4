// Helpers of the .msg layout tests: builders of message models (a value of every property
// type, a message holding something of everything), the first difference between two models,
// a model written and read back, and the elements and property entries of a written tree.
#ifndef ZARVO_PLATFORM_MAPI32_MSG_FORMAT_TEST_UTIL_H_
#define ZARVO_PLATFORM_MAPI32_MSG_FORMAT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/named_props.h"
#include "platform/mapi32/tags.h"

namespace msgtest {

using mapi32::Attachment;
using mapi32::Message;
using mapi32::NamedProperty;
using mapi32::PropBag;
using mapi32::PropValue;
using mapi32::Recipient;
using ole32::StorageNode;

// SomeNames spreads its named properties over the first four GUIDs, and RichMessage also uses
// Custom as the class ID of the OLE attachment's storage, so DiffTree checks that the class ID
// comes back.
inline constexpr GUID PsMapi = {0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PsPublicStrings = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID PsetidCommon = {0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID Custom = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr GUID MailMessage = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------------------------------------
// Building models and trees.

inline std::string Utf16(const std::u16string& text) {
  // Each UTF-16 code unit becomes two bytes, low byte first, so the result is always twice the
  // unit count. For example, 'A' (0x0041) gives "\x41\x00", and an emoji outside the BMP gives two
  // surrogate units, or four bytes.
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Taking an explicit size keeps embedded NUL bytes, which a plain const char* constructor would
// cut off at the first one. Bytes("\0\x01\0\xFF", 4) is four bytes long.
inline std::string Bytes(const char* data, size_t size) {
  return std::string(data, size);
}

// This copies the object representation of `value` into the first sizeof(T) bytes of a zeroed
// 64-bit word, so floating-point values can travel in PropValue::fixed as raw bits. T must be no
// larger than eight bytes.
template <typename T>
inline uint64_t BitsOf(T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

// Storages are made with empty data, and DiffTree compares `data` on every element, storages
// included.
inline std::shared_ptr<StorageNode> Node(const std::u16string& name, bool isStream,
                                         std::string data = "") {
  auto node = std::make_shared<StorageNode>();
  node->name = name;
  node->isStream = isStream;
  node->data = std::move(data);
  return node;
}

// PropValue's fields here are the tag, the fixed value, the data and the multiple values. Each
// helper fills one of them and leaves the others empty, so DiffValue finds the unused ones equal
// after a round trip.
inline PropValue Fixed(ULONG tag, uint64_t value) {
  return PropValue{tag, value, "", {}};
}
inline PropValue Data(ULONG tag, std::string data) {
  return PropValue{tag, 0, std::move(data), {}};
}
inline PropValue Multi(ULONG tag, std::vector<std::string> values) {
  return PropValue{tag, 0, "", std::move(values)};
}

// The bag is keyed by property ID alone, so a second value with the same ID replaces the first one
// whatever its type.
inline void Put(PropBag* bag, const PropValue& value) {
  (*bag)[static_cast<uint16_t>(PROP_ID(value.tag))] = value;
}

// One property of every type the layout holds, multi-valued ones included; `base` sets the IDs
// apart so that each object of a message has its own.
inline PropBag EveryType(uint16_t base) {
  // This is sixteen bytes, the size each PT_CLSID value is given here, and it is used again in the
  // multi-valued CLSID entry.
  std::string guid1 = Bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  std::string guid2(16, '\xEE');
  // These tags carry only a type with ID zero, and the loop below adds the IDs. The empty strings,
  // binaries and multi-valued lists check that empty values survive a round trip as well as filled
  // ones.
  std::vector<PropValue> values = {
      Fixed(PT_I2, 0xFFFE),
      Fixed(PT_LONG, 0xDEADBEEF),
      Fixed(PT_R4, BitsOf(1.5f)),
      Fixed(PT_DOUBLE, BitsOf(-2.25)),
      Fixed(PT_CURRENCY, 1234567890123),
      Fixed(PT_APPTIME, BitsOf(45000.75)),
      Fixed(PT_ERROR, 0x8004010F),
      Fixed(PT_BOOLEAN, 1),
      Fixed(PT_I8, 0x0102030405060708),
      Fixed(PT_SYSTIME, 0x01D9A1B2C3D4E5F6),
      Data(PT_STRING8, "caf\xE9 8-bit"),
      Data(PT_STRING8, ""),
      Data(PT_UNICODE, Utf16(u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600")),
      Data(PT_UNICODE, ""),
      Data(PT_BINARY, Bytes("\0\x01\0\xFF", 4)),
      Data(PT_BINARY, ""),
      Data(PT_CLSID, guid1),
      Data(PT_SVREID, Bytes("\x01\0\0\x05", 4)),
      Data(PT_OBJECT, "an object kept in a stream"),
      Multi(MV_FLAG | PT_I2, {Bytes("\x01\0", 2), Bytes("\xFF\xFF", 2)}),
      Multi(MV_FLAG | PT_LONG, {Bytes("\x01\0\0\0", 4), Bytes("\0\0\0\x80", 4), "abcd"}),
      Multi(MV_FLAG | PT_LONG, {}),
      Multi(MV_FLAG | PT_R4, {Bytes("\0\0\xC0\x3F", 4)}),
      Multi(MV_FLAG | PT_DOUBLE, {"12345678", "87654321"}),
      Multi(MV_FLAG | PT_CURRENCY, {"cur0cur0"}),
      Multi(MV_FLAG | PT_APPTIME, {"app0app0", "app1app1"}),
      Multi(MV_FLAG | PT_I8, {std::string(8, '\0'), std::string(8, '\xFF')}),
      Multi(MV_FLAG | PT_SYSTIME, {"time0000"}),
      Multi(MV_FLAG | PT_CLSID, {guid1, guid2}),
      Multi(MV_FLAG | PT_STRING8, {"one", "", "three"}),
      Multi(MV_FLAG | PT_UNICODE, {Utf16(u"\u00E9t\u00E9"), "", Utf16(u"x")}),
      Multi(MV_FLAG | PT_UNICODE, {}),
      Multi(MV_FLAG | PT_BINARY, {Bytes("\0", 1), "", "xyz"}),
  };
  PropBag bag;
  for (size_t i = 0; i < values.size(); ++i) {
    // PROP_TAG joins the type already in the tag with the ID base + i. With base 0x6600, the third
    // entry (PT_R4) gets ID 0x6602. The 33 entries use IDs from base to base + 0x20, so bases
    // 0x100 apart never collide.
    values[i].tag = PROP_TAG(values[i].tag, base + i);
    Put(&bag, values[i]);
  }
  return bag;
}

inline std::vector<NamedProperty> SomeNames() {
  std::vector<NamedProperty> names(5);
  names[0].guid = PsetidCommon;
  names[0].id = 0x8554;
  names[1].guid = PsPublicStrings;
  names[1].isString = true;
  names[1].name = u"Keywords";
  names[2].guid = Custom;
  names[2].isString = true;
  names[2].name = u"X-Zarvo-\u00C9t\u00E9";
  names[3].guid = PsMapi;
  names[3].id = 0x0037;
  names[4].guid = Custom;
  names[4].id = 7;
  return names;
}

// A message with something of everything: every property type on every kind of object, sparse
// recipient and attachment numbers, binary and OLE attachments, a message attached in a message
// attached in the message, and named properties of several GUIDs.
inline Message RichMessage() {
  Message message;
  message.props = EveryType(0x6600);
  message.names = SomeNames();
  // The ID 0x8001 is in the range from 0x8000 up that MAPI uses for named properties, so the
  // message also carries a value for a named ID.
  Put(&message.props, Data(PROP_TAG(PT_UNICODE, 0x8001), Utf16(u"named")));
  // Row IDs 0, 1 and 5 leave gaps, and nextRecipientId is one past the highest. The attachments
  // below follow the same pattern with numbers 0, 1 and 7 and next number 8, and the inner message
  // with recipient 2 and next 3, attachment 3 and next 4.
  for (ULONG rowId : {0u, 1u, 5u}) {
    Recipient recipient;
    recipient.rowId = rowId;
    recipient.props = EveryType(0x6700);
    message.recipients.push_back(recipient);
  }
  message.nextRecipientId = 6;

  Attachment byValue;
  byValue.number = 0;
  Put(&byValue.props, Fixed(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_BY_VALUE));
  Put(&byValue.props, Data(mapi32::PR_ATTACH_DATA_BIN, Bytes("%PDF\0\x01\x02", 7)));

  // The innermost message is built first because the inner attachment holds it through a
  // shared_ptr. The nesting runs message, attachment 1, inner message, attachment 3, innermost
  // message.
  auto innermost = std::make_shared<Message>();
  innermost->props = EveryType(0x6800);
  Attachment innerAttachment;
  innerAttachment.number = 3;
  innerAttachment.props = EveryType(0x6900);
  Put(&innerAttachment.props, Fixed(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_EMBEDDED_MSG));
  innerAttachment.embedded = innermost;
  auto inner = std::make_shared<Message>();
  inner->props = EveryType(0x6A00);
  inner->recipients.push_back(Recipient{2, EveryType(0x6B00)});
  inner->attachments.push_back(innerAttachment);
  inner->nextRecipientId = 3;
  inner->nextAttachmentNumber = 4;
  Attachment embedded;
  embedded.number = 1;
  embedded.props = EveryType(0x6C00);
  Put(&embedded.props, Fixed(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_EMBEDDED_MSG));
  embedded.embedded = inner;

  Attachment ole;
  ole.number = 7;
  Put(&ole.props, Fixed(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_OLE));
  ole.storage = std::make_shared<StorageNode>();
  ole.storage->clsid = Custom;
  // The OLE storage holds one stream with data and one empty storage, so both kinds of element are
  // compared by DiffTree.
  ole.storage->children.push_back(Node(u"\x01Ole10Native", true, Bytes("native\0data", 11)));
  ole.storage->children.push_back(Node(u"ObjInfo", false));

  message.attachments = {byValue, embedded, ole};
  message.nextAttachmentNumber = 8;
  return message;
}

// ---------------------------------------------------------------------------------------------
// Comparing models: the first difference, or "" when there is none.

inline std::string Hex(uint64_t value) {
  // Hex(0xDEADBEEF) gives "0xDEADBEEF", upper-case digits with a 0x prefix.
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

// Fields are checked in order and only the first mismatch is reported. For data, only the sizes
// appear, so two different four-byte strings read "data of 4 vs 4 bytes".
inline std::string DiffValue(const PropValue& a, const PropValue& b) {
  if (a.tag != b.tag)
    return "tag " + Hex(a.tag) + " vs " + Hex(b.tag);
  if (a.fixed != b.fixed)
    return "value " + Hex(a.fixed) + " vs " + Hex(b.fixed);
  if (a.data != b.data)
    return "data of " + std::to_string(a.data.size()) + " vs " + std::to_string(b.data.size()) +
           " bytes";
  if (a.values != b.values)
    return "values (" + std::to_string(a.values.size()) + " vs " + std::to_string(b.values.size()) +
           ")";
  return "";
}

// The first loop finds values that are lost or changed, and the second finds IDs present only in
// `b`. Reports follow the bag's iteration order.
inline std::string DiffProps(const PropBag& a, const PropBag& b, const std::string& where) {
  for (const auto& [id, value] : a) {
    auto it = b.find(id);
    if (it == b.end())
      return where + ": property " + Hex(value.tag) + " lost";
    std::string diff = DiffValue(value, it->second);
    if (!diff.empty())
      return where + ": property " + Hex(value.tag) + ": " + diff;
  }
  for (const auto& [id, value] : b) {
    if (a.count(id) == 0)
      return where + ": property " + Hex(value.tag) + " added";
  }
  return "";
}

// The name of `a` itself is not compared here; the caller compares child names. Children are
// matched by position, so a reordered tree counts as different. The path only appends "/child",
// without an index.
inline std::string DiffTree(const StorageNode& a, const StorageNode& b, const std::string& where) {
  if (a.isStream != b.isStream || a.data != b.data || a.clsid != b.clsid ||
      a.children.size() != b.children.size())
    return where + " differs";
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (a.children[i]->name != b.children[i]->name)
      return where + ": element names differ";
    std::string diff = DiffTree(*a.children[i], *b.children[i], where + "/child");
    if (!diff.empty())
      return diff;
  }
  return "";
}

// This forward declaration lets DiffAttachment recurse into attached messages. The default
// argument is given here and so must not be repeated on the definition.
inline std::string Diff(const Message& a, const Message& b, const std::string& where = "message");

inline std::string DiffAttachment(const Attachment& a, const Attachment& b,
                                  const std::string& where) {
  if (a.number != b.number)
    return where + ": number " + Hex(a.number) + " vs " + Hex(b.number);
  std::string diff = DiffProps(a.props, b.props, where);
  if (!diff.empty())
    return diff;
  // Comparing the negations is true exactly when one pointer is null and the other is not.
  if (!a.embedded != !b.embedded)
    return where + ": attached message lost or added";
  // The assignment inside the condition keeps the nested message's difference for the return.
  if (a.embedded && !(diff = Diff(*a.embedded, *b.embedded, where + "/message")).empty())
    return diff;
  if (!a.storage != !b.storage)
    return where + ": storage lost or added";
  return a.storage ? DiffTree(*a.storage, *b.storage, where + "/storage") : "";
}

// Names are compared by position, so the same names in another order count as a difference.
inline std::string DiffNames(const std::vector<NamedProperty>& a,
                             const std::vector<NamedProperty>& b) {
  if (a.size() != b.size())
    return "names: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].guid != b[i].guid || a[i].isString != b[i].isString || a[i].id != b[i].id ||
        a[i].name != b[i].name)
      return "name " + std::to_string(i) + " differs";
  }
  return "";
}

// Checks run from message properties, next IDs and names to recipients (row ID, then properties)
// and attachments, and the first difference found is returned with its path. For example,
// "message/attachment 1/message/recipient 0: row ID differs".
inline std::string Diff(const Message& a, const Message& b, const std::string& where) {
  std::string diff = DiffProps(a.props, b.props, where);
  if (!diff.empty())
    return diff;
  if (a.nextRecipientId != b.nextRecipientId || a.nextAttachmentNumber != b.nextAttachmentNumber)
    return where + ": next IDs differ";
  if (!(diff = DiffNames(a.names, b.names)).empty())
    return where + ": " + diff;
  if (a.recipients.size() != b.recipients.size())
    return where + ": recipient count differs";
  for (size_t i = 0; i < a.recipients.size(); ++i) {
    std::string at = where + "/recipient " + std::to_string(i);
    if (a.recipients[i].rowId != b.recipients[i].rowId)
      return at + ": row ID differs";
    if (!(diff = DiffProps(a.recipients[i].props, b.recipients[i].props, at)).empty())
      return diff;
  }
  if (a.attachments.size() != b.attachments.size())
    return where + ": attachment count differs";
  for (size_t i = 0; i < a.attachments.size(); ++i) {
    diff = DiffAttachment(a.attachments[i], b.attachments[i],
                          where + "/attachment " + std::to_string(i));
    if (!diff.empty())
      return diff;
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// Reading the layout back.

inline Message RoundTrip(const Message& message, bool unicode = false) {
  // EXPECT_EQ does not stop the test, so when reading fails this still returns whatever
  // ReadMessage left in `read`, and a later Diff reports the gap.
  StorageNode root;
  mapi32::WriteMessage(message, unicode, &root);
  Message read;
  EXPECT_EQ(mapi32::ReadMessage(root, &read), S_OK);
  return read;
}

// The element at `path` below `node`, names compared exactly; null when absent.
inline StorageNode* At(StorageNode* node, std::initializer_list<std::u16string> path) {
  // Each name descends one level. An empty path returns `node` itself, and `node` must not be
  // null.
  for (const std::u16string& name : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& child) { return child->name == name; });
    if (it == node->children.end())
      return nullptr;
    node = it->get();
  }
  return node;
}

// This reads four bytes little-endian; bytes 78 56 34 12 give 0x12345678. The caller must make
// sure offset + 4 is at most data.size().
inline uint32_t U32(const std::string& data, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(data[offset + i]);
  return value;
}

// This writes the low byte first, as U32 reads it. The string must already hold offset + 4 bytes,
// since nothing is appended.
inline void SetU32(std::string* data, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*data)[offset + i] = static_cast<char>(value >> (8 * i));
}

// The offset of the entry for `tag` in a property stream, or npos.
inline size_t EntryOffset(const std::string& stream, size_t header, ULONG tag) {
  // Entries are sixteen bytes each, starting at `header`, and the tag is their first four bytes. A
  // trailing partial entry is never checked: with header 32 and a 72-byte stream, offsets 32 and
  // 48 are tested and 64 is not.
  for (size_t offset = header; offset + 16 <= stream.size(); offset += 16) {
    if (U32(stream, offset) == tag)
      return offset;
  }
  return std::string::npos;
}

}  // namespace msgtest

#endif  // ZARVO_PLATFORM_MAPI32_MSG_FORMAT_TEST_UTIL_H_
