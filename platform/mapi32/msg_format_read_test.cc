// Reading the .msg layout: what other writers do differently reads as what this one writes,
// damaged layouts give MAPI_E_CORRUPT_DATA and an empty model, and attached messages nest
// no deeper than 32 levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/mapi32/msg_format_test_util.h"

namespace {

using namespace msgtest;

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

}  // namespace
