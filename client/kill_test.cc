// Tests of runs that end before their time: killed at any system call (under strace, which
// sends SIGKILL at the Nth call of one kind), hung up, or stopped at once by a second
// interrupt while a file never finishes; and of the next run, which must find what they left
// and clear it, so that --resume ends with one whole message file per note.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::Names;
using client::RunZarvo;

// A database "mail.db" in `dir` holding `notes` messages with the subjects "Report 0", ...
std::string MakeDatabase(const testhost::TempDir& dir, int notes) {
  std::string mbox = client::ReportsMbox(notes, 64);
  std::string db = dir.File("mail.db");
  EXPECT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, "--mbox", dir.Write("mail.mbox", mbox)});
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  return db;
}

// Runs `argv` with its output thrown away; the wait status.
int Spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

// Copies the database and its write-ahead log, if any, from `from` to `to`.
void CopyDatabase(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(to + suffix, ignored);
    if (std::filesystem::exists(from + suffix)) {
      std::filesystem::copy_file(from + suffix, to + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
}

// The ID of a process that is gone: a child that has exited and been reaped.
long DeadProcess() {
  pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// An export killed at the Nth call of each kind of system call that makes, changes or
// removes files (for every N until a run completes), then resumed: each time the folder
// ends with exactly the files of a clean export, byte for byte, and nothing else: no
// placeholder, no hidden temporary file, no numbered duplicate. A hidden file that only looks
// like a temporary of the writer (its process is alive) is left alone.
TEST(KillTest, AnExportKilledAtAnyPointIsRepairedAndResumedToOneWholeFilePerNote) {
  if (!client::CanTrace())
    GTEST_SKIP() << "strace cannot trace processes here (not installed, or ptrace not permitted)";
  constexpr int Notes = 3;
  testhost::TempDir dir;
  std::string original = MakeDatabase(dir, Notes);
  std::string clean = dir.File("clean");
  ASSERT_EQ(RunZarvo({"export", original, "--to", clean, "--quiet"}).exitStatus, 0);
  std::set<std::string> expected = Names(clean);
  ASSERT_EQ(expected.size(), static_cast<size_t>(Notes));
  std::string lookalike = "." + *expected.begin() + "." + std::to_string(::getpid()) + ".abcdef";

  auto start = std::chrono::steady_clock::now();
  int killed = 0;
  std::string perCall;
  for (const char* call : {"renameat2", "unlink", "pwrite64", "write", "fdatasync", "openat"}) {
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
      std::string db = dir.File("killed.db"), out = dir.File("out"), log = dir.File("strace.log");
      CopyDatabase(original, db);
      std::filesystem::remove_all(out);
      std::filesystem::create_directories(out);
      dir.Write("out/" + lookalike, "not ours");
      std::string inject =
          std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n);
      // LeakSanitizer cannot run under ptrace and would fail a run that finishes: the
      // sanitizer build checks leaks in the runs that are not traced.
      Spawn({"strace", "-f", "-o", log, "-E", client::LeakCheckOff(), "-e",
             std::string("trace=") + call, "-e", inject, client::ZarvoBinary(), "export", db,
             "--to", out, "--quiet"});
      std::string trace = testhost::ReadWholeFile(log);
      if (!Contains(trace, "+++ killed by SIGKILL")) {
        // The run did not make an Nth call of this kind: it must have finished.
        ASSERT_TRUE(Contains(trace, "+++ exited with 0 +++")) << trace;
        break;
      }
      ++killed;
      client::RunResult resumed = RunZarvo({"export", db, "--to", out, "--resume", "--quiet"});
      ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
      std::set<std::string> names = Names(out);
      ASSERT_EQ(names.erase(lookalike), 1u) << "a file not of this tool was removed";
      ASSERT_EQ(names, expected) << resumed.err;
      for (const std::string& name : names) {
        ASSERT_EQ(testhost::ReadWholeFile(out + "/" + name),
                  testhost::ReadWholeFile(clean + "/" + name))
            << name;
      }
    }
    EXPECT_GT(n, 1) << "no " << call << " call was ever reached";
    perCall += std::string(perCall.empty() ? "" : ", ") + call + " " + std::to_string(n - 1);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ measured ] %d kill points (%s) in %.1f s\n", killed, perCall.c_str(), seconds);
  EXPECT_GT(killed, 50);
}

// A hang-up stops a run as Ctrl-C does, after the note or file under way, with exit status
// 129; the interrupt comes while the first note or file waits in a platform call.
TEST(KillTest, AHangUpStopsAfterTheOneUnderWayWithStatus129) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 3);
  std::string out = dir.File("out");
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("files"), "--quiet"}).exitStatus, 0);
  // One hang-up each: a second one would end the run at once.
  bool sent = false;
  client::RunResult exported =
      client::RunZarvoStoppedAt("StgCreateDocfile", SIGHUP, {"export", db, "--to", out}, &sent);
  EXPECT_TRUE(sent);
  std::vector<std::string> import = {"import", db, "--folder", "Sent"};
  for (int i = 0; i < 3; ++i)
    import.push_back(dir.File("files/Report " + std::to_string(i) + ".msg"));
  client::RunResult imported = client::RunZarvoStoppedAt("NotesCreateNote", SIGHUP, import, &sent);
  EXPECT_TRUE(sent);

  EXPECT_EQ(exported.exitStatus, 129) << exported.err;
  EXPECT_TRUE(
      Contains(exported.err, "zarvo: stopped after 1 of 3 notes; --resume exports the rest"))
      << exported.err;
  EXPECT_EQ(Names(out), (std::set<std::string>{"Report 0.msg"}));
  EXPECT_EQ(imported.exitStatus, 129) << imported.err;
  EXPECT_TRUE(Contains(imported.err, "zarvo: stopped after 1 of 3 files")) << imported.err;
  EXPECT_EQ(Lines(RunZarvo({"list", db, "--folder", "Sent"}).out).size(), 1u);
}

