#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/named_props.h"
#include "platform/mapi32/tags.h"

namespace {

using mapi32::Attachment;
using mapi32::Message;
using mapi32::NamedProperty;
using mapi32::PropBag;
using mapi32::PropValue;
using mapi32::Recipient;
using ole32::StorageNode;

constexpr GUID PsMapi = {0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID PsPublicStrings = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID PsetidCommon = {0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID Custom = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID MailMessage = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// ---------------------------------------------------------------------------------------------
// Building models and trees.

std::string Utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string Bytes(const char* data, size_t size) {
  return std::string(data, size);
}

template <typename T>
uint64_t BitsOf(T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  return bits;
}

std::shared_ptr<StorageNode> Node(const std::u16string& name, bool isStream,
                                  std::string data = "") {
  auto node = std::make_shared<StorageNode>();
  node->name = name;
  node->isStream = isStream;
  node->data = std::move(data);
  return node;
}

PropValue Fixed(ULONG tag, uint64_t value) {
  return PropValue{tag, value, "", {}};
}
PropValue Data(ULONG tag, std::string data) {
  return PropValue{tag, 0, std::move(data), {}};
}
PropValue Multi(ULONG tag, std::vector<std::string> values) {
  return PropValue{tag, 0, "", std::move(values)};
}

void Put(PropBag* bag, const PropValue& value) {
  (*bag)[static_cast<uint16_t>(PROP_ID(value.tag))] = value;
}

// One property of every type the layout holds, multi-valued ones included; `base` sets the IDs
// apart so that each object of a message has its own.
PropBag EveryType(uint16_t base) {
  std::string guid1 = Bytes("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16);
  std::string guid2(16, '\xEE');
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
    values[i].tag = PROP_TAG(values[i].tag, base + i);
    Put(&bag, values[i]);
  }
  return bag;
}

std::vector<NamedProperty> SomeNames() {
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
Message RichMessage() {
  Message message;
  message.props = EveryType(0x6600);
  message.names = SomeNames();
  Put(&message.props, Data(PROP_TAG(PT_UNICODE, 0x8001), Utf16(u"named")));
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
  ole.storage->children.push_back(Node(u"\x01Ole10Native", true, Bytes("native\0data", 11)));
  ole.storage->children.push_back(Node(u"ObjInfo", false));

  message.attachments = {byValue, embedded, ole};
  message.nextAttachmentNumber = 8;
  return message;
}

// ---------------------------------------------------------------------------------------------
// Comparing models: the first difference, or "" when there is none.

std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << value;
  return out.str();
}

std::string DiffValue(const PropValue& a, const PropValue& b) {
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

std::string DiffProps(const PropBag& a, const PropBag& b, const std::string& where) {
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

std::string DiffTree(const StorageNode& a, const StorageNode& b, const std::string& where) {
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

std::string Diff(const Message& a, const Message& b, const std::string& where = "message");

std::string DiffAttachment(const Attachment& a, const Attachment& b, const std::string& where) {
  if (a.number != b.number)
    return where + ": number " + Hex(a.number) + " vs " + Hex(b.number);
  std::string diff = DiffProps(a.props, b.props, where);
  if (!diff.empty())
    return diff;
  if (!a.embedded != !b.embedded)
    return where + ": attached message lost or added";
  if (a.embedded && !(diff = Diff(*a.embedded, *b.embedded, where + "/message")).empty())
    return diff;
  if (!a.storage != !b.storage)
    return where + ": storage lost or added";
  return a.storage ? DiffTree(*a.storage, *b.storage, where + "/storage") : "";
}

std::string DiffNames(const std::vector<NamedProperty>& a, const std::vector<NamedProperty>& b) {
  if (a.size() != b.size())
    return "names: " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].guid != b[i].guid || a[i].isString != b[i].isString || a[i].id != b[i].id ||
        a[i].name != b[i].name)
      return "name " + std::to_string(i) + " differs";
  }
  return "";
}

std::string Diff(const Message& a, const Message& b, const std::string& where) {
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

Message RoundTrip(const Message& message, bool unicode = false) {
  StorageNode root;
  mapi32::WriteMessage(message, unicode, &root);
  Message read;
  EXPECT_EQ(mapi32::ReadMessage(root, &read), S_OK);
  return read;
}

// The element at `path` below `node`, names compared exactly; null when absent.
StorageNode* At(StorageNode* node, std::initializer_list<std::u16string> path) {
  for (const std::u16string& name : path) {
    auto it = std::find_if(node->children.begin(), node->children.end(),
                           [&](const auto& child) { return child->name == name; });
    if (it == node->children.end())
      return nullptr;
    node = it->get();
  }
  return node;
}

uint32_t U32(const std::string& data, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(data[offset + i]);
  return value;
}

void SetU32(std::string* data, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*data)[offset + i] = static_cast<char>(value >> (8 * i));
}

// The offset of the entry for `tag` in a property stream, or npos.
size_t EntryOffset(const std::string& stream, size_t header, ULONG tag) {
  for (size_t offset = header; offset + 16 <= stream.size(); offset += 16) {
    if (U32(stream, offset) == tag)
      return offset;
  }
  return std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Round trips.

TEST(MsgFormatTest, EverythingRoundTrips) {
  Message message = RichMessage();
  EXPECT_EQ(Diff(message, RoundTrip(message)), "");
}

TEST(MsgFormatTest, EmptyMessageRoundTripsAndEmptyStorageReadsAsEmpty) {
  EXPECT_EQ(Diff(Message(), RoundTrip(Message())), "");

  StorageNode empty;
  Message message = RichMessage();
  EXPECT_EQ(mapi32::ReadMessage(empty, &message), S_OK);
  EXPECT_EQ(Diff(Message(), message), "");
}

TEST(MsgFormatTest, StorageWithoutAMessageIsNotFound) {
  StorageNode root;
  root.children.push_back(Node(u"\x05SummaryInformation", true));
  Message message = RichMessage();
  EXPECT_EQ(mapi32::ReadMessage(root, &message), MAPI_E_NOT_FOUND);
  EXPECT_EQ(Diff(Message(), message), "");
}

TEST(MsgFormatTest, UnicodeFlagSetsOrClearsTheStoreSupportMask) {
  constexpr ULONG OtherBits = 0x00000001 | 0x00010000;
  Message message;
  Put(&message.props, Fixed(mapi32::PR_STORE_SUPPORT_MASK, OtherBits));
  EXPECT_EQ(RoundTrip(message, true).props[0x340D].fixed, OtherBits | mapi32::STORE_UNICODE_OK);
  Put(&message.props, Fixed(mapi32::PR_STORE_SUPPORT_MASK, OtherBits | mapi32::STORE_UNICODE_OK));
  EXPECT_EQ(RoundTrip(message, false).props[0x340D].fixed, OtherBits);

  Message bare;
  EXPECT_EQ(RoundTrip(bare, true).props[0x340D].fixed, mapi32::STORE_UNICODE_OK);
  EXPECT_EQ(RoundTrip(bare, false).props.count(0x340D), 0u);
}

TEST(MsgFormatTest, RepeatedNumbersStillGetStoragesOfTheirOwn) {
  Message message;
  message.recipients = {Recipient{4, EveryType(0x6600)}, Recipient{4, {}}};
  message.attachments.resize(2);  // both number 0
  Put(&message.attachments[1].props, Data(PROP_TAG(PT_UNICODE, 0x3704), Utf16(u"b.txt")));
  Message read = RoundTrip(message);
  ASSERT_EQ(read.recipients.size(), 2u);
  EXPECT_EQ(read.recipients[0].rowId, 4u);
  EXPECT_EQ(read.recipients[1].rowId, 5u);
  EXPECT_EQ(read.nextRecipientId, 6u);  // never one that is taken
  ASSERT_EQ(read.attachments.size(), 2u);
  EXPECT_EQ(read.attachments[1].number, 1u);
  EXPECT_EQ(read.attachments[1].props.count(0x3704), 1u);
  EXPECT_EQ(read.nextAttachmentNumber, 2u);
}

// Whatever a model holds, the file written from it reads back: values of the wrong size are
// cut or padded, types the layout does not know and names it cannot number are left out.
TEST(MsgFormatTest, ModelsOutsideTheRulesStillWriteReadableFiles) {
  Message message;
  Put(&message.props, Data(PROP_TAG(PT_CLSID, 0x6600), "short"));
  Put(&message.props, Multi(PROP_TAG(MV_FLAG | PT_LONG, 0x6601), {"12", "123456"}));
  Put(&message.props, Fixed(PROP_TAG(PT_I2, 0x6602), 0xFFFF0001));
  Put(&message.props, Fixed(PROP_TAG(0x0033, 0x6603), 1));
  message.names.resize(mapi32::MaxNamedProperties + 2);
  for (size_t i = 0; i < message.names.size(); ++i)
    message.names[i].id = static_cast<ULONG>(i);

  Message read = RoundTrip(message);
  EXPECT_EQ(read.props[0x6600].data, Bytes("short\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(read.props[0x6601].values, (std::vector<std::string>{Bytes("12\0\0", 4), "1234"}));
  EXPECT_EQ(read.props[0x6602].fixed, 1u);
  EXPECT_EQ(read.props.count(0x6603), 0u);
  EXPECT_EQ(read.names.size(), mapi32::MaxNamedProperties);
}

// A value that is the whole of its stream is held once: the tree written from a model, and the
// model read from a tree, share its bytes; a value cut from its stream is a copy. Either way a
// change to a stream in place leaves the model as it was, and the other way round.
TEST(MsgFormatTest, WholeValuesShareTheBytesOfTheirStreams) {
  const std::string body = Utf16(u"A body, megabytes long in real mail");
  Message message;
  Put(&message.props, Data(mapi32::PR_BODY, body));
  Put(&message.props, Data(mapi32::PR_HTML, "<p>html that is shared</p>"));
  Put(&message.props, Data(PROP_TAG(PT_CLSID, 0x6600), "short"));
  const std::u16string bodyStream = u"__substg1.0_1000001F", htmlStream = u"__substg1.0_10130102";

  StorageNode written;
  mapi32::WriteMessage(message, false, &written);
  EXPECT_TRUE(At(&written, {bodyStream})->data.SharesWith(message.props[0x1000].data));
  EXPECT_TRUE(At(&written, {htmlStream})->data.SharesWith(message.props[0x1013].data));
  EXPECT_EQ(At(&written, {u"__substg1.0_66000048"})->data.size(), 16u);  // padded: a copy
  EXPECT_EQ(message.props[0x6600].data, "short");
  At(&written, {htmlStream})->data.Mutable()[0] = '!';
  EXPECT_EQ(message.props[0x1013].data, "<p>html that is shared</p>");
  message.props[0x1000].data.Mutable().clear();
  EXPECT_EQ(At(&written, {bodyStream})->data, body);

  struct Case {
    const char* what;
    std::function<void(StorageNode* root)> change;
    bool bodyShared, htmlShared;
  };
  const std::vector<Case> cases = {
      {"as written", [](StorageNode*) {}, true, true},
      {"a string stream holding its terminator",
       [&](StorageNode* root) { At(root, {bodyStream})->data.Mutable().append(2, '\0'); }, false,
       true},
      {"a binary stream longer than its size",
       [&](StorageNode* root) { At(root, {htmlStream})->data.Mutable() += "tail"; }, true, false},
  };
  Put(&message.props, Data(mapi32::PR_BODY, body));
  for (const Case& c : cases) {
    StorageNode root;
    mapi32::WriteMessage(message, false, &root);
    c.change(&root);
    Message read;
    ASSERT_EQ(mapi32::ReadMessage(root, &read), S_OK) << c.what;
    buffer::SharedBytes& bodyBytes = At(&root, {bodyStream})->data;
    buffer::SharedBytes& htmlBytes = At(&root, {htmlStream})->data;
    EXPECT_EQ(read.props[0x1000].data.SharesWith(bodyBytes), c.bodyShared) << c.what;
    EXPECT_EQ(read.props[0x1013].data.SharesWith(htmlBytes), c.htmlShared) << c.what;
    bodyBytes.Mutable()[0] = '!';
    htmlBytes.Mutable().clear();
    EXPECT_EQ(read.props[0x1000].data, body) << c.what;
    EXPECT_EQ(read.props[0x1013].data, "<p>html that is shared</p>") << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// The layout as Outlook writes it.

TEST(MsgFormatTest, WritesTheLayoutOutlookWrites) {
  Message message;
  Put(&message.props, Data(mapi32::PR_SUBJECT, Utf16(u"Hi")));
  Put(&message.props, Data(PROP_TAG(PT_STRING8, 0x0E04), "To"));
  Put(&message.props, Fixed(mapi32::PR_MESSAGE_FLAGS, 8));
  Put(&message.props, Multi(PROP_TAG(MV_FLAG | PT_UNICODE, 0x8000), {Utf16(u"a")}));
  Put(&message.props, Multi(PROP_TAG(MV_FLAG | PT_BINARY, 0x6601), {"xyz"}));
  message.names.resize(1);
  message.names[0].guid = PsPublicStrings;
  message.names[0].isString = true;
  message.names[0].name = u"Keywords";
  message.recipients.push_back(Recipient{0, {}});
  Attachment attachment;
  attachment.embedded = std::make_shared<Message>();
  message.attachments.push_back(attachment);
  message.nextRecipientId = 1;
  message.nextAttachmentNumber = 1;
  StorageNode root;
  mapi32::WriteMessage(message, true, &root);

  EXPECT_EQ(root.clsid, MailMessage);
  StorageNode* props = At(&root, {u"__properties_version1.0"});
  ASSERT_NE(props, nullptr);
  const std::string& stream = props->data;
  ASSERT_EQ(stream.size(), 32u + 16 * 6);  // five properties and the store support mask
  EXPECT_EQ(stream.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(stream.substr(8, 16), Bytes("\1\0\0\0\1\0\0\0\1\0\0\0\1\0\0\0", 16));
  EXPECT_EQ(stream.substr(24, 8), std::string(8, '\0'));

  size_t subject = EntryOffset(stream, 32, mapi32::PR_SUBJECT);
  ASSERT_NE(subject, std::string::npos);
  EXPECT_EQ(stream.substr(subject + 4, 12), Bytes("\6\0\0\0\6\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(At(&root, {u"__substg1.0_0037001F"})->data, Utf16(u"Hi"));  // no terminator
  size_t to = EntryOffset(stream, 32, PROP_TAG(PT_STRING8, 0x0E04));
  EXPECT_EQ(U32(stream, to + 8), 3u);
  EXPECT_EQ(At(&root, {u"__substg1.0_0E04001E"})->data, "To");
  size_t flags = EntryOffset(stream, 32, mapi32::PR_MESSAGE_FLAGS);
  EXPECT_EQ(stream.substr(flags + 4, 12), Bytes("\6\0\0\0\x08\0\0\0\0\0\0\0", 12));
  size_t mask = EntryOffset(stream, 32, mapi32::PR_STORE_SUPPORT_MASK);
  ASSERT_NE(mask, std::string::npos);
  EXPECT_EQ(U32(stream, mask + 8), mapi32::STORE_UNICODE_OK);

  // Multi-valued strings keep their terminators, binary lengths take 8 bytes.
  EXPECT_EQ(U32(stream, EntryOffset(stream, 32, 0x8000101F) + 8), 4u);
  EXPECT_EQ(At(&root, {u"__substg1.0_8000101F"})->data, Bytes("\4\0\0\0", 4));
  EXPECT_EQ(At(&root, {u"__substg1.0_8000101F-00000000"})->data, Bytes("a\0\0\0", 4));
  EXPECT_EQ(At(&root, {u"__substg1.0_66011102"})->data, Bytes("\3\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(At(&root, {u"__substg1.0_66011102-00000000"})->data, "xyz");

  EXPECT_EQ(At(&root, {u"__recip_version1.0_#00000000", u"__properties_version1.0"})->data,
            std::string(8, '\0'));
  StorageNode* attached = At(&root, {u"__attach_version1.0_#00000000"});
  ASSERT_NE(attached, nullptr);
  const std::string& attachProps = At(attached, {u"__properties_version1.0"})->data;
  size_t object = EntryOffset(attachProps, 8, mapi32::PR_ATTACH_DATA_OBJ);
  ASSERT_NE(object, std::string::npos);
  EXPECT_EQ(U32(attachProps, object + 8), 0xFFFFFFFFu);
  StorageNode* inner = At(attached, {u"__substg1.0_3701000D"});
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(inner->isStream);
  EXPECT_EQ(inner->clsid, GUID{});
  EXPECT_EQ(At(inner, {u"__properties_version1.0"})->data.size(), 24u);
  EXPECT_EQ(At(inner, {u"__nameid_version1.0"}), nullptr);  // the top level's serves it

  // PS_PUBLIC_STRINGS is GUID index 2 and not stored; "Keywords" sits at string offset 0.
  EXPECT_EQ(At(&root, {u"__nameid_version1.0", u"__substg1.0_00020102"})->data, "");
  EXPECT_EQ(At(&root, {u"__nameid_version1.0", u"__substg1.0_00030102"})->data,
            Bytes("\0\0\0\0\5\0\0\0", 8));
  EXPECT_EQ(At(&root, {u"__nameid_version1.0", u"__substg1.0_00040102"})->data,
            Bytes("\x10\0\0\0", 4) + Utf16(u"Keywords"));
}

// ---------------------------------------------------------------------------------------------
// What real files vary in: read all the same.

struct Variation {
  Variation(const char* description, std::function<void(StorageNode* root)> change,
            std::function<void(Message* expected)> difference = nullptr)
      : what(description), apply(std::move(change)), expect(std::move(difference)) {}
  const char* what;
  std::function<void(StorageNode* root)> apply;
  std::function<void(Message* expected)> expect;  // how the model differs, if it does
};

TEST(MsgFormatTest, ReadsWhatWritersDoDifferently) {
  const std::u16string subjectStream = u"__substg1.0_0037001F";
  std::vector<Variation> variations = {
      {"top-level header without its padding",
       [](StorageNode* root) {
         At(root, {u"__properties_version1.0"})->data.Mutable().erase(24, 8);
       }},
      {"embedded header with padding",
       [](StorageNode* root) {
         At(root,
            {u"__attach_version1.0_#00000001", u"__substg1.0_3701000D", u"__properties_version1.0"})
             ->data.Mutable()
             .insert(24, 8, '\0');
       }},
      {"string streams with terminators",
       [&](StorageNode* root) {
         At(root, {subjectStream})->data.Mutable() += Bytes("\0\0", 2);
         At(root, {u"__substg1.0_660A001E"})->data.Mutable() += Bytes("\0", 1);
       }},
      {"string sizes without terminators",
       [](StorageNode* root) {
         std::string& stream = At(root, {u"__properties_version1.0"})->data.Mutable();
         size_t entry = EntryOffset(stream, 32, PROP_TAG(PT_UNICODE, 0x660C));
         SetU32(&stream, entry + 8, U32(stream, entry + 8) - 2);
       }},
      {"hex digits in lower case",
       [&](StorageNode* root) {
         At(root, {subjectStream})->name = u"__substg1.0_0037001f";
         At(root, {u"__recip_version1.0_#00000005"})->name = u"__recip_version1.0_#0000000a";
       },
       [](Message* expected) { expected->recipients[2].rowId = 10; }},
      {"garbage in reserved bytes of inline values",
       [](StorageNode* root) {
         std::string& stream = At(root, {u"__properties_version1.0"})->data.Mutable();
         SetU32(&stream, EntryOffset(stream, 32, PROP_TAG(PT_LONG, 0x6601)) + 12, 0xCCCCCCCC);
         size_t boolean = EntryOffset(stream, 32, PROP_TAG(PT_BOOLEAN, 0x6607));
         SetU32(&stream, boolean + 8, 0xCCCC0001);
       }},
      {"unknown streams, storages and property types",
       [](StorageNode* root) {
         root->children.push_back(Node(u"__unknown", true));
         root->children.push_back(Node(u"__recip_x", false));
         At(root, {u"__properties_version1.0"})->data.Mutable() +=
             Bytes("\x33\0\x34\x12\6\0\0\0\1\2\3\4\5\6\7\x08", 16);
       }},
      {"a value stream missing",
       [&](StorageNode* root) {
         auto& children = root->children;
         children.erase(std::find_if(children.begin(), children.end(),
                                     [&](const auto& c) { return c->name == subjectStream; }));
       },
       [](Message* expected) { expected->props.erase(0x0037); }},
      {"a recipient without a property stream",
       [](StorageNode* root) { At(root, {u"__recip_version1.0_#00000001"})->children.clear(); },
       [](Message* expected) { expected->recipients[1].props.clear(); }},
      {"a partial entry at the end",
       [](StorageNode* root) {
         At(root, {u"__properties_version1.0"})->data.Mutable() += "partial";
       }},
  };
  Message message = RichMessage();
  Put(&message.props, Data(mapi32::PR_SUBJECT, Utf16(u"Subject")));
  for (const Variation& variation : variations) {
    StorageNode root;
    mapi32::WriteMessage(message, false, &root);
    variation.apply(&root);
    Message expected = message;
    if (variation.expect)
      variation.expect(&expected);
    Message read;
    ASSERT_EQ(mapi32::ReadMessage(root, &read), S_OK) << variation.what;
    EXPECT_EQ(Diff(expected, read), "") << variation.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Damaged layouts.

struct Damage {
  const char* what;
  std::function<void(StorageNode* root)> apply;
};

std::string& PropertyStream(StorageNode* root) {
  return At(root, {u"__properties_version1.0"})->data.Mutable();
}

std::string& NameStream(StorageNode* root, const char16_t* name) {
  return At(root, {u"__nameid_version1.0", name})->data.Mutable();
}

TEST(MsgFormatTest, DamagedLayoutsGiveCorruptData) {
  std::vector<Damage> damages = {
      {"top-level property stream shorter than its header",
       [](StorageNode* root) { PropertyStream(root).resize(20); }},
      {"recipient property stream shorter than its header",
       [](StorageNode* root) {
         At(root, {u"__recip_version1.0_#00000000", u"__properties_version1.0"})
             ->data.Mutable()
             .resize(7);
       }},
      {"embedded property stream shorter than its header",
       [](StorageNode* root) {
         At(root,
            {u"__attach_version1.0_#00000001", u"__substg1.0_3701000D", u"__properties_version1.0"})
             ->data.Mutable()
             .resize(16);
       }},
      {"property stream that is a storage",
       [](StorageNode* root) {
         At(root, {u"__recip_version1.0_#00000000", u"__properties_version1.0"})->isStream = false;
       }},
      {"recipient count that lies",
       [](StorageNode* root) { SetU32(&PropertyStream(root), 16, 4); }},
      {"attachment count that lies",
       [](StorageNode* root) { SetU32(&PropertyStream(root), 20, 0xFFFFFFFF); }},
      {"binary size past the end of its stream",
       [](StorageNode* root) {
         std::string& stream = PropertyStream(root);
         SetU32(&stream, EntryOffset(stream, 32, PROP_TAG(PT_BINARY, 0x660E)) + 8, 5);
       }},
      {"string size past the end of its stream",
       [](StorageNode* root) {
         std::string& stream = PropertyStream(root);
         SetU32(&stream, EntryOffset(stream, 32, PROP_TAG(PT_UNICODE, 0x660C)) + 8, 0x7FFFFFFF);
       }},
      {"GUID value shorter than a GUID",
       [](StorageNode* root) { At(root, {u"__substg1.0_66100048"})->data.Mutable().resize(15); }},
      {"packed values past the end of their stream",
       [](StorageNode* root) { At(root, {u"__substg1.0_66141003"})->data.Mutable().resize(10); }},
      {"length stream counting values that are not there",
       [](StorageNode* root) {
         std::string& stream = PropertyStream(root);
         At(root, {u"__substg1.0_661D101E"})->data.Mutable().append(400000, '\x01');
         SetU32(&stream, EntryOffset(stream, 32, PROP_TAG(MV_FLAG | PT_STRING8, 0x661D)) + 8,
                400012);
       }},
      {"value length past the end of its stream",
       [](StorageNode* root) {
         SetU32(&At(root, {u"__substg1.0_66201102"})->data.Mutable(), 16, 4);
       }},
      {"name string offset past the end",
       [](StorageNode* root) { SetU32(&NameStream(root, u"__substg1.0_00030102"), 8, 0x1000); }},
      {"name string length past the end",
       [](StorageNode* root) {
         SetU32(&NameStream(root, u"__substg1.0_00040102"), 0, 0xFFFFFFF0);
       }},
      {"name GUID index past the GUID stream",
       [](StorageNode* root) { SetU32(&NameStream(root, u"__substg1.0_00030102"), 4, 9 << 1); }},
      {"two names with one property index",
       [](StorageNode* root) { SetU32(&NameStream(root, u"__substg1.0_00030102"), 12, 0x0006); }},
      {"name property index past the count",
       [](StorageNode* root) {
         SetU32(&NameStream(root, u"__substg1.0_00030102"), 4, 0x00400006);
       }},
  };
  for (const Damage& damage : damages) {
    StorageNode root;
    mapi32::WriteMessage(RichMessage(), false, &root);
    damage.apply(&root);
    Message read;
    EXPECT_EQ(mapi32::ReadMessage(root, &read), MAPI_E_CORRUPT_DATA) << damage.what;
    EXPECT_EQ(Diff(Message(), read), "") << damage.what;
  }
}

TEST(MsgFormatTest, AttachedMessagesNestUpTo32Deep) {
  auto nested = [](int depth) {
    Message top;
    Message* at = &top;
    for (int i = 0; i < depth; ++i) {
      at->attachments.resize(1);
      at->attachments[0].embedded = std::make_shared<Message>();
      at->nextAttachmentNumber = 1;
      at = at->attachments[0].embedded.get();
    }
    StorageNode root;
    mapi32::WriteMessage(top, false, &root);
    return root;
  };
  Message read;
  EXPECT_EQ(mapi32::ReadMessage(nested(32), &read), S_OK);
  EXPECT_EQ(mapi32::ReadMessage(nested(33), &read), MAPI_E_CORRUPT_DATA);
}

// ---------------------------------------------------------------------------------------------
// Real message files.

// The files of the corpus that are damaged on purpose or beyond what other readers accept:
// they must load or fail cleanly, nothing more.
bool Malformed(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  return name.rfind("clusterfuzz-", 0) == 0 || name == "unknown_properties.msg";
}

class MsgCorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::path dir = std::filesystem::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error))
      GTEST_SKIP() << "no message corpus at " << dir.string();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
      if (entry.path().extension() == ".msg")
        files_.push_back(entry.path().string());
    }
    std::sort(files_.begin(), files_.end());
  }

  // The compound file at `path`; false (with a failure for a file that is not malformed) when
  // it cannot be read.
  static bool Load(const std::string& path, StorageNode* root) {
    HRESULT hr = ole32::ReadCompoundFile(path, root);
    if (hr != S_OK && !Malformed(path))
      ADD_FAILURE() << path << ": compound file error " << Hex(hr);
    return hr == S_OK;
  }

  std::vector<std::string> files_;
};

TEST_F(MsgCorpusTest, RealFilesLoadAndRoundTrip) {
  int roundTrips = 0;
  for (const std::string& path : files_) {
    StorageNode root;
    if (!Load(path, &root))
      continue;
    Message message;
    HRESULT hr = mapi32::ReadMessage(root, &message);
    if (Malformed(path)) {
      EXPECT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_DATA || hr == MAPI_E_NOT_FOUND) << path;
      if (hr != S_OK)
        continue;
    }
    ASSERT_EQ(hr, S_OK) << path;
    auto mask = message.props.find(0x340D);
    bool unicode =
        mask != message.props.end() && (mask->second.fixed & mapi32::STORE_UNICODE_OK) != 0;
    EXPECT_EQ(Diff(message, RoundTrip(message, unicode)), "") << path;
    ++roundTrips;
  }
  std::cout << roundTrips << " of " << files_.size() << " corpus files round-trip\n";
}

// Outlook finds named properties through their hash buckets: ours must be Outlook's own, byte
// for byte, and so must the GUID and entry streams they index.
TEST_F(MsgCorpusTest, NamedPropertyMapsAreOutlooksOwn) {
  int compared = 0;
  for (const std::string& path : files_) {
    StorageNode original;
    Message message;
    if (Malformed(path) || !Load(path, &original) ||
        mapi32::ReadMessage(original, &message) != S_OK)
      continue;
    StorageNode written;
    mapi32::WriteMessage(message, false, &written);
    StorageNode* theirs = At(&original, {u"__nameid_version1.0"});
    StorageNode* ours = At(&written, {u"__nameid_version1.0"});
    ASSERT_NE(ours, nullptr) << path;
    if (theirs == nullptr || theirs->children.size() <= 3)
      continue;  // no buckets to compare
    for (const auto& stream : theirs->children) {
      if (stream->name == u"__substg1.0_00040102")
        continue;  // its padding varies
      StorageNode* same = At(ours, {stream->name});
      EXPECT_TRUE(same != nullptr && same->data == stream->data)
          << path << ": " << std::string(stream->name.begin(), stream->name.end());
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

// Streams that hold sizes, counts or offsets: property streams, the value streams of
// multi-valued properties (type 1xxx) and the named property map's.
bool Structural(const std::u16string& name) {
  bool valueStream = name.size() == 20 && name.compare(0, 12, u"__substg1.0_") == 0;
  return name == u"__properties_version1.0" ||
         (valueStream && (name[16] == u'1' || name.compare(12, 4, u"0003") == 0 ||
                          name.compare(12, 4, u"0004") == 0));
}

// Every stream of a few real files cut short, and every 32-bit field of their property and
// length streams set to its highest value: each read ends cleanly.
TEST_F(MsgCorpusTest, DamagedRealFilesFailCleanly) {
  const char* samples[] = {"msgInMsg.msg", "58214_with_attachment.msg", "bug66335.msg",
                           "contactUnicode.msg", "example_received_unicode.msg"};
  int damaged = 0;
  for (const std::string& path : files_) {
    std::string name = std::filesystem::path(path).filename().string();
    if (std::find(std::begin(samples), std::end(samples), name) == std::end(samples))
      continue;
    StorageNode pristine;
    ASSERT_TRUE(Load(path, &pristine));
    std::vector<StorageNode*> streams;
    std::vector<StorageNode*> pending = {&pristine};
    while (!pending.empty()) {
      StorageNode* node = pending.back();
      pending.pop_back();
      if (node->isStream)
        streams.push_back(node);
      for (const auto& child : node->children)
        pending.push_back(child.get());
    }
    for (StorageNode* stream : streams) {
      std::string kept = stream->data;
      std::vector<std::function<void()>> damages = {
          [&] { stream->data.Mutable().resize(kept.size() / 2); }};
      bool structural = Structural(stream->name);
      for (size_t offset = 0; structural && offset + 4 <= kept.size() && offset < 256; offset += 4)
        damages.push_back([&, offset] { SetU32(&stream->data.Mutable(), offset, 0xFFFFFFFF); });
      for (const auto& damage : damages) {
        damage();
        Message message;
        HRESULT hr = mapi32::ReadMessage(pristine, &message);
        EXPECT_TRUE(hr == S_OK || hr == MAPI_E_CORRUPT_DATA) << path << ": " << Hex(hr);
        stream->data = kept;
        ++damaged;
      }
    }
  }
  EXPECT_GT(damaged, 0);
}

}  // namespace
