#include "platform/kernel32/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/file_streams.h"
#include "host/win32_api.h"
#include "platform/common/utf.h"
#include "platform/kernel32/kernel32_state.h"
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
  // Beyond ASCII, as Windows upper-cases names: Latin Extended-A, final sigma, Cyrillic.
  dir.Write("Łódź ς жёлтый.msg", "");
  ASSERT_TRUE(kernel32::PosixPath(dos + "\\łÓDŹ Σ ЖЁЛТЫЙ.MSG", &posix));
  EXPECT_EQ(posix, dir.File("Łódź ς жёлтый.msg"));
}

TEST(PathsTest, RefusesWhatWindowsRefuses) {
  std::string posix = "untouched";
  for (const char* bad :
       {"Z:\\tmp\\a?b.msg", "Z:\\tmp\\a<b", "Z:\\tmp\\a|b", "Z:\\tmp\\a\"b", "Z:\\tmp\\a*b",
        "Z:\\tmp\\con", "Z:\\tmp\\NUL.msg", "Z:\\tmp\\COM1.txt", "Z:\\tmp\\lpt\xC2\xB2.msg",
        "Z:\\tmp\\aux .msg", "C:\\Windows", "Z:relative", "Z:\\tmp\\a:stream"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(kernel32::PosixPath(std::string(bad), &posix));
  }
  EXPECT_EQ(posix, "untouched");
  EXPECT_TRUE(kernel32::ValidWindowsName(".msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("Re Budget 20  final.msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("console.msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("CON_.msg"));
  EXPECT_TRUE(kernel32::ValidWindowsName("com1txt.msg"));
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

// What a stream that ZarvoOpenFileA opens for reading on the DOS path reads, as the exporter
// probes and the importer reads back: "(none)" when none opens, "(unreadable)" when the read
// fails.
std::string ReadThrough(const std::string& dos) {
  FILE* stream = ZarvoOpenFileA(dos.c_str(), "rb");
  if (stream == nullptr)
    return "(none)";
  std::string content;
  char buffer[64];
  while (size_t n = std::fread(buffer, 1, sizeof(buffer), stream))
    content.append(buffer, n);
  if (std::ferror(stream))
    content = "(unreadable)";
  std::fclose(stream);
  return content;
}

// Lets the coarse clock tick (its resolution is 4 ms or less), so that the stand-in checks the
// folder again, and gives `folder` a modification time of its own, as a change by another
// program a while ago leaves it.
void LaterChange(const std::string& folder, long seconds) {
  ::usleep(10000);
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// The exporter's probes for a free name, after this process's own creates: the folder's listing
// is never read again, nor its DOS path resolved component by component again, and a file
// this process made opens on a stream that reads it.
TEST(PathsTest, ProbesAfterOwnCreatesNeitherReadTheFolderNorResolveItAgain) {
  testhost::TempDir dir;
  for (int i = 0; i < 2000; ++i)
    dir.Write("Other " + std::to_string(i) + ".msg", "");
  std::string dos = kernel32::DosPath(dir.Path()) + "\\";
  // From an empty cache, whatever earlier tests left in it.
  kernel32::ResetModuleState();
  EXPECT_EQ(kernel32::PathCacheCountsNow().listingReads, 0);
  ASSERT_EQ(ReadThrough(dos + "Status.msg"), "(none)");
  kernel32::PathCacheCounts before = kernel32::PathCacheCountsNow();
  EXPECT_GT(before.listingReads, 0);  // the counts see the cache's work
  for (int i = 0; i < 1000; ++i) {
    std::string digits = std::to_string(i);
    std::string name = dos + "Status_" + digits + ".msg";
    ASSERT_EQ(ReadThrough(name), "(none)");
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, digits.data(), static_cast<DWORD>(digits.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(ReadThrough(dos + "STATUS_" + digits + ".MSG"), digits);
  }
  ASSERT_TRUE(DeleteFileA((dos + "status_7.msg").c_str()));
  EXPECT_EQ(ReadThrough(dos + "Status_7.msg"), "(none)");
  // Names made and removed again, as the writer's temporary files are, more of them than
  // the names that stay: the names that stay are still found, the others are gone.
  std::string temporary = dos + std::string(180, 't');
  for (int i = 0; i < 1000; ++i) {
    std::string name = temporary + std::to_string(i) + ".tmp";
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_TRUE(DeleteFileA(name.c_str()));
  }
  for (int i : {0, 6, 8, 500, 999})
    EXPECT_EQ(ReadThrough(dos + "status_" + std::to_string(i) + ".MSG"), std::to_string(i));
  EXPECT_EQ(ReadThrough(dos + "Status_7.msg"), "(none)");
  EXPECT_EQ(ReadThrough(temporary + "3.tmp"), "(none)");
  kernel32::PathCacheCounts after = kernel32::PathCacheCountsNow();
  EXPECT_EQ(after.listingReads, before.listingReads);
  EXPECT_EQ(after.folderResolutions, before.folderResolutions);
}

// What other programs do behind the cache's back is seen once the clock ticked: a name made or
// removed by plain POSIX calls, and a folder on the way renamed.
TEST(PathsTest, ChangesByOthersAreSeen) {
  testhost::TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("Mail").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("Mail/Out").c_str(), 0755), 0);
  std::string folder = dir.File("Mail/Out");
  dir.Write("Mail/Out/kept.msg", "kept");
  std::string dos = kernel32::DosPath(dir.Path()) + "\\mail\\out\\";
  ASSERT_EQ(ReadThrough(dos + "Made.msg"), "(none)");

  dir.Write("Mail/Out/made.msg", "made");
  LaterChange(folder, 1000);
  EXPECT_EQ(ReadThrough(dos + "Made.msg"), "made");
  std::string posix;
  ASSERT_TRUE(kernel32::PosixPath(dos + "MADE.MSG", &posix));
  EXPECT_EQ(posix, dir.File("Mail/Out/made.msg"));
  ASSERT_EQ(::unlink(dir.File("Mail/Out/made.msg").c_str()), 0);
  LaterChange(folder, 2000);
  EXPECT_EQ(ReadThrough(dos + "Made.msg"), "(none)");

  // Removed with the folder's time set back to the listing's: the open of the listed name
  // finds nothing, and the folder is read again.
  ASSERT_EQ(::unlink(dir.File("Mail/Out/kept.msg").c_str()), 0);
  LaterChange(folder, 2000);
  EXPECT_EQ(ReadThrough(dos + "Kept.msg"), "(none)");
  ASSERT_TRUE(kernel32::PosixPath(dos + "Kept.msg", &posix));
  EXPECT_EQ(posix, dir.File("Mail/Out/Kept.msg"));

  // The folders on the way renamed, and others made under their names in another case: a
  // listed name and a missing one are looked up in the new folder.
  dir.Write("Mail/Out/listed.msg", "old");
  LaterChange(folder, 3000);
  ASSERT_EQ(ReadThrough(dos + "Listed.msg"), "old");
  ASSERT_EQ(::rename(dir.File("Mail").c_str(), dir.File("Old").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.File("MAIL").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File("MAIL/out").c_str(), 0755), 0);
  dir.Write("MAIL/out/listed.msg", "new");
  LaterChange(dir.File("MAIL/out"), 4000);
  EXPECT_EQ(ReadThrough(dos + "Listed.msg"), "new");
  ASSERT_TRUE(kernel32::PosixPath(dos + "New.msg", &posix));
  EXPECT_EQ(posix, dir.File("MAIL/out/New.msg"));
  EXPECT_EQ(ReadThrough(kernel32::DosPath(dir.Path()) + "\\mail"), "(none)");  // a folder

  // A run of probes ends at a name not there: the folder replaced at once after that is
  // looked at again, however soon.
  ASSERT_EQ(ReadThrough(dos + "Listed.msg"), "new");
  ASSERT_EQ(ReadThrough(dos + "Free.msg"), "(none)");
  std::filesystem::remove_all(dir.File("MAIL/out"));
  ASSERT_EQ(::mkdir(dir.File("MAIL/out").c_str(), 0755), 0);
  EXPECT_EQ(ReadThrough(dos + "Listed.msg"), "(none)");
}

}  // namespace
