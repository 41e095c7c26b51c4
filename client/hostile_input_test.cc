// Input that no run may choke on, through the client: subjects that Windows would never take
// as file names, subjects and senders that carry terminal control sequences, and paths that
// are no regular file (a FIFO, /dev/zero). Each is exported, shown or refused, never hung on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/bounded_run.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunResult;
using client::RunZarvo;

// Whether `text` holds a byte that a terminal obeys rather than shows: ESC, BEL, any other
// C0 control but the line feed and the tab, DEL, or a C1 control (CSI, OSC, ...) in UTF-8.
bool HoldsControls(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
      return true;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("mail.db");
    ASSERT_EQ(RunZarvo({"new", db_}).exitStatus, 0);
  }

  // Adds a message with `subject` and `from`; its note ID.
  std::string AddMessage(const std::string& subject,
                         const std::string& from = "Ada <ada@example.org>") {
    std::string file = dir_.Write(
        "message" + std::to_string(++added_) + ".eml",
        "From: " + from + "\r\nTo: bob@example.org\r\nSubject: " + subject + "\r\n\r\nBody.\r\n");
    RunResult r = RunZarvo({"add", db_, file});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return Lines(r.out).empty() ? "" : Lines(r.out)[0];
  }

  testhost::TempDir dir_;
  std::string db_;
  int added_ = 0;
};

