// Writing compound files: trees of every size and script read back and open in an
// independent reader (Python's olefile), every storage's elements form a red-black tree in
// the format's name order, and names a file cannot hold are refused.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/ole32/compound_file_test_util.h"
#include "platform/testing/directory_check.h"

namespace {

using namespace cfbtest;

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
// searching that tree, and walk it recursively. A small file and one whose allocation table
// is longer than the header can list are both checked.
TEST_F(CompoundFileTest, EveryStorageIsARedBlackTreeInNameOrder) {
  const std::u16string letters[] = {u"x",      u"Y",      u"\u00E9", u"\u00C9t\u00E9",
                                    u"\u0416", u"\u03C9", u"\u03A3", u"\U0001D11E",
                                    u"_"};
  std::map<std::string, std::set<std::string>> written;  // path: what a reader should see
  for (bool large : {false, true}) {
    SCOPED_TRACE(large ? "over 7 MB" : "small");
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

}  // namespace
