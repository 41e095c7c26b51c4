// The compound file format itself: what is written reads back and opens in an independent
// reader (Python's olefile), real .msg files made by others read, and damaged files give
// errors, never a crash, a hang or a huge allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/directory_check.h"
#include "platform/testing/temp_dir.h"

namespace {

using ole32::StorageNode;

constexpr CLSID MessageClass = {
    0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) % 251);
  return data;
}

uint32_t Adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

std::string ClassIdText(const CLSID& id) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", id.Data1,
                id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4],
                id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

// One line per element below `node`, sorted: "s PATH SIZE ADLER32" or "d PATH CLSID"; the
// form the olefile script below prints.
void Describe(const StorageNode& node, const std::string& prefix, std::set<std::string>* lines) {
  for (const auto& child : node.children) {
    std::string path = prefix + utf::Utf16ToUtf8(child->name);
    if (child->isStream) {
      lines->insert("s " + path + " " + std::to_string(child->data.size()) + " " +
                    std::to_string(Adler32(child->data)));
    } else {
      lines->insert("d " + path + " " + ClassIdText(child->clsid));
      Describe(*child, path + "/", lines);
    }
  }
}

std::set<std::string> Describe(const StorageNode& root) {
  std::set<std::string> lines = {"r " + ClassIdText(root.clsid)};
  Describe(root, "", &lines);
  return lines;
}

// The faults of a directory, one per line, for a failure message.
std::string Faults(const testhost::DirectoryShape& shape) {
  std::string text;
  for (size_t i = 0; i < shape.faults.size() && i < 10; ++i)
    text += shape.faults[i] + "\n";
  return text;
}

// A Python interpreter with olefile, or "" when there is none.
std::string PythonWithOlefile() {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    std::string command = std::string(python) + " -c 'import olefile' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0)
      return python;
  }
  return "";
}

// What olefile sees in each file, by file: the lines of Describe(), or one "error ..." line.
std::map<std::string, std::set<std::string>> ReadWithOlefile(
    const std::string& python, const std::vector<std::string>& files) {
  testhost::TempDir dir;
  std::string script = dir.Write("describe.py", R"(import sys, zlib, olefile
for path in sys.argv[1:]:
    print("file " + path)
    try:
        ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
        print("r " + (ole.root.clsid or "00000000-0000-0000-0000-000000000000"))
        for entry in ole.listdir(streams=True, storages=True):
            name = "/".join(entry)
            if ole.get_type(entry) == olefile.STGTY_STREAM:
                data = ole.openstream(entry).read()
                print("s %s %d %d" % (name, len(data), zlib.adler32(data)))
            else:
                print("d %s %s" % (name, ole.getclsid(entry) or "00000000-0000-0000-0000-000000000000"))
    except Exception as e:
        print("error " + repr(e).replace("\n", " "))
)");
  std::string command = python + " " + script;
  for (const std::string& file : files)
    command += " '" + file + "'";
  std::map<std::string, std::set<std::string>> described;
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr)
    return described;
  std::string current;
  char line[4096];
  while (std::fgets(line, sizeof(line), output) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    if (text.rfind("file ", 0) == 0)
      current = text.substr(5);
    else
      described[current].insert(text);
  }
  pclose(output);
  return described;
}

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

class CompoundFileTest : public ::testing::Test {
 protected:
  testhost::TempDir dir_;
};

TEST_F(CompoundFileTest, WrittenTreesReadBackAndOpenInOlefile) {
  StorageNode root;
  root.clsid = MessageClass;
  for (size_t size : {0, 1, 4095, 4096, 4097, 100000})
    root.AddStream(u"s" + utf::Utf8ToUtf16(std::to_string(size)), Pattern(size, 4));
  auto nested = root.AddStorage(u"Вложение 日本 𝄞");
  nested->clsid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  nested->AddStorage(u"deeper")->AddStream(u"Ünïcödé", "x");
  nested->AddStorage(u"empty");
  std::string path = dir_.File("w.msg");
  ASSERT_EQ(ole32::WriteCompoundFile(root, path), S_OK);

  StorageNode back;
  ASSERT_EQ(ole32::ReadCompoundFile(path, &back), S_OK);
  EXPECT_EQ(Describe(back), Describe(root));

  std::string python = PythonWithOlefile();
  if (python.empty())
    GTEST_SKIP() << "no python3 with olefile: the file was not checked by an independent reader";
  auto seen = ReadWithOlefile(python, {path});
  EXPECT_EQ(seen[path], Describe(root));
}

