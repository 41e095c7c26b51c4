#include "platform/kernel32/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "host/file_streams.h"
#include "host/win32_api.h"
#include "platform/common/utf.h"
#include "platform/kernel32/path_cache.h"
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

// Whether ZarvoOpenFileA opens a stream for reading on the DOS path, as the exporter probes.
bool Opens(const std::string& dos) {
  FILE* stream = ZarvoOpenFileA(dos.c_str(), "r");
  if (stream != nullptr)
    std::fclose(stream);
  return stream != nullptr;
}

// Gives `folder` a modification time of its own, as a change by another program in a later
// clock tick would.
void Touch(const std::string& folder, long seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// The exporter's probe for a free name: after this process's own creates, a missing name is
// answered from the folder's listing as kept, never read again, and the folder's DOS path is
// not resolved component by component again.
TEST(PathsTest, ProbesOfMissingNamesNeitherReadTheFolderNorResolveItAgain) {
  testhost::TempDir dir;
  for (int i = 0; i < 2000; ++i)
    dir.Write("Other " + std::to_string(i) + ".msg", "");
  std::string dos = kernel32::DosPath(dir.Path()) + "\\";
  ASSERT_FALSE(Opens(dos + "Status.msg"));
  kernel32::PathCacheCounts before = kernel32::PathCacheCountsNow();
  for (int i = 0; i < 1000; ++i) {
    std::string name = dos + "Status_" + std::to_string(i) + ".msg";
    ASSERT_FALSE(Opens(name));
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(Opens(dos + "STATUS_" + std::to_string(i) + ".MSG"));
  }
  kernel32::PathCacheCounts after = kernel32::PathCacheCountsNow();
  EXPECT_EQ(after.listingReads, before.listingReads);
  EXPECT_EQ(after.folderResolutions, before.folderResolutions);
  ASSERT_TRUE(DeleteFileA((dos + "status_7.msg").c_str()));
  EXPECT_FALSE(Opens(dos + "Status_7.msg"));
  EXPECT_EQ(kernel32::PathCacheCountsNow().listingReads, before.listingReads);
}

// What other programs do behind the cache's back is seen: a name made or removed by plain POSIX
// calls (the folder's modification time then changes), and a folder on the way renamed.
TEST(PathsTest, ChangesByOthersAreSeen) {
  testhost::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("Mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("Mail/Out").c_str(), 0755), 0);
  std::string folder = dir.File("Mail/Out");
  dir.Write("Mail/Out/kept.msg", "x");
  std::string dos = kernel32::DosPath(dir.Path()) + "\\mail\\out\\";
  ASSERT_TRUE(Opens(dos + "Kept.msg"));
  ASSERT_FALSE(Opens(dos + "Made.msg"));

  dir.Write("Mail/Out/made.msg", "made by another program");
  Touch(folder, 1000);
  EXPECT_TRUE(Opens(dos + "Made.msg"));
  std::string posix;
  ASSERT_TRUE(kernel32::PosixPath(dos + "MADE.MSG", &posix));
  EXPECT_EQ(posix, dir.File("Mail/Out/made.msg"));

  // Removed: once with the folder's time changed, once in the same tick (the open of the
  // listed name finds nothing and the listing is read again).
  ASSERT_EQ(::unlink(dir.File("Mail/Out/made.msg").c_str()), 0);
  Touch(folder, 2000);
  EXPECT_FALSE(Opens(dos + "Made.msg"));
  ASSERT_EQ(::unlink(dir.File("Mail/Out/kept.msg").c_str()), 0);
  Touch(folder, 2000);
  EXPECT_FALSE(Opens(dos + "Kept.msg"));
  ASSERT_TRUE(kernel32::PosixPath(dos + "Kept.msg", &posix));
  EXPECT_EQ(posix, dir.File("Mail/Out/Kept.msg"));

  // The folder on the way renamed and another made under the old name in another case: a
  // missing name, then a name listed in the old folder, are looked up in the new one.
  auto replaceMail = [&dir](const std::string& moved, const std::string& made) {
    ASSERT_EQ(::rename(dir.File(moved).c_str(), dir.File(moved + ".old").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File(made).c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File(made + "/out").c_str(), 0755), 0);
    dir.Write(made + "/out/listed.msg", "x");
  };
  replaceMail("Mail", "MAIL");
  ASSERT_TRUE(kernel32::PosixPath(dos + "New.msg", &posix));
  EXPECT_EQ(posix, dir.File("MAIL/out/New.msg"));
  ASSERT_TRUE(Opens(dos + "Listed.msg"));
  replaceMail("MAIL", "mail");
  EXPECT_TRUE(Opens(dos + "Listed.msg"));
  ASSERT_TRUE(kernel32::PosixPath(dos + "Listed.msg", &posix));
  EXPECT_EQ(posix, dir.File("mail/out/listed.msg"));
  EXPECT_FALSE(Opens(kernel32::DosPath(dir.Path()) + "\\mail"));  // no stream on a folder
}

}  // namespace
