// Reading compound files: damaged files give errors or what can be salvaged, never a
// crash, a hang or a huge allocation; deep nesting neither overflows the stack nor is
// accepted; and real .msg files made by others read as olefile reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/ole32/compound_file_test_util.h"
#include "platform/testing/directory_check.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace cfbtest;

// A small message-like tree: streams in and out of the mini stream, a nested storage.
StorageNode SampleTree() {
  StorageNode root;
  root.clsid = MessageClass;
  root.AddStream(u"small", Pattern(100, 1));
  root.AddStream(u"big", Pattern(10000, 2));
  auto sub = root.AddStorage(u"sub");
  sub->clsid = MessageClass;
  sub->AddStream(u"inner", Pattern(5000, 3));
  return root;
}

uint32_t Get32(const std::string& file, size_t offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(file[offset + i]);
  return value;
}

void Put32(std::string* file, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*file)[offset + i] = static_cast<char>(value >> (8 * i));
}

size_t SectorOffset(uint32_t sector) {
  return (static_cast<size_t>(sector) + 1) * 512;
}

// Where the FAT entry of `sector` sits (files of one FAT sector, as the sample is).
size_t FatEntry(const std::string& file, uint32_t sector) {
  return SectorOffset(Get32(file, 0x4C)) + 4 * sector;
}

// The offset of the directory entry named `name`.
size_t DirectoryEntry(const std::string& file, const std::u16string& name) {
  for (uint32_t sector = Get32(file, 0x30), steps = 0; sector < 0xFFFFFFF0 && steps < 16;
       sector = Get32(file, FatEntry(file, sector)), ++steps) {
    for (size_t entry = SectorOffset(sector); entry < SectorOffset(sector + 1); entry += 128) {
      size_t length = static_cast<unsigned char>(file[entry + 64]);
      std::u16string found;
      for (size_t i = 0; i + 2 < length; i += 2) {
        found.push_back(
            static_cast<char16_t>(static_cast<unsigned char>(file[entry + i]) |
                                  static_cast<unsigned char>(file[entry + i + 1]) << 8));
      }
      if (found == name)
        return entry;
    }
  }
  ADD_FAILURE() << "no directory entry " << utf::Utf16ToUtf8(name);
  return 0;
}