// Device names and short subjects of characters Windows refuses used to fail every export.
// Now each is exported under a name Windows takes, and the file opens.
TEST_F(HostileInputTest, SubjectsThatWindowsRefusesAsNamesExportAndTheFilesOpen) {
  const std::vector<std::pair<std::string, std::string>> subjects = {
      {"CON", "CON_.msg"}, {"nul", "nul_.msg"}, {"com1.txt", "com1txt.msg"}, {"?", ".msg"},
      {"Hi?", "Hi.msg"},   {"a*", "a.msg"},     {"A|B", "AB.msg"},
  };
  for (const auto& subject : subjects)
    AddMessage(subject.first);
  std::string out = dir_.File("out");
  RunResult exported = RunZarvo({"export", db_, "--to", out});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_TRUE(Contains(exported.err, "Number of Messages Exported: 7")) << exported.err;
  EXPECT_TRUE(Contains(exported.err, "exported 7, skipped 0, failed 0")) << exported.err;
  for (const auto& subject : subjects) {
    SCOPED_TRACE(subject.first);
    ole32::StorageNode root;
    EXPECT_EQ(ole32::ReadCompoundFile(out + "/" + subject.second, &root), S_OK);
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    files += entry.path().extension() == ".msg" || entry.path().filename() == ".msg" ? 1 : 0;
  EXPECT_EQ(files, subjects.size());
}

// Control sequences in a subject and a sender reach no terminal: list, show, log and the
// export's lines show them escaped, and the stored message keeps them as they came.
TEST_F(HostileInputTest, ControlCharactersArePrintedEscapedAndStoredAsTheyCame) {
  // Encoded words carry what a header line may not: ESC, BEL, a tab, and CSI as UTF-8.
  const std::string subject = "=?utf-8?q?=1B[2J=1B]0;owned=07Budget=09Q4_=C2=9B31m_=7F?=";
  const std::string from = "=?utf-8?q?Eve=1B[5m?= <eve@example.org>";
  std::string id = AddMessage(subject, from);
  ASSERT_FALSE(id.empty());

  RunResult list = RunZarvo({"list", db_});
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_EQ(Lines(list.out),
            std::vector<std::string>{id + "\tMemo\t\\x1b[2J\\x1b]0;owned\\x07Budget\\x09Q4 "
                                          "\\xc2\\x9b31m \\x7f"});

  RunResult show = RunZarvo({"show", db_, id});
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_FALSE(HoldsControls(show.out)) << show.out;
  EXPECT_TRUE(Contains(show.out, "\\x1b[2J\\x1b]0;owned\\x07Budget")) << show.out;
  EXPECT_TRUE(Contains(show.out, "Eve\\x1b[5m")) << show.out;

  RunResult exported = RunZarvo({"export", db_, "--to", dir_.File("out")});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_FALSE(HoldsControls(exported.err)) << exported.err;
  // The file name keeps the CSI, which Windows allows: the line that names it shows it escaped.
  EXPECT_TRUE(Contains(exported.err, "\\xc2\\x9b31m")) << exported.err;
  RunResult log = RunZarvo({"log", db_});
  EXPECT_EQ(log.exitStatus, 0) << log.err;
  EXPECT_FALSE(HoldsControls(log.out)) << log.out;
  EXPECT_TRUE(Contains(log.out, "\\xc2\\x9b31m")) << log.out;

  // Into a pipe, the MIME text is the stored data, byte for byte; on a terminal it is shown
  // escaped, its line breaks kept.
  RunResult mime = RunZarvo({"show", db_, id, "--mime"});
  EXPECT_EQ(mime.exitStatus, 0) << mime.err;
  EXPECT_TRUE(Contains(mime.out, "Subject: " + subject + "\r\n")) << mime.out;
  std::string stored = mime.out;
  RunResult onTerminal = client::RunZarvoOnTerminal({"show", db_, id, "--mime"}, 80,
                                                    [](int, int, const std::string&) {});
  EXPECT_EQ(onTerminal.exitStatus, 0);
  std::string shown = onTerminal.err;
  EXPECT_TRUE(Contains(shown, "Subject: " + subject)) << shown;
  // The terminal turns each line feed into CR LF; nothing else of the kind is there.
  std::string withoutLineEnds;
  for (char c : shown) {
    if (c != '\r')
      withoutLineEnds.push_back(c);
  }
  EXPECT_FALSE(HoldsControls(withoutLineEnds)) << shown;
  // Nothing that was shown changed the stored message.
  EXPECT_EQ(RunZarvo({"show", db_, id, "--mime"}).out, stored);
}

// A body of raw control bytes reaches the terminal escaped too, through show --mime.
TEST_F(HostileInputTest, RawControlBytesInABodyAreEscapedOnATerminalOnly) {
  std::string file = dir_.Write("raw.eml",
                                "Subject: Raw\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n\x1b]0;owned\x07 and "
                                "\x1b[2J\r\n");
  RunResult added = RunZarvo({"add", db_, file});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string id = Lines(added.out).at(0);
  RunResult piped = RunZarvo({"show", db_, id, "--mime"});
  EXPECT_TRUE(Contains(piped.out, "\x1b]0;owned\x07 and \x1b[2J\r\n")) << piped.out;
  RunResult onTerminal = client::RunZarvoOnTerminal({"show", db_, id, "--mime"}, 80,
                                                    [](int, int, const std::string&) {});
  EXPECT_TRUE(Contains(onTerminal.err, "\\x1b]0;owned\\x07 and \\x1b[2J")) << onTerminal.err;
  EXPECT_FALSE(Contains(onTerminal.err, "\x1b")) << onTerminal.err;
}

// add, add --mbox and import read regular files only: a FIFO and /dev/zero are refused at
// once, saying what they are, with exit status 1 and nothing stored. Each run is bounded: a
// zarvo that waits on the FIFO or reads /dev/zero forever fails the test instead of hanging.
TEST_F(HostileInputTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  std::string fifo = dir_.File("fifo.msg");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"add", db_, "/dev/zero"}, "/dev/zero: is a character device, not a file"},
      {{"add", db_, fifo}, fifo + ": is a FIFO (named pipe), not a file"},
      {{"add", db_, "--mbox", fifo}, fifo + ": is a FIFO (named pipe), not a file"},
      {{"add", db_, "--mbox", "/dev/zero"}, "/dev/zero: is a character device, not a file"},
      {{"import", db_, fifo}, fifo + ": not imported: a FIFO (named pipe), not a file"},
      {{"import", db_, "/dev/zero"}, "/dev/zero: not imported: a character device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string outcome;
    ASSERT_TRUE(testhost::RunWithin(
        30,
        [&] {
          RunResult r = RunZarvo(c.args);
          return std::to_string(r.exitStatus) + "|" + r.err;
        },
        &outcome))
        << "zarvo did not return";
    EXPECT_EQ(outcome.substr(0, 2), "1|") << outcome;
    EXPECT_TRUE(Contains(outcome, "zarvo: " + c.said)) << outcome;
    EXPECT_EQ(RunZarvo({"list", db_}).out, "");
  }
}

}  // namespace
