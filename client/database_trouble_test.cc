// Tests of the client on a database in trouble: locked by another program (a second SQLite
// connection holds the write lock), damaged (pages in the middle of the file overwritten),
// and on a file system that fills up (a small tmpfs; skipped, saying so, where it cannot be
// mounted).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Count;
using client::Lines;
using client::RunZarvo;

// A new database at `db` holding `notes` messages; their note IDs.
std::vector<std::string> MakeDatabase(const testhost::TempDir& dir, const std::string& db,
                                      int notes, size_t bodyBytes) {
  EXPECT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo(
      {"add", db, "--mbox", dir.Write("mail.mbox", client::ReportsMbox(notes, bodyBytes))});
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_EQ(Lines(added.out).size(), static_cast<size_t>(notes));
  return Lines(added.out);
}

// The note IDs that `zarvo list` printed.
std::vector<std::string> ListedIds(const std::string& out) {
  std::vector<std::string> ids;
  for (const std::string& line : Lines(out))
    ids.push_back(line.substr(0, line.find('\t')));
  return ids;
}

// The write lock of a database file, held by a SQLite connection of the test's own as
// another program would hold it (BEGIN IMMEDIATE: readers go on, writers wait).
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 60000);
    Take();
  }
  ~WriteLock() {
    Release();
    sqlite3_close(db_);
  }
  void Take() {
    if (!held_)
      held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    EXPECT_TRUE(held_) << sqlite3_errmsg(db_);
  }
  void Release() {
    if (held_)
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

constexpr char WaitingLine[] = "the database is locked by another program; waiting up to ";

// A database held locked by another program: every command that writes says at once that it
// waits, waits as long as --wait allows, then stops with one clear line and exit 1, having
// stored nothing; commands that only read go on. Once the lock goes, the same commands work.
TEST(LockedDatabaseTest, CommandsThatWriteSayTheyWaitThenStopAndStoreNothing) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  std::vector<std::string> ids = MakeDatabase(dir, db, 5, 200);
  std::string eml = dir.Write("one.eml", "From: a@example.org\nSubject: One\n\nbody\n");
  std::string mbox = dir.Write("more.mbox", client::ReportsMbox(20, 100, 100));
  std::string log = RunZarvo({"log", db}).out;
  {
    WriteLock lock(db);
    struct Case {
      std::vector<std::string> args;
      const char* stopped;  // the line that says the command stopped
    };
    const Case cases[] = {
        {{"add", db, "--wait", "1", eml}, "one.eml: not stored: the database is locked"},
        {{"add", db, "--wait", "1", "--mbox", mbox}, "stopped: 0 messages were stored before it"},
        {{"memo", db, "--wait", "1", "--subject", "S", "--from", "a@x", "--to", "b@x"},
         "the memo was not stored: the database is locked"},
        {{"export", db, "--wait", "1", "--to", dir.File("out")}, "nothing was exported"},
        {{"import", db, "--wait", "1", eml}, "nothing was imported"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0] + " " + c.args[3]);
      client::RunResult run = RunZarvo(c.args);
      EXPECT_EQ(run.exitStatus, 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(Count(run.err, WaitingLine), 1u) << run.err;
      EXPECT_TRUE(Contains(run.err, std::string(WaitingLine) + "1 s")) << run.err;
      EXPECT_EQ(Count(run.err, "still locked after 1 s (--wait SECONDS waits longer)"), 1u)
          << run.err;
      EXPECT_TRUE(Contains(run.err, c.stopped)) << run.err;
      EXPECT_FALSE(Contains(run.err, "0x0106")) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")) &&
                 !std::filesystem::is_empty(dir.File("out")));
    // --wait 0 does not wait at all, and says how to wait.
    client::RunResult now = RunZarvo({"add", db, "--wait", "0", eml});
    EXPECT_EQ(now.exitStatus, 1);
    EXPECT_FALSE(Contains(now.err, WaitingLine)) << now.err;
    EXPECT_TRUE(Contains(now.err, "locked by another program (--wait SECONDS waits for it)"))
        << now.err;
    EXPECT_EQ(RunZarvo({"add", db, "--wait", "soon", eml}).exitStatus, 2);
    // Reading goes on beside the lock.
    client::RunResult listed = RunZarvo({"list", db});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(ListedIds(listed.out), ids);
  }
  // Nothing was half-stored: the same documents, the same log.
  EXPECT_EQ(ListedIds(RunZarvo({"list", db}).out), ids);
  EXPECT_EQ(RunZarvo({"log", db}).out, log);
  client::RunResult added = RunZarvo({"add", db, "--wait", "1", "--mbox", mbox});
  EXPECT_EQ(added.exitStatus, 0) << added.err;
  EXPECT_EQ(Lines(added.out).size(), 20u);
  EXPECT_FALSE(Contains(added.err, WaitingLine)) << added.err;
  client::RunResult exported = RunZarvo({"export", db, "--wait", "1", "--to", dir.File("out")});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_TRUE(Contains(exported.err, "zarvo: exported 25, skipped 0, failed 0;")) << exported.err;
}

