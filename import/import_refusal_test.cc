// What the importer refuses as no message file: text, empty and cut files, compound files
// that hold no message, a file another process holds, a FIFO or a device. Each is reported
// once and nothing is stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/import_test_util.h"
#include "platform/testing/bounded_run.h"

namespace importtest {
namespace {

// --- Files that are not message files -------------------------------------------------------

TEST_F(ImportTest, AFileThatIsNoMessageFileIsReportedAndNothingIsStored) {
  // A compound file holding one stream of its own, and nothing of a message.
  std::string unrelated = dir_.File("unrelated.msg");
  {
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(WidePath(unrelated).c_str(), 0x11002, 0, storage.put()), S_OK);
    com::ComPtr<IStream> stream;
    ASSERT_EQ(
        storage->CreateStream(u"Notes", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.put()),
        S_OK);
    ULONG written = 0;
    stream->Write("not a message", 13, &written);
    stream.reset();
    ASSERT_EQ(storage->Commit(STGC_OVERWRITE), S_OK);
  }

  // A compound file with nothing in it, as an export that was interrupted leaves it.
  std::string emptyCompound = dir_.File("interrupted.msg");
  {
    com::ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfile(WidePath(emptyCompound).c_str(), 0x11002, 0, storage.put()), S_OK);
  }

  struct Case {
    std::string path;
    const char* message;
  };
  std::vector<Case> cases = {
      {dir_.Write("text.msg", "From: ada@example.org\r\n\r\nplain text\r\n"),
       "Failed to open the MSG file"},
      {dir_.Write("empty.msg", ""), "Failed to open the MSG file"},
      {dir_.File("missing.msg"), "Failed to open the MSG file"},
      {dir_.File(""), "Failed to open the MSG file"},  // a folder
      {unrelated, "Failed to open the MSG file on IMessage"},
      {emptyCompound, "Failed to open the MSG file on IMessage"},
  };
  // Message files cut short, as a copy that stopped leaves them: one written here, and one
  // from another writer, which puts its directory near the start of the file.
  std::string other =
      ZARVO_SHARED_DIR "/corpus/msg/email-outlook-message-perl/plain_jpeg_attached.msg";
  bool haveOther = std::filesystem::is_regular_file(other);
  for (const std::string& whole : haveOther ? Lines{figures_, other} : Lines{figures_}) {
    std::string content = testhost::ReadWholeFile(whole);
    ASSERT_GT(content.size(), 8192u);
    std::string name = std::filesystem::path(whole).stem().string();
    for (size_t size : {size_t{512}, size_t{2560}, size_t{4096}, content.size() / 2}) {
      cases.push_back(
          {dir_.Write(name + " cut to " + std::to_string(size) + ".msg", content.substr(0, size)),
           "Failed to open the MSG file"});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Import(c.path), 0);
    EXPECT_EQ(messages_, Lines{c.message});
    ExpectNothingHeld();
    EXPECT_EQ(fault::CallCount("GetTempPathA"), 0);
    EXPECT_EQ(fault::CallCount("NotesCreateNote"), 0);
    EXPECT_EQ(Documents(), std::vector<NOTEID>{});
  }
  EXPECT_TRUE(OpensExclusively(unrelated));
  if (!haveOther)
    GTEST_SKIP() << other << " is absent: a message file of another writer was not cut";
}

// The importer opens the file for itself alone: another holder keeps it out.
TEST_F(ImportTest, AMessageFileAnotherProcessHoldsIsNotOpened) {
  int fd = ::open(figures_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Import(figures_), 0);
  EXPECT_EQ(messages_, Lines{"Failed to open the MSG file"});
  ExpectNothingHeld();
  EXPECT_EQ(Documents(), std::vector<NOTEID>{});
  ::close(fd);

  // Once the other holder has let go, the same file imports.
  EXPECT_EQ(Import(figures_), 0);
  EXPECT_EQ(messages_, Lines{});
  EXPECT_EQ(Documents(inbox_).size(), 1u);
}

// The importer opens the path it is given itself: a FIFO that no one writes, or a device
// without end, is refused as no message file at once, never waited on or read forever.
TEST_F(ImportTest, AFifoOrADeviceIsNoMessageFileAndIsNeverWaitedOn) {
  std::string fifo = dir_.File("fifo.msg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    std::string shown;
    ASSERT_TRUE(testhost::RunWithin(
        30,
        [&] {
          Import(path);
          std::string joined;
          for (const std::string& message : messages_)
            joined += message + "|";
          return joined + std::to_string(Documents().size());
        },
        &shown))
        << "the import did not return";
    EXPECT_EQ(shown, "Failed to open the MSG file|0");
  }
}

}  // namespace
}  // namespace importtest
