// Writing the .msg layout: models of every shape round-trip through a storage tree, the
// Unicode flag reaches the store support mask, values outside the layout's rules are
// fitted or left out, whole values share their streams' bytes, and the tree is laid out as
// Outlook lays it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi32/msg_format_test_util.h"

namespace {

using namespace msgtest;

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

}  // namespace