// Where the export below pauses for the test to take the database's lock: as it makes the file
// of its 11th note. SIGUSR1 lets it go on.
constexpr char TakeLockAt[] = "StgCreateDocfile#11";

// A lock taken in the middle of an export: the run says once that it waits; the lock goes
// within the time allowed and the run ends whole, every log line stored. Taken again and held,
// the run stops after the note under way with exit 1, says how many log lines it could not
// store, and --resume afterwards exports the rest.
TEST(LockedDatabaseTest, AnExportWaitsForALockTakenMidwayAndLosesNoLogLine) {
  constexpr int Notes = 60;
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  MakeDatabase(dir, db, Notes, 2000);
  std::string out = dir.File("out");
  {
    WriteLock lock(db);
    lock.Release();
    bool taken = false, released = false;
    ::setenv("ZARVO_TEST_PAUSE", TakeLockAt, 1);
    client::RunResult run = RunZarvo({"export", db, "--to", out, "--wait", "120"},
                                     [&](int pid, const std::string& err) {
                                       if (!taken && Contains(err, "zarvo: stalled in")) {
                                         lock.Take();
                                         taken = true;
                                         ::kill(pid, SIGUSR1);
                                       }
                                       if (taken && !released && Contains(err, WaitingLine)) {
                                         lock.Release();
                                         released = true;
                                       }
                                     });
    ::unsetenv("ZARVO_TEST_PAUSE");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(released) << "the run never waited for the lock: " << run.err;
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Count(run.err, WaitingLine), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "zarvo: exported 60, skipped 0, failed 0;")) << run.err;
  }
  std::string log = RunZarvo({"log", db}).out;
  EXPECT_EQ(Count(log, "Exported Message NoteID:"), static_cast<size_t>(Notes));
  EXPECT_EQ(Count(log, "Number of Messages Exported: 60"), 1u);

  // Held to the end: the run stops, and says which of its log lines were not stored.
  std::filesystem::remove_all(out);
  size_t exported = 0;
  {
    WriteLock lock(db);
    lock.Release();
    bool taken = false;
    ::setenv("ZARVO_TEST_PAUSE", TakeLockAt, 1);
    client::RunResult run =
        RunZarvo({"export", db, "--to", out, "--wait", "1"}, [&](int pid, const std::string& err) {
          if (!taken && Contains(err, "zarvo: stalled in")) {
            lock.Take();
            taken = true;
            ::kill(pid, SIGUSR1);
          }
        });
    ::unsetenv("ZARVO_TEST_PAUSE");
    ASSERT_TRUE(taken);
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(Count(run.err, WaitingLine), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "the log cannot be stored: the database is locked"), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err,
                         " notes: the database is locked by another program and was "
                         "still locked after 1 s"))
        << run.err;
    EXPECT_TRUE(Contains(run.err,
                         " of the log lines of this run were not stored, shown above: the "
                         "database is locked"))
        << run.err;
    exported = Count(run.err, "Exported Message NoteID:");
    EXPECT_LT(exported, static_cast<size_t>(Notes));
  }
  // The run stopped between two notes: every file it made is whole and --resume does the rest.
  client::RunResult resumed = RunZarvo({"export", db, "--to", out, "--resume"});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    names.insert(entry.path().filename().string());
  for (int i = 0; i < Notes; ++i)
    EXPECT_EQ(names.count("Report " + std::to_string(i) + ".msg"), 1u) << i;
}