// Every storage's elements are written as a red-black tree in the format's name order (length,
// then upper-cased units), whatever their number, names and scripts: readers find elements by
// searching that tree, and walk it recursively. A file of up to 1 MB of streams is laid out
// here, a larger one by libgsf: both are checked.
TEST_F(CompoundFileTest, EveryStorageIsARedBlackTreeInNameOrder) {
  const std::u16string letters[] = {u"x",      u"Y",      u"\u00E9", u"\u00C9t\u00E9",
                                    u"\u0416", u"\u03C9", u"\u03A3", u"\U0001D11E",
                                    u"_"};
  std::map<std::string, std::set<std::string>> written;  // path: what a reader should see
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "written by libgsf" : "laid out in memory");
    StorageNode root;
    root.clsid = MessageClass;
    size_t largest = 0;
    for (size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 15, 16, 17, 31, 100, 1000}) {
      auto storage = root.AddStorage(u"n" + utf::Utf8ToUtf16(std::to_string(count)));
      for (size_t i = 0; i < count; ++i) {
        std::u16string name =
            letters[i % 9] + utf::Utf8ToUtf16(std::to_string(i * 7 % 1009)) + letters[i / 9 % 9];
        if (i % 5 == 0)
          storage->AddStorage(name)->AddStream(name, "");
        else
          storage->AddStream(name, Pattern(i % 3 == 0 ? 5000 : 10, static_cast<unsigned>(i)));
      }
      largest = std::max(largest, count);
    }
    // Past 7 MB the header cannot list every FAT sector: the rest are found through a chain.
    if (large)
      root.AddStream(u"large", Pattern(8 << 20, 5));
    std::string path = dir_.File(large ? "large-trees.msg" : "trees.msg");
    ASSERT_EQ(ole32::WriteCompoundFile(root, path), S_OK);
    testhost::DirectoryShape shape = testhost::CheckDirectory(testhost::ReadWholeFile(path));
    EXPECT_TRUE(shape.faults.empty()) << Faults(shape);
    EXPECT_EQ(shape.widest, largest);
    EXPECT_LE(shape.deepest, 10u);  // 1,000 elements: a full tree of ten levels
    StorageNode back;
    ASSERT_EQ(ole32::ReadCompoundFile(path, &back), S_OK);
    EXPECT_EQ(Describe(back), Describe(root));
    written[path] = Describe(root);
  }

  std::string python = PythonWithOlefile();
  if (python.empty())
    GTEST_SKIP() << "no python3 with olefile: the files were not checked by an independent reader";
  std::vector<std::string> paths;
  for (const auto& [path, description] : written)
    paths.push_back(path);
  auto seen = ReadWithOlefile(python, paths);
  for (const auto& [path, description] : written)
    EXPECT_EQ(seen[path], description) << path;
}

TEST_F(CompoundFileTest, WritingRefusesNamesAFileCannotHold) {
  std::string path = dir_.Write("keep.msg", "old");
  struct Case {
    const char* what;
    std::u16string first, second;
  };
  const Case cases[] = {
      {"32 units", std::u16string(32, u'n'), u"other"},
      {"empty", u"", u"other"},
      {"same name in another case", u"Name", u"NAME"},
      {"same Cyrillic name in another case", u"имя", u"ИМЯ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageNode root;
    root.children.push_back(std::make_shared<StorageNode>());
    root.children.back()->name = c.first;
    auto first = root.children;
    root.AddStorage(u"sub")->children = first;  // the check reaches into storages
    root.children.push_back(std::make_shared<StorageNode>());
    root.children.back()->name = c.second;
    root.children.back()->isStream = true;
    EXPECT_EQ(ole32::WriteCompoundFile(root, path), STG_E_INVALIDNAME);
    EXPECT_EQ(testhost::ReadWholeFile(path), "old");
  }
  StorageNode fine;
  fine.AddStream(std::u16string(31, u'n'), "31 units is the longest name");
  EXPECT_EQ(ole32::WriteCompoundFile(fine, dir_.File("missing/x.msg")), STG_E_PATHNOTFOUND);
  ASSERT_EQ(ole32::WriteCompoundFile(fine, path), S_OK);
  StorageNode back;
  EXPECT_EQ(ole32::ReadCompoundFile(path, &back), S_OK);
  EXPECT_EQ(Describe(back), Describe(fine));
  EXPECT_EQ(ole32::ReadCompoundFile(dir_.File("none.msg"), &back), STG_E_FILENOTFOUND);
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
  // libgsf follows the nesting recursively: 50,000 levels need more than a thread's usual
  // 8 MB of stack. Past 128 levels the file is not taken as a message file.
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
