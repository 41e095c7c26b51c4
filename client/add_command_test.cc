// zarvo add: a large mbox stored message by message in bounded memory, odd and cut-off
// mboxes, the progress it shows on a terminal and the interrupt that stops it, and
// --create-folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "client/progress.h"
#include "client/run_zarvo.h"
#include "platform/testing/bounded_run.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunResult;
using client::RunZarvo;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;  // the memory of an instrumented build says nothing (its
                                  // allocator keeps what is freed for a while)
#else
constexpr bool Sanitized = false;
#endif

// One received message of an mbox, "Message N", its body `bodyBytes` of lines of one letter
// with a quoted "From " line among them.
std::string MboxMessage(int n, size_t bodyBytes) {
  std::string text =
      "From sender@example.org Tue Dec  1 09:15:00 2026\nFrom: sender@example.org\n"
      "To: x@example.org\nSubject: Message " +
      std::to_string(n) + "\n\n>From the archive\n";
  std::string line(63, static_cast<char>('a' + n % 26));
  line += '\n';
  for (size_t written = 0; written < bodyBytes; written += line.size())
    text += line;
  return text + "\n";
}

// Writes an mbox of `messages` messages of `bodyBytes` each to `path` a message at a time, so
// that the test holds none of it when it starts zarvo (a child's peak memory counts what it
// shares of its parent's). Returns its size.
size_t WriteMbox(const std::string& path, int messages, size_t bodyBytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return 0;
  size_t size = 0;
  for (int n = 1; n <= messages; ++n) {
    std::string message = MboxMessage(n, bodyBytes);
    size += std::fwrite(message.data(), 1, message.size(), file);
  }
  std::fclose(file);
  return size;
}

class AddCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("mail.db");
    ASSERT_EQ(RunZarvo({"new", db_}).exitStatus, 0);
  }
  // The subjects of the documents in `folder`, in the order they were stored.
  std::vector<std::string> Subjects(const std::string& folder = "Inbox") {
    std::vector<std::string> subjects;
    for (const std::string& line : Lines(RunZarvo({"list", db_, "--folder", folder}).out))
      subjects.push_back(line.substr(line.rfind('\t') + 1));
    return subjects;
  }
  testhost::TempDir dir_;
  std::string db_;
};

// An mbox of 150 MB is stored whole, every message in order, while zarvo's peak memory stays
// under 100 MB: it reads one message at a time, whatever the mbox's size.
TEST_F(AddCommandTest, ALargeMboxIsStoredMessageByMessageInBoundedMemory) {
  constexpr int Messages = 1550;
  std::string mbox = dir_.File("large.mbox");
  size_t size = WriteMbox(mbox, Messages, 100 << 10);
  ASSERT_GE(size, size_t{150} << 20);
  RunResult added = RunZarvo({"add", db_, "--mbox", mbox});
  std::printf("%zu MB mbox of %d messages added in %.1f s (%.1f s processor), peak %ld MB\n",
              size >> 20, Messages, added.seconds, added.cpuSeconds, added.peakKb >> 10);
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_EQ(added.err, "") << "no progress off a terminal";
  EXPECT_EQ(Lines(added.out).size(), static_cast<size_t>(Messages));
  std::vector<std::string> subjects = Subjects();
  ASSERT_EQ(subjects.size(), static_cast<size_t>(Messages));
  EXPECT_EQ(subjects.front(), "Message 1");
  EXPECT_EQ(subjects.back(), "Message " + std::to_string(Messages));
  // The last message whole: its quoted line unquoted, the empty line after it dropped.
  RunResult last = RunZarvo({"show", db_, Lines(added.out).back(), "--mime"});
  std::string line = std::string(63, 'a' + Messages % 26) + "\r\n";
  EXPECT_EQ(last.out.substr(0, 88 + line.size()),
            "From: sender@example.org\r\nTo: x@example.org\r\nSubject: Message 1550\r\n\r\n"
            "From the archive\r\n" +
                line);
  EXPECT_EQ(last.out.size(), 88 + line.size() * ((100 << 10) / 64));
  EXPECT_EQ(last.out.substr(last.out.size() - line.size() - 1), "\n" + line);
  if (!Sanitized) {
    EXPECT_LT(added.peakKb, 100 << 10);
  }
}

// What is odd in an mbox is said where it is, and the messages around it are stored: an empty
// message, one that is no RFC 822 text, one with a header past 6 MB, and a file that ends
// after a separator line (cut off while it was written).
TEST_F(AddCommandTest, AnOddOrCutOffMboxStoresEveryMessageThatIsWhole) {
  std::string mbox = dir_.Write("odd.mbox",
                                "From a\nSubject: first\n\nbody\n\n"
                                "From b\n\n\n"
                                "From c\nnot a header line\n\n"
                                "From d\nX-Big: " +
                                    std::string(6 << 20, 'h') +
                                    "\nSubject: too large\n\nbody\n\n"
                                    "From e\nSubject: last whole\n\nbody\n\n"
                                    "From f");
  RunResult added = RunZarvo({"add", db_, "--mbox", mbox});
  EXPECT_EQ(added.exitStatus, 1);
  for (const std::string& said :
       {mbox + " message 2 is empty", mbox + " message 3: not an RFC 822 message",
        mbox + " message 4: not stored: its header is over 6 MB",
        mbox + " message 6 is missing: the file ends after its separator line"}) {
    EXPECT_TRUE(Contains(added.err, said)) << said << "\n" << added.err;
  }
  EXPECT_EQ(Lines(added.err).size(), 4u) << added.err;
  EXPECT_EQ(Lines(added.out).size(), 2u);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"first", "last whole"}));
}