// Overwrites `pages` of the leaf pages of the database's items, chosen in the middle, with a
// fixed pattern: the pages' headers are then no b-tree's, which SQLite notices whenever it
// reads them (an overwritten overflow page may read as data). The notes list stays readable.
void DamageItemPages(const std::string& db, size_t pages) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(connection,
                         "SELECT pageno FROM dbstat WHERE name = 'items' AND pagetype = 'leaf' "
                         "ORDER BY pageno",
                         -1, &stmt, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(connection);
  std::vector<long> numbers;
  while (sqlite3_step(stmt) == SQLITE_ROW)
    numbers.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  long pageSize = 0;
  sqlite3_prepare_v2(connection, "PRAGMA page_size", -1, &stmt, nullptr);
  if (sqlite3_step(stmt) == SQLITE_ROW)
    pageSize = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(connection);
  ASSERT_GT(numbers.size(), pages * 4);
  ASSERT_GT(pageSize, 0);
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  const std::string pattern(static_cast<size_t>(pageSize), '\xA5');
  for (size_t i = 0; i < pages; ++i) {
    file.seekp((numbers[numbers.size() / 2 + i * 2] - 1) * pageSize);
    file.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
  }
  ASSERT_TRUE(file.good());
}

// A database with a few pages overwritten: list lists what it can read and names what it
// cannot, show and export name the notes they could not read, check says what is readable;
// each says "the database is damaged" and exits 1. A whole database checks as whole.
TEST(DamagedDatabaseTest, EveryCommandSaysWhatItCouldNotRead) {
  constexpr int Notes = 80;
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  std::vector<std::string> ids = MakeDatabase(dir, db, Notes, 3000);
  client::RunResult whole = RunZarvo({"check", db});
  EXPECT_EQ(whole.exitStatus, 0) << whole.err;
  EXPECT_EQ(Lines(whole.out),
            (std::vector<std::string>{"integrity: ok",
                                      "notes: 83 of 83 read (80 documents, 3 folders, 0 others)",
                                      "folder memberships: 80 read", "log: 0 lines read"}));

  DamageItemPages(db, 3);

  client::RunResult listed = RunZarvo({"list", db});
  EXPECT_EQ(listed.exitStatus, 1) << listed.err;
  std::vector<std::string> readable = ListedIds(listed.out);
  ASSERT_LT(readable.size(), ids.size());
  ASSERT_GT(readable.size(), 0u);
  std::vector<std::string> unreadable;
  for (const std::string& id : ids) {
    if (std::find(readable.begin(), readable.end(), id) == readable.end())
      unreadable.push_back(id);
  }
  std::string named;
  for (const std::string& id : unreadable)
    named += (named.empty() ? "" : ", ") + id;
  const std::string damaged = db + ": the database is damaged; note" +
                              (unreadable.size() == 1 ? " " : "s ") + named +
                              " could not be read (see: zarvo check " + db + ")";
  EXPECT_EQ(Lines(listed.err), std::vector<std::string>{"zarvo: " + damaged});

  client::RunResult shown = RunZarvo({"show", db, unreadable[0]});
  EXPECT_EQ(shown.exitStatus, 1);
  EXPECT_TRUE(Contains(
      shown.err, db + ": the database is damaged; note " + unreadable[0] + " could not be read"))
      << shown.err;
  EXPECT_EQ(RunZarvo({"show", db, readable[0]}).exitStatus, 0);

  std::string out = dir.File("out");
  client::RunResult exported = RunZarvo({"export", db, "--to", out, "--quiet"});
  EXPECT_EQ(exported.exitStatus, 1) << exported.err;
  EXPECT_TRUE(Contains(exported.err, damaged)) << exported.err;
  EXPECT_TRUE(Contains(exported.err, "zarvo: exported " + std::to_string(readable.size()) +
                                         ", skipped 0, failed " +
                                         std::to_string(unreadable.size()) + ";"))
      << exported.err;
  size_t files = 0;
  for (auto it = std::filesystem::directory_iterator(out); it != decltype(it)(); ++it)
    ++files;
  EXPECT_EQ(files, readable.size());

  client::RunResult checked = RunZarvo({"check", db});
  EXPECT_EQ(checked.exitStatus, 1) << checked.err;
  std::vector<std::string> report = Lines(checked.out);
  ASSERT_GE(report.size(), 2u) << checked.out;
  EXPECT_TRUE(Contains(report[0], "problems found by SQLite's integrity check")) << checked.out;
  std::string notIds;
  for (const std::string& id : unreadable)
    notIds += " " + id;
  EXPECT_TRUE(Contains(checked.out, "notes: " + std::to_string(readable.size() + 3) +
                                        " of 83 read (" + std::to_string(readable.size()) +
                                        " documents, 3 folders"))
      << checked.out;
  EXPECT_TRUE(Contains(checked.out, "\nnot readable:" + notIds + "\n")) << checked.out;
  EXPECT_TRUE(
      Contains(checked.err, db + ": the database is damaged: " + std::to_string(unreadable.size()) +
                                " notes cannot be read"))
      << checked.err;
}

