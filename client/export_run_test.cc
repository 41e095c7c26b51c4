// Tests of export runs through the client as a whole: a run stopped by SIGINT between two
// notes, --resume after it, --quiet, a disk that fills up, and the progress bar on a
// terminal that is resized.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/export_records.h"
#include "client/progress.h"
#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Count;
using client::Lines;
using client::Names;
using client::RunZarvo;

// A database "mail.db" in `dir` holding `notes` received messages, each with a distinct
// subject and a body of about `bodyBytes`.
std::string MakeDatabase(const testhost::TempDir& dir, int notes, size_t bodyBytes) {
  std::string mbox = client::ReportsMbox(notes, bodyBytes);
  std::string db = dir.File("mail.db");
  EXPECT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, "--mbox", dir.Write("mail.mbox", mbox)});
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_EQ(Lines(added.out).size(), static_cast<size_t>(notes));
  return db;
}

// A Ctrl-C in the middle of an export stops it after the note under way: the filter still
// writes its count lines, the folder holds exactly the notes exported, whole, and nothing
// else; --resume then exports the rest and only the rest, and again exports nothing.
TEST(ExportRunTest, InterruptedExportStopsBetweenNotesAndResumeExportsTheRest) {
  constexpr int Notes = 120;
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, Notes, 2000);
  std::string out = dir.File("out");
  // The run waits in the file of its 50th note until the signal comes: the point does not
  // depend on how fast it goes.
  bool sent = false;
  client::RunResult stopped =
      client::RunZarvoStoppedAt("StgCreateDocfile#50", SIGINT, {"export", db, "--to", out}, &sent);
  ASSERT_TRUE(sent);
  EXPECT_EQ(stopped.exitStatus, 130) << stopped.err;
  size_t exported = Count(stopped.err, "Exported Message NoteID:");
  ASSERT_LT(exported, static_cast<size_t>(Notes)) << "the run ended before the signal came";
  EXPECT_EQ(exported, 50u) << "the note under way is the last one exported";
  std::string n = std::to_string(exported);
  for (const std::string& line :
       {"Number of Messages Processed: " + n, "Number of Messages Exported: " + n,
        "zarvo: exported " + n + ", skipped 0, failed 0;",
        "zarvo: stopped after " + n + " of " + std::to_string(Notes) + " notes"}) {
    EXPECT_TRUE(Contains(stopped.err, line)) << line << "\n" << stopped.err.substr(0, 2000);
  }
  std::set<std::string> names = Names(out);
  EXPECT_EQ(names.size(), exported);
  for (const std::string& name : names)
    EXPECT_EQ(name.substr(name.size() - 4), ".msg") << name;  // no temporary file

  // The database is whole: every note is there and it still takes new ones.
  EXPECT_EQ(Lines(RunZarvo({"list", db}).out).size(), static_cast<size_t>(Notes));

  client::RunResult resumed = RunZarvo({"export", db, "--to", out, "--resume"});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_TRUE(Contains(resumed.err, "--resume: " + n + " of " + std::to_string(Notes) +
                                        " selected notes are already exported"))
      << resumed.err.substr(0, 2000);
  names = Names(out);
  EXPECT_EQ(names.size(), static_cast<size_t>(Notes));
  for (int i = 0; i < Notes; ++i)
    EXPECT_EQ(names.count("Report " + std::to_string(i) + ".msg"), 1u) << i;

  // A removed file counts as not exported; a plain rerun makes numbered copies.
  std::filesystem::remove(out + "/Report 7.msg");
  client::RunResult again = RunZarvo({"export", db, "--to", out, "--resume", "--quiet"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(Contains(again.err, "Number of Messages Exported: 1")) << again.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/Report 7.msg"));
  std::vector<std::string> ids = Lines(RunZarvo({"list", db}).out);
  std::string first = ids[0].substr(0, ids[0].find('\t'));
  EXPECT_EQ(RunZarvo({"export", db, "--id", first, "--to", out}).exitStatus, 0);
  EXPECT_TRUE(std::filesystem::exists(out + "/Report 0_1.msg"));
}

// --quiet keeps the lines of notes that went well off the terminal, not out of the log; a
// note skipped for its form is no failure.
TEST(ExportRunTest, QuietExportShowsOnlyTheCountsAndTheLogKeepsEverything) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 3, 100);
  ASSERT_EQ(RunZarvo({"memo", db, "--subject", "Staff meeting", "--from", "a@example.org", "--to",
                      "b@example.org", "--form", "Appointment"})
                .exitStatus,
            0);
  client::RunResult quiet = RunZarvo({"export", db, "--to", dir.File("out"), "--quiet"});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err, "Exported Message")) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err, "Skip Non-Message")) << quiet.err;
  EXPECT_TRUE(Contains(quiet.err, "zarvo: exported 3, skipped 1, failed 0;")) << quiet.err;
  std::string log = RunZarvo({"log", db}).out;
  EXPECT_EQ(Count(log, "Exported Message NoteID:"), 3u);
  EXPECT_EQ(Count(log, "Skip Non-Message NoteID:"), 1u);
}