// A second interrupt while a note or file never finishes ends the run at once, with the
// status of the first signal, and removes the files made for it: the placeholder and the
// importer's temporary file. What it leaves is whole: --resume then exports every note once.
TEST(KillTest, ASecondInterruptEndsAHungRunAtOnceAndRemovesItsUnfinishedFiles) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 3);
  std::string out = dir.File("out"), tmp = dir.File("tmp");
  std::filesystem::create_directories(tmp);
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("files"), "--quiet"}).exitStatus, 0);
  struct Case {
    const char* stall;  // the platform call that never returns
    int signal;
    std::vector<std::string> args;
    int status;
    std::string folder;  // where its unfinished file was
  };
  const Case cases[] = {
      {"IMessage::SaveChanges", SIGINT, {"export", db, "--to", out}, 130, out},
      {"NotesCreateNote",
       SIGTERM,
       {"import", db, "--folder", "Sent", dir.File("files/Report 1.msg")},
       130,
       tmp},
      {"IStorage::Commit", SIGHUP, {"export", db, "--to", out, "--resume"}, 129, out},
  };
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stall);
    std::set<std::string> before = Names(c.folder);
    ::setenv("ZARVO_TEST_STALL", c.stall, 1);
    bool seen = false;
    client::RunResult r = RunZarvo(c.args, [&](int pid, const std::string& err) {
      if (!seen && Contains(err, "stalled in")) {
        // The unfinished file is there while the call hangs.
        seen = true;
        EXPECT_EQ(Names(c.folder).size(), before.size() + 1);
        ::kill(pid, c.signal);
      } else if (Contains(err, "interrupt again to stop at once") &&
                 !Contains(err, "stopped at once")) {
        ::kill(pid, c.signal);
      }
    });
    ::unsetenv("ZARVO_TEST_STALL");
    EXPECT_TRUE(seen) << r.err;
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, "zarvo: stopped at once; the one under way is not done")) << r.err;
    EXPECT_EQ(Names(c.folder), before);
  }
  ::unsetenv("TMPDIR");
  EXPECT_EQ(Lines(RunZarvo({"list", db, "--folder", "Sent"}).out).size(), 0u);
  client::RunResult resumed = RunZarvo({"export", db, "--to", out, "--resume", "--quiet"});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_EQ(Names(out), Names(dir.File("files")));
}