// A tmpfs of `bytes` mounted on a new folder for the test's life; skipped, saying so, where
// mounting is not permitted.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, size_t bytes) : path_(path) {
    if (::geteuid() != 0) {
      why_ = "mounting a small tmpfs needs root";
      return;
    }
    ::mkdir(path.c_str(), 0755);
    std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_)
      ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& WhyNot() const { return why_; }
  // Fills the file system with a file of its own until no more than `left` bytes are free.
  void FillLeaving(size_t left) {
    std::ofstream filler(path_ + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (;;) {
      struct statvfs fs {};
      ASSERT_EQ(::statvfs(path_.c_str(), &fs), 0);
      if (static_cast<size_t>(fs.f_bavail) * fs.f_frsize <= left)
        break;
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
      filler.flush();
      ASSERT_TRUE(filler.good());
    }
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

constexpr char FullLine[] = "no space left on the database's file system";

// The database on a real file system that fills up (a 2 MB tmpfs): add --mbox says once that
// the file system is full, stops, exits 1, and every message it printed an ID for is there.
TEST(FullDiskDatabaseTest, AddStopsAtTheFirstMessageThatDoesNotFitAndSaysWhyOnce) {
  testhost::TempDir dir;
  SmallFileSystem small(dir.File("small"), 2 << 20);
  if (!small.Mounted())
    GTEST_SKIP() << small.WhyNot();
  std::string db = dir.File("small/mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added =
      RunZarvo({"add", db, "--mbox", dir.Write("big.mbox", client::ReportsMbox(1500, 4000))});
  EXPECT_EQ(added.exitStatus, 1) << added.err.substr(0, 2000);
  EXPECT_EQ(Count(added.err, FullLine), 1u) << added.err.substr(0, 2000);
  EXPECT_FALSE(Contains(added.err, "0x0106")) << added.err.substr(0, 2000);
  EXPECT_LE(Lines(added.err).size(), 3u) << added.err.substr(0, 2000);
  std::vector<std::string> stored = Lines(added.out);
  EXPECT_GT(stored.size(), 0u);
  EXPECT_LT(stored.size(), 1500u);
  EXPECT_TRUE(Contains(added.err, "big.mbox message " + std::to_string(stored.size() + 1) +
                                      ": not stored: " + FullLine))
      << added.err;
  client::RunResult listed = RunZarvo({"list", db});
  EXPECT_EQ(ListedIds(listed.out), stored) << listed.err;
}

// The database's file system fills up while an export writes its log (the message files go
// elsewhere): the run says so once, stops after the note under way, exits 1 and says how many
// of its log lines were not stored.
TEST(FullDiskDatabaseTest, AnExportWhoseLogNoLongerFitsStopsAndSaysSo) {
  constexpr int Notes = 40;
  testhost::TempDir dir;
  SmallFileSystem small(dir.File("small"), 4 << 20);
  if (!small.Mounted())
    GTEST_SKIP() << small.WhyNot();
  std::string db = dir.File("small/mail.db");
  MakeDatabase(dir, db, Notes, 500);
  // Room for the write-ahead log's index (32 KB) and a few pages of log.
  small.FillLeaving(64 << 10);
  std::string out = dir.File("out");
  client::RunResult run = RunZarvo({"export", db, "--to", out});
  EXPECT_EQ(run.exitStatus, 1) << run.err;
  EXPECT_EQ(Count(run.err, std::string("the log cannot be stored: ") + FullLine), 1u) << run.err;
  EXPECT_TRUE(Contains(run.err, std::string(" notes: ") + FullLine + "; --resume exports the rest"))
      << run.err;
  EXPECT_TRUE(Contains(run.err, std::string(" of the log lines of this run were not stored, "
                                            "shown above: ") +
                                    FullLine))
      << run.err;
  size_t exported = Count(run.err, "Exported Message NoteID:");
  EXPECT_GT(exported, 0u);
  EXPECT_LT(exported, static_cast<size_t>(Notes));
}

}  // namespace
