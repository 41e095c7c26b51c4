// Real .msg files that others wrote (the shared corpus; the tests skip without it): each
// loads and round-trips, the named property map is written byte for byte as Outlook
// writes it, and copies damaged stream by stream fail cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/mapi32/msg_format_test_util.h"

namespace {

using namespace msgtest;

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