TEST_F(CompoundFileTest, DamagedFilesGiveErrorsOrWhatCanBeSalvaged) {
  std::string path = dir_.File("sample.msg");
  ASSERT_EQ(ole32::WriteCompoundFile(SampleTree(), path), S_OK);
  const std::string good = testhost::ReadWholeFile(path);
  ASSERT_GT(good.size(), 16000u);
  const size_t big = DirectoryEntry(good, u"big"), inner = DirectoryEntry(good, u"inner");
  const uint32_t bigStart = Get32(good, big + 116);

  struct Case {
    std::string what;
    std::string file;
    HRESULT expected;
    std::vector<std::u16string> leftOut;  // with S_OK: the path of the element read past
  };
  std::vector<Case> cases;
  for (size_t size : {size_t{0}, size_t{7}})
    cases.push_back(
        {"cut to " + std::to_string(size), good.substr(0, size), STG_E_INVALIDHEADER, {}});
  for (size_t size : {size_t{8}, size_t{100}, size_t{512}, good.size() / 2, good.size() - 1})
    cases.push_back(
        {"cut to " + std::to_string(size), good.substr(0, size), STG_E_DOCFILECORRUPT, {}});
  cases.push_back(
      {"plain text", "From: someone\r\nSubject: hi\r\n\r\ntext\r\n", STG_E_INVALIDHEADER, {}});
  std::mt19937 random(20240611);
  std::string noise(good.size(), '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  cases.push_back({"random bytes", noise, STG_E_INVALIDHEADER, {}});
  cases.push_back({"random bytes after the signature",
                   good.substr(0, 8) + noise.substr(8),
                   STG_E_DOCFILECORRUPT,
                   {}});

  auto changed = [&](const std::string& what, auto change, HRESULT expected,
                     std::vector<std::u16string> leftOut = {}) {
    std::string file = good;
    change(&file);
    cases.push_back({what, file, expected, leftOut});
  };
  changed(
      "a stream's sector chain loops",
      [&](std::string* f) { Put32(f, FatEntry(*f, bigStart + 3), bigStart); },
      STG_E_DOCFILECORRUPT);
  changed(
      "the directory's chain loops",
      [&](std::string* f) { Put32(f, FatEntry(*f, Get32(*f, 0x30)), Get32(*f, 0x30)); },
      STG_E_DOCFILECORRUPT);
  changed(
      "the extra FAT sector chain loops, endlessly long",
      [&](std::string* f) {
        Put32(f, 0x44, 1);
        Put32(f, 0x48, 0xFFFFFFFF);
      },
      STG_E_DOCFILECORRUPT);
  // An element that cannot be placed is read past, with the siblings that only it leads to,
  // as other .msg readers do: real files carry such entries.
  changed("a stream says it is larger than the file",
          [&](std::string* f) { Put32(f, big + 120, 0x7FFFFFF0); }, S_OK, {u"big"});
  changed("a storage holds the root",
          [&](std::string* f) { Put32(f, DirectoryEntry(*f, u"sub") + 76, 0); }, S_OK,
          {u"sub", u"inner"});
  changed("an element of unknown type", [&](std::string* f) { (*f)[inner + 66] = 9; }, S_OK,
          {u"sub", u"inner"});
  changed(
      "a stream runs past its chain",
      [&](std::string* f) { Put32(f, big + 120, static_cast<uint32_t>(good.size() - 2048)); },
      STG_E_DOCFILECORRUPT);
  changed(
      "two streams share their sectors",
      [&](std::string* f) {
        Put32(f, inner + 116, bigStart);
        Put32(f, inner + 120, Get32(*f, big + 120));
      },
      STG_E_DOCFILECORRUPT);
  changed(
      "sectors of 2^30 bytes", [&](std::string* f) { (*f)[0x1E] = 30; }, STG_E_DOCFILECORRUPT);
  changed(
      "4 billion FAT sectors", [&](std::string* f) { Put32(f, 0x2C, 0xFFFFFFFF); },
      STG_E_DOCFILECORRUPT);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string file = dir_.Write("damaged.msg", c.file);
    StorageNode root;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(ole32::ReadCompoundFile(file, &root), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The same bytes held in memory read the same.
    StorageNode inMemory;
    ASSERT_EQ(ole32::ReadCompoundBytes(c.file, &inMemory), c.expected);
    EXPECT_EQ(inMemory.children.size(), root.children.size());
    if (c.expected != S_OK)
      continue;
    const StorageNode* parent = &root;
    for (size_t i = 0; i + 1 < c.leftOut.size(); ++i)
      parent = parent->Child(c.leftOut[i]).get();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->Child(c.leftOut.back()), nullptr);
  }

  // Random damage anywhere: an error or a tree, nothing else.
  for (int round = 0; round < 300; ++round) {
    std::string file = good;
    for (int flips = 1 + round % 8; flips > 0; --flips) {
      size_t at = random() % file.size();
      file[at] = static_cast<char>(random());
    }
    StorageNode root;
    HRESULT hr = ole32::ReadCompoundFile(dir_.Write("damaged.msg", file), &root);
    EXPECT_TRUE(hr == S_OK || hr == STG_E_DOCFILECORRUPT || hr == STG_E_INVALIDHEADER)
        << "round " << round << ": " << std::hex << hr;
  }
}

// A file of storages nested `depth` deep, each the only element of the one before, written
// by hand: this library refuses to write such a file.
std::string NestedStorages(uint32_t depth) {
  const uint32_t end = 0xFFFFFFFE, none = 0xFFFFFFFF;
  uint32_t directorySectors = (depth + 1 + 3) / 4, fatSectors = 1;
  while (fatSectors * 128 < fatSectors + directorySectors)
    ++fatSectors;
  EXPECT_LE(fatSectors, 109u);  // all listed in the header
  std::string file(512 * (1 + fatSectors + directorySectors), '\0');
  file.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  const unsigned char header[] = {0x3E, 0, 3, 0, 0xFE, 0xFF, 9, 0, 6, 0};
  file.replace(0x18, sizeof(header), reinterpret_cast<const char*>(header), sizeof(header));
  Put32(&file, 0x2C, fatSectors);
  Put32(&file, 0x30, fatSectors);  // the directory follows the FAT
  Put32(&file, 0x38, 4096);
  Put32(&file, 0x3C, end);
  Put32(&file, 0x44, end);
  for (uint32_t i = 0; i < 109; ++i)
    Put32(&file, 0x4C + 4 * i, i < fatSectors ? i : none);
  for (uint32_t sector = 0; sector < fatSectors * 128; ++sector) {
    uint32_t next = none;
    if (sector < fatSectors)
      next = 0xFFFFFFFD;  // a FAT sector
    else if (sector < fatSectors + directorySectors)
      next = sector + 1 < fatSectors + directorySectors ? sector + 1 : end;
    Put32(&file, SectorOffset(0) + 4 * sector, next);
  }
  for (uint32_t entry = 0; entry < directorySectors * 4; ++entry) {
    size_t at = SectorOffset(fatSectors) + 128 * entry;
    Put32(&file, at + 68, none);
    Put32(&file, at + 72, none);
    Put32(&file, at + 76, entry < depth ? entry + 1 : none);
    Put32(&file, at + 116, end);
    if (entry > depth)
      continue;  // unused
    file.replace(at, 4, entry == 0 ? "R\0\0\0" : "a\0\0\0", 4);
    file[at + 64] = 4;
    file[at + 66] = entry == 0 ? 5 : 1;  // the root, then storages
  }
  return file;
}