// On a terminal the bar shows the messages stored and the bytes read; an interrupt stops the
// run after the message under way, says how many were stored, and they stay. The interrupt
// comes as zarvo makes its 2000th write to the database file or its log, some 120 messages in.
TEST_F(AddCommandTest, ShowsProgressOnATerminalAndAnInterruptKeepsWhatWasStored) {
  if (!client::CanTrace())
    GTEST_SKIP() << "strace cannot trace processes here (not installed, or ptrace not permitted)";
  constexpr unsigned Messages = 2000;
  std::string mbox = dir_.File("mail.mbox");
  size_t size = WriteMbox(mbox, Messages, 2000);
  char total[32];
  std::snprintf(total, sizeof(total), " of %.1f MB  ", size / 1048576.0);
  RunResult added = client::RunZarvoOnTerminalSignalled({"pwrite64", 2000, SIGINT},
                                                        {"add", db_, "--mbox", mbox}, 100);
  ASSERT_TRUE(Contains(added.err, "zarvo: stopping after the one under way"))
      << added.err.substr(0, 2000);
  // Each note ID stands on a line of its own above the bar, the bar cleared before it.
  std::vector<std::string> lines = Lines(added.err);
  ASSERT_GT(lines.size(), 50u);
  for (size_t i = 0; i < 50; ++i) {
    std::string line = lines[i].substr(0, lines[i].size() - 1);  // without the terminal's \r
    std::string drawn = line.substr(line.rfind('\r') + 1);
    EXPECT_EQ(drawn.rfind("\x1b[K", 0), 0u) << line;
    EXPECT_EQ(drawn.find_first_not_of("0123456789", 3), std::string::npos) << line;
  }
  EXPECT_EQ(added.exitStatus, 130) << added.err.substr(added.err.size() - 500);
  EXPECT_TRUE(Contains(added.err, total)) << added.err.substr(0, 500);
  size_t at = added.err.find("zarvo: stopped after " + mbox + " message ");
  ASSERT_NE(at, std::string::npos) << added.err.substr(added.err.size() - 500);
  unsigned last = 0, stored = 0;
  ASSERT_EQ(
      std::sscanf(added.err.c_str() + at + 21 + mbox.size() + 9, "%u: %u messages", &last, &stored),
      2);
  EXPECT_EQ(stored, last);
  EXPECT_LT(stored, Messages);
  std::vector<std::string> subjects = Subjects();
  ASSERT_EQ(subjects.size(), stored);
  EXPECT_EQ(subjects.back(), "Message " + std::to_string(stored));
}

// The byte bar reads its figures in the unit of the total, the time left from the bytes to
// go, and fits the terminal as the count bar does.
TEST(AddProgressTest, TheByteBarSaysStoredAndReadOfTheTotal) {
  struct Case {
    size_t bytes, total;
    int columns;
    std::string line;
  };
  const Case cases[] = {
      {512 << 10, 1000 << 10, 80,
       "[###############...............] 40 stored  512.0 of 1000.0 KB"
       "  20/s  0:01 left"},
      {75 << 20, 150 << 20, 80,
       "[###############...............] 40 stored  75.0 of 150.0 MB  "
       "20/s  0:02 left"},
      {size_t{3} << 30, size_t{12} << 30, 70,
       "[######..................] 40 stored  3.0 of 12.0 GB  20/s  0:06 left"},
      {75 << 20, 150 << 20, 30, "40 stored  75.0 of 150.0 MB  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client::ByteProgressLine(c.bytes, c.total, 40, 2.0, c.columns), c.line);
  }
}

// --create-folder makes the folder named when it is missing, and takes the one there is;
// without it a missing folder is refused and nothing is stored or made.
TEST_F(AddCommandTest, CreateFolderMakesAMissingFolder) {
  std::string eml = dir_.Write("one.eml", "Subject: filed\n\nbody\n");
  std::string mbox = dir_.Write("two.mbox", MboxMessage(1, 100) + MboxMessage(2, 100));
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string said;
    std::string folders;  // `zarvo folders` after it, without the note IDs
  };
  const Case cases[] = {
      {{"add", db_, "--folder", "Projects", eml},
       2,
       "no folder named \"Projects\" (see: zarvo folders DB; --create-folder makes it)",
       "Inbox 0|Sent 0|Drafts 0|"},
      {{"add", db_, "--folder", "Projects", "--create-folder", eml},
       0,
       "",
       "Inbox 0|Sent 0|Drafts 0|Projects 1|"},
      {{"add", db_, "--folder", "projects", "--create-folder", "--mbox", mbox},
       0,
       "",
       "Inbox 0|Sent 0|Drafts 0|Projects 3|"},
      {{"add", db_, "--folder", "Projects\\2024", "--create-folder", "--mbox", mbox},
       0,
       "",
       "Inbox 0|Sent 0|Drafts 0|Projects 3|Projects\\2024 2|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3] + " " + c.args[4]);
    RunResult added = RunZarvo(c.args);
    EXPECT_EQ(added.exitStatus, c.exitStatus) << added.err;
    EXPECT_TRUE(c.said.empty() ? added.err.empty() : Contains(added.err, c.said)) << added.err;
    std::string folders;
    for (const std::string& line : Lines(RunZarvo({"folders", db_}).out)) {
      std::string rest = line.substr(line.find('\t') + 1);
      folders += rest.replace(rest.find('\t'), 1, " ") + "|";
    }
    EXPECT_EQ(folders, c.folders);
  }
}

}  // namespace
