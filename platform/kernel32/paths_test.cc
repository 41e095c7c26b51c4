#include "platform/kernel32/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/win32_api.h"
#include "platform/common/utf.h"
#include "platform/testing/temp_dir.h"

namespace {

TEST(PathsTest, MapsDosPathsOntoThePosixTree) {
  testhost::TempDir dir;
  dir.Write("Budget.msg", "x");
  std::string dos = kernel32::DosPath(dir.Path());
  EXPECT_EQ(dos.compare(0, 3, "Z:\\"), 0);
  struct Case {
    std::string dos;
    std::string posix;
  };
  const Case cases[] = {
      {dos + "\\Budget.msg", dir.File("Budget.msg")},
      {dos + "\\BUDGET.MSG", dir.File("Budget.msg")},  // an existing name, matched as Windows does
      {dos + "\\budget.msg\\", dir.File("Budget.msg")},
      {dos + "\\New File.msg", dir.File("New File.msg")},  // to be made: as given
      {"Z:\\", "/"},
      {"z:\\tmp", "/tmp"},
      {"a\\b.msg", "a/b.msg"},
      {"\\tmp\\x", "/tmp/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos);
    std::string posix;
    ASSERT_TRUE(kernel32::PosixPath(c.dos, &posix));
    EXPECT_EQ(posix, c.posix);
  }
  EXPECT_EQ(kernel32::DosPath("/tmp/out"), "Z:\\tmp\\out");
  EXPECT_EQ(kernel32::DosPath("out/a.msg"), "out\\a.msg");
}

TEST(PathsTest, NamesMadeLaterByAnyoneAreFoundInAnyCase) {
  testhost::TempDir dir;
  for (int i = 0; i < 2000; ++i)
    dir.Write("m" + std::to_string(i) + ".msg", "");
  std::string dos = kernel32::DosPath(dir.Path());
  std::string posix;
  ASSERT_TRUE(kernel32::PosixPath(dos + "\\Budget.MSG", &posix));
  EXPECT_EQ(posix, dir.File("Budget.MSG"));  // nothing of that name yet
  dir.Write("budget.msg", "made by another program");
  ASSERT_TRUE(kernel32::PosixPath(dos + "\\Budget.MSG", &posix));
  EXPECT_EQ(posix, dir.File("budget.msg"));
  ASSERT_TRUE(kernel32::PosixPath(dos + "\\M1999.MSG", &posix));
  EXPECT_EQ(posix, dir.File("m1999.msg"));
}

TEST(PathsTest, RefusesWhatWindowsRefuses) {
  std::string posix = "untouched";
  for (const char* bad : {"Z:\\tmp\\a?b.msg", "Z:\\tmp\\a<b", "Z:\\tmp\\a|b", "Z:\\tmp\\a\"b",
                          "Z:\\tmp\\a*b", "Z:\\tmp\\con", "Z:\\tmp\\NUL.msg", "Z:\\tmp\\COM1.txt",
                          "C:\\Windows", "Z:relative", "Z:\\tmp\\a:stream"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kernel32::PosixPath(std::string(bad), &posix));
  }
  EXPECT_EQ(posix, "untouched");
  EXPECT_TRUE(kernel32::ValidWindowsName(".msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("Re Budget 20  final.msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("console.msg"));
}

// DeleteFileW deletes the file a UTF-16 DOS path names, matched as Windows matches names, and
// nothing else.
TEST(PathsTest, DeleteFileWDeletesOnlyAFile) {
  testhost::TempDir dir;
  dir.Write("Budget \xC3\xA9t\xC3\xA9.msg", "x");
  ASSERT_EQ(::mkdir(dir.File("folder.msg").c_str(), 0755), 0);
  std::string dos = kernel32::DosPath(dir.Path());
  auto remove = [&dos](const std::string& name) {
    return DeleteFileW(utf::Utf8ToUtf16(dos + "\\" + name).c_str());
  };
  EXPECT_EQ(remove("folder.msg"), FALSE);
  EXPECT_EQ(remove("missing.msg"), FALSE);
  EXPECT_EQ(remove("a?b.msg"), FALSE);
  EXPECT_EQ(DeleteFileW(nullptr), FALSE);
  EXPECT_EQ(remove("BUDGET \xC3\x89T\xC3\x89.MSG"), TRUE);
  EXPECT_EQ(::access(dir.File("Budget \xC3\xA9t\xC3\xA9.msg").c_str(), F_OK), -1);
  EXPECT_EQ(::access(dir.File("folder.msg").c_str(), F_OK), 0);
  EXPECT_EQ(remove("Budget \xC3\xA9t\xC3\xA9.msg"), FALSE);  // already gone
}

}  // namespace