TEST_F(CompoundFileTest, DeepNestingNeitherOverflowsTheStackNorIsAccepted) {
  // A reader that followed the nesting without a bound would need more than a thread's usual
  // 8 MB of stack for 50,000 levels. Past 128 levels the file is not taken as a message file.
  StorageNode root;
  EXPECT_EQ(ole32::ReadCompoundFile(dir_.Write("deep.msg", NestedStorages(50000)), &root),
            STG_E_DOCFILECORRUPT);
  ASSERT_EQ(ole32::ReadCompoundFile(dir_.Write("deep.msg", NestedStorages(100)), &root), S_OK);
  const StorageNode* node = &root;
  for (int level = 0; level < 100 && node != nullptr; ++level)
    node = node->Child(u"A").get();
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->children.empty());
}

TEST_F(CompoundFileTest, ReadsRealMessageFiles) {
  std::filesystem::path corpus = std::filesystem::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  if (!std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "no .msg corpus at " << corpus;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    if (entry.is_regular_file() && entry.path().extension() == ".msg")
      files.push_back(entry.path().string());
  }
  ASSERT_FALSE(files.empty());
  std::map<std::string, StorageNode> read;
  for (const std::string& file : files) {
    bool fuzzed = std::filesystem::path(file).filename().string().rfind("clusterfuzz-", 0) == 0;
    StorageNode root;
    HRESULT hr = ole32::ReadCompoundFile(file, &root);
    if (fuzzed)
      continue;  // made to break readers: only not crashing counts
    SCOPED_TRACE(file);
    EXPECT_EQ(hr, S_OK);
    EXPECT_NE(root.Child(u"__properties_version1.0"), nullptr);
    // Their writers order names as this checker does (but for a file whose directory holds
    // an overwritten name); written again here, each is sound.
    std::string original = testhost::ReadWholeFile(file);
    if (std::filesystem::path(file).filename() != "unknown_properties.msg") {
      EXPECT_FALSE(testhost::HasFault(testhost::CheckDirectory(original), "order"));
    }
    // Cut short anywhere, it gives an error, never a tree with less in it: what an
    // interrupted copy leaves must not open as a smaller message.
    for (size_t size : {size_t{512}, size_t{2560}, size_t{4096}, original.size() / 2,
                        original.size() - 512, original.size() - 1}) {
      SCOPED_TRACE("cut to " + std::to_string(size));
      StorageNode cut;
      HRESULT cutResult =
          ole32::ReadCompoundFile(dir_.Write("cut.msg", original.substr(0, size)), &cut);
      if (cutResult == S_OK)
        EXPECT_EQ(Describe(cut), Describe(root));
      else
        EXPECT_EQ(cutResult, STG_E_DOCFILECORRUPT);
    }
    std::string copy = dir_.File("copy.msg");
    ASSERT_EQ(ole32::WriteCompoundFile(root, copy), S_OK);
    testhost::DirectoryShape shape = testhost::CheckDirectory(testhost::ReadWholeFile(copy));
    EXPECT_TRUE(shape.faults.empty()) << Faults(shape);
    read[file] = std::move(root);
  }
  std::string python = PythonWithOlefile();
  if (python.empty())
    GTEST_SKIP() << "no python3 with olefile: contents not compared with an independent reader";
  std::vector<std::string> names;
  for (const auto& [file, root] : read)
    names.push_back(file);
  auto seen = ReadWithOlefile(python, names);
  for (const auto& [file, root] : read) {
    SCOPED_TRACE(file);
    if (seen[file].size() == 1 && seen[file].begin()->rfind("error ", 0) == 0)
      continue;  // olefile is stricter about some files than Windows is
    EXPECT_EQ(Describe(root), seen[file]);
  }
}

}  // namespace