// A folder on a device that fills up: the notes that did not fit fail, the run says how many
// and that the disk is full, and leaves no part of their files behind.
TEST(ExportRunTest, AFullDiskFailsTheNotesThatDoNotFitAndSaysSo) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 60, 8000);
  std::string out = dir.File("small");
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  if (::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  client::RunResult full = RunZarvo({"export", db, "--to", out, "--quiet"});
  std::set<std::string> names = Names(out);
  ::umount2(out.c_str(), MNT_DETACH);
  EXPECT_EQ(full.exitStatus, 1) << full.err;
  size_t failed = Count(full.err, "Failed to create MSG file");
  EXPECT_GT(failed, 0u) << full.err;
  EXPECT_TRUE(Contains(full.err, "zarvo: exported " + std::to_string(60 - failed) +
                                     ", skipped 0, failed " + std::to_string(failed) + ";"))
      << full.err;
  EXPECT_TRUE(Contains(full.err, "zarvo: likely cause: no space left on the device holding " + out))
      << full.err;
  EXPECT_EQ(names.size(), 60 - failed);
  for (const std::string& name : names)
    EXPECT_EQ(name.substr(name.size() - 4), ".msg") << name;
}

// The records --resume reads: per folder, only notes whose file is still there; a database
// without any; and on a read-only file system readable but not writable, said as such.
TEST(ExportRecordsTest, RecordsPerFolderAndAReadOnlyDatabaseIsReadButNotWritten) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::set<NOTEID> ids;
  std::string error;
  {
    client::ExportRecords records(db, dir.Path());
    ASSERT_TRUE(records.ExportedNotes(&ids, &error)) << error;
    EXPECT_TRUE(ids.empty());
    ASSERT_TRUE(records.Record(2302, dir.Write("a.msg", "x"), &error)) << error;
    ASSERT_TRUE(records.Record(2306, dir.File("removed.msg"), &error)) << error;
    ASSERT_TRUE(
        client::ExportRecords(db, dir.File("other")).Record(2310, dir.File("a.msg"), &error));
    ASSERT_TRUE(records.ExportedNotes(&ids, &error)) << error;
    EXPECT_EQ(ids, (std::set<NOTEID>{2302}));
  }  // closed, so the records are in the database file itself
  // The database stays one the Notes library opens and checks whole.
  EXPECT_EQ(RunZarvo({"folders", db}).exitStatus, 0);

  if (::geteuid() != 0)
    GTEST_SKIP() << "a read-only file system needs root to mount";
  std::string ro = dir.File("ro");
  ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::filesystem::copy_file(db, ro + "/mail.db");
  bool readOnly = ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  std::set<NOTEID> read;
  std::string readError, writeError;
  bool wrote = false;
  if (readOnly) {
    client::ExportRecords onReadOnly(ro + "/mail.db", dir.Path());
    EXPECT_TRUE(onReadOnly.ExportedNotes(&read, &readError)) << readError;
    wrote = onReadOnly.Record(2314, dir.File("a.msg"), &writeError);
  }
  ::umount2(ro.c_str(), MNT_DETACH);
  ASSERT_TRUE(readOnly) << std::strerror(errno);
  EXPECT_EQ(read, (std::set<NOTEID>{2302}));
  EXPECT_FALSE(wrote);
  EXPECT_TRUE(Contains(writeError, "read-only") || Contains(writeError, "readonly")) << writeError;
}