// A single SIGTERM (what `timeout` and `kill` send) stops an import whose file never finishes
// once the stop wait is over, removing the file's temporary file.
TEST(KillTest, ASingleSigtermStopsAHungImportWhenTheStopWaitIsOver) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 1);
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("files"), "--quiet"}).exitStatus, 0);
  std::string tmp = dir.File("tmp");
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("ZARVO_TEST_STALL", "NotesCreateNote", 1);
  ::setenv("ZARVO_STOP_WAIT", "1", 1);
  bool sent = false;
  client::RunResult r = RunZarvo({"import", db, "--folder", "Sent", dir.File("files/Report 0.msg")},
                                 [&](int pid, const std::string& err) {
                                   if (!sent && Contains(err, "stalled in")) {
                                     EXPECT_EQ(Names(tmp).size(), 1u);
                                     ::kill(pid, SIGTERM);
                                     sent = true;
                                   }
                                 });
  ::unsetenv("ZARVO_STOP_WAIT");
  ::unsetenv("ZARVO_TEST_STALL");
  ::unsetenv("TMPDIR");
  EXPECT_TRUE(sent) << r.err;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_TRUE(Contains(r.err,
                       "zarvo: the one under way did not finish within 1 s of the "
                       "interrupt; stopped at once"))
      << r.err;
  EXPECT_EQ(Names(tmp), std::set<std::string>{});
  EXPECT_EQ(Lines(RunZarvo({"list", db, "--folder", "Sent"}).out).size(), 0u);
}

// The importer's temporary files that a killed import left are removed by the next import:
// those of a process that is gone, never one of a live process, nor a file that only looks
// like one.
TEST(KillTest, AnImportRemovesOnlyTheTemporaryFilesOfImportsThatAreGone) {
  testhost::TempDir dir;
  std::string db = MakeDatabase(dir, 1);
  ASSERT_EQ(RunZarvo({"export", db, "--to", dir.File("files"), "--quiet"}).exitStatus, 0);
  std::string tmp = dir.File("tmp");
  std::filesystem::create_directories(tmp);
  char dead[32], live[32];
  std::snprintf(dead, sizeof(dead), "ZAR%08lX0001.TMP", DeadProcess());
  std::snprintf(live, sizeof(live), "ZAR%08lX0001.TMP", static_cast<long>(::getpid()));
  std::string deadDigits = std::string(dead).substr(3, 12);
  const std::set<std::string> kept = {
      live,
      "ZAR1A2B.TMP",                          // a name GetTempFileName makes: whose is unknown
      "ZAR" + deadDigits + ".tmp",            // not the importer's case
      "ZAR" + deadDigits.substr(1) + ".TMP",  // a digit short
      "ZARVO.TMP",
      "XZAR" + deadDigits + ".TMP",
  };
  for (const std::string& name : kept)
    dir.Write("tmp/" + name, "text");
  dir.Write(std::string("tmp/") + dead, "From: someone\n\nleft by a killed import\n");
  // Not a regular file: a link to a file of the dead process's form elsewhere.
  std::string link = "ZAR" + deadDigits.substr(0, 8) + "0002.TMP";
  std::filesystem::create_symlink(dir.Write("elsewhere", "keep"), tmp + "/" + link);

  ::setenv("TMPDIR", tmp.c_str(), 1);
  client::RunResult r =
      RunZarvo({"import", db, "--folder", "Sent", dir.File("files/Report 0.msg")});
  ::unsetenv("TMPDIR");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "zarvo: removed 1 temporary file that killed imports left")) << r.err;
  std::set<std::string> expected = kept;
  expected.insert(link);
  EXPECT_EQ(Names(tmp), expected);
  EXPECT_EQ(testhost::ReadWholeFile(dir.File("elsewhere")), "keep");
}

}  // namespace