TEST(ProgressLineTest, FitsTheTerminalWithoutWrapping) {
  struct Case {
    int columns;
    bool bar;            // whether the bar part is shown
    const char* counts;  // what must still be there
  };
  const Case cases[] = {
      {200, true, "120 of 300"},
      {80, true, "120 of 300"},
      {45, true, "120 of 300"},
      {40, false, "120 of 300"},
      {12, false, "120 of 300"},
      {5, false, "120 "},
      {1, false, ""},
      {0, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::string line = client::ProgressLine(120, 300, 2.0, c.columns);
    EXPECT_LE(static_cast<int>(line.size()), std::max(c.columns - 1, 0)) << line;
    EXPECT_EQ(line.rfind('[', 0) == 0, c.bar) << line;
    EXPECT_EQ(line.find(c.counts), c.bar ? line.find(']') + 2 : 0u) << line;
  }
}

// On a terminal the bar is redrawn in place (never one line per update) and, after the
// terminal is made narrower, drawn to the new width. The run waits in the file of its 100th
// note until the terminal is resized (the resize's SIGWINCH lets it go on), so that 100 notes
// are still to come, however fast it goes.
TEST(ExportRunTest, TheProgressBarFitsTheTerminalAndFollowsAResize) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 200, 4000);
  size_t resizedAt = std::string::npos;
  ::setenv("ZARVO_TEST_PAUSE", "StgCreateDocfile#100", 1);
  client::RunResult shown = client::RunZarvoOnTerminal(
      {"export", db, "--to", dir.File("out"), "--quiet"}, 60,
      [&](int, int terminal, const std::string& out) {
        if (resizedAt == std::string::npos && Contains(out, "zarvo: stalled in StgCreateDocfile")) {
          EXPECT_TRUE(Contains(out, " of 200 ")) << out;
          winsize size{};
          size.ws_col = 32;
          size.ws_row = 24;
          ::ioctl(terminal, TIOCSWINSZ, &size);
          resizedAt = out.size();
        }
      });
  ::unsetenv("ZARVO_TEST_PAUSE");
  EXPECT_EQ(shown.exitStatus, 0) << shown.err;
  ASSERT_NE(resizedAt, std::string::npos);
  // Bar drawings are the pieces between a carriage return and the next control sequence.
  std::vector<std::string> before, after;
  for (size_t at = shown.err.find('\r'); at != std::string::npos;
       at = shown.err.find('\r', at + 1)) {
    size_t end = shown.err.find_first_of("\r\n\033", at + 1);
    std::string drawn = shown.err.substr(at + 1, end - at - 1);
    if (drawn.find(" of 200") != std::string::npos)
      (at < resizedAt ? before : after).push_back(drawn);
  }
  ASSERT_FALSE(before.empty());
  ASSERT_GE(after.size(), 2u) << "the run ended before the resize";
  for (const std::string& drawn : before)
    EXPECT_LE(drawn.size(), 59u) << drawn;
  // Drawings made before the resize may still be on their way; once one fits the narrow
  // terminal, every later one does.
  auto narrow = std::find_if(after.begin(), after.end(),
                             [](const std::string& drawn) { return drawn.size() <= 31; });
  ASSERT_NE(narrow, after.end()) << after.back();
  for (auto it = narrow; it != after.end(); ++it)
    EXPECT_LE(it->size(), 31u) << *it;
  EXPECT_LE(Count(shown.err, "\n"), 8u) << "the bar took lines of its own";
}

}  // namespace
