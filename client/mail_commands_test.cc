/*
 * Tests the mail commands by running the zarvo program through RunZarvo and RunZarvoAs, checking
 * exit status, standard output and standard error. MailCommandsTest makes a fresh database in a
 * temporary folder before each test, and Add stores one message file and gives back its note ID,
 * the first output line. The tests check that added messages read back through show --mime as
 * stored, that list, folders, show and memo print what was stored, that bad input is refused with
 * a clear reason and changes nothing, and that the help and version texts agree.
 * ReadOnlyDatabaseTest and TmpfsMount check that a database that cannot be written is still read
 * and exported, while every writing command is refused and no file appears beside it.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "client/run_zarvo.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunZarvo;

// Sorted so that the files are added, and their IDs come back, in the same order on every run.
std::vector<std::string> SampleMessages() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARVO_SAMPLES "/mail")) {
    if (entry.path().extension() == ".eml")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class MailCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("mail.db");
    // Every test starts from a new, empty database made by the program itself.
    ASSERT_EQ(RunZarvo({"new", db_}).exitStatus, 0);
  }
  std::string Add(const std::string& file, const std::string& folder = "Inbox") {
    client::RunResult r = RunZarvo({"add", db_, "--folder", folder, file});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // Only the first line of add's output is kept: the new note's ID.
    return r.out.substr(0, r.out.find('\n'));
  }
  testhost::TempDir dir_;
  std::string db_;
};

TEST_F(MailCommandsTest, EveryMessageAddedReadsBackUnchangedButForLineEndings) {
  std::vector<std::string> files = SampleMessages();
  ASSERT_GE(files.size(), 10u);
  std::vector<std::string> args = {"add", db_};
  // All files go to one add run; its output has one ID per line in the order of the files, which
  // the loop below relies on.
  args.insert(args.end(), files.begin(), files.end());
  client::RunResult added = RunZarvo(args);
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::vector<std::string> ids = Lines(added.out);
  ASSERT_EQ(ids.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    client::RunResult shown = RunZarvo({"show", db_, ids[i], "--mime"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    // Only line endings may differ: what show --mime prints is compared with the file after
    // NormalizeLineEndings.
    EXPECT_EQ(shown.out, nnotes::NormalizeLineEndings(testhost::ReadWholeFile(files[i])));
  }
}

// A file saved with a byte-order mark, a header that ends in a line of blanks and a body of
// arbitrary bytes is stored whole: the exporter reads back every byte of it, NULs and all,
// and the list shows its subject.
TEST_F(MailCommandsTest, OddFilesAreStoredWhole) {
  // The length 22 is given so that the embedded NULs are kept: "bytes " is 6 bytes, then NUL,
  // 0x01, 0xFF and NUL make 10, " after NULs" brings it to 21 and the line end to 22.
  std::string body = std::string("bytes \0\x01\xFF\0 after NULs\n", 22) + "last line, no newline";
  std::string message = "Subject: Odd one\nFrom: a@example.org\n \t\n" + body;
  std::string id = Add(dir_.Write("odd.eml", "\xEF\xBB\xBF" + message));
  ASSERT_FALSE(id.empty());
  client::RunResult shown = RunZarvo({"show", db_, id, "--mime"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  // The stored text has no byte-order mark: only the file written above began with one.
  EXPECT_EQ(shown.out, nnotes::NormalizeLineEndings(message));
  // list prints the ID, Form and Subject apart by tabs; Memo is the form the added message gets.
  EXPECT_EQ(Lines(RunZarvo({"list", db_}).out), std::vector<std::string>{id + "\tMemo\tOdd one"});
}

// Each message of an mbox is stored as it was before the mbox added its separator line and
// the empty line after it, the last message too.
TEST_F(MailCommandsTest, AnMboxAddsEachMessageWithoutTheEmptyLineThatEndsIt) {
  std::string mbox = dir_.Write("mail.mbox",
                                "From a@example.org Tue Dec  1 09:15:00 2026\n"
                                "Subject: one\n\nfirst\n\n"
                                "From b@example.org Tue Dec  1 10:00:00 2026\n"
                                "Subject: two\n\nlast\n\n");
  client::RunResult added = RunZarvo({"add", db_, "--mbox", mbox});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::vector<std::string> ids = Lines(added.out);
  ASSERT_EQ(ids.size(), 2u);
  // The stored message ends after its body line: the empty line before the next separator, and the
  // one after the last message, is not kept, and line ends come back as CRLF.
  EXPECT_EQ(RunZarvo({"show", db_, ids[0], "--mime"}).out, "Subject: one\r\n\r\nfirst\r\n");
  EXPECT_EQ(RunZarvo({"show", db_, ids[1], "--mime"}).out, "Subject: two\r\n\r\nlast\r\n");
}

TEST_F(MailCommandsTest, ListShowsFormAndDecodedSubjectAndFoldersCountDocuments) {
  std::string plain = Add(ZARVO_SAMPLES "/mail/01-plain.eml");
  std::string cyrillic = Add(ZARVO_SAMPLES "/mail/08-cyrillic.eml", "Sent");
  client::RunResult list = RunZarvo({"list", db_});
  ASSERT_EQ(list.exitStatus, 0);
  // The second subject is compared as its UTF-8 bytes, so list is shown to print it decoded rather
  // than in its header encoding.
  EXPECT_EQ(Lines(list.out),
            (std::vector<std::string>{plain + "\tMemo\tLunch on Thursday",
                                      cyrillic +
                                          "\tMemo\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"
                                          " \xD0\xB2\xD1\x81\xD0\xB5\xD0\xBC"}));
  // "sent" finds the folder Sent, so folder names are matched without regard to case.
  EXPECT_EQ(Lines(RunZarvo({"list", db_, "--folder", "sent"}).out).size(), 1u);
  std::vector<std::string> folders = Lines(RunZarvo({"folders", db_}).out);
  // The database starts with three folders, Inbox, Sent and Drafts, listed in that order with
  // their document counts.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_NE(folders[0].find("\tInbox\t1"), std::string::npos);
  EXPECT_NE(folders[1].find("\tSent\t1"), std::string::npos);
  EXPECT_NE(folders[2].find("\tDrafts\t0"), std::string::npos);
  client::RunResult show = RunZarvo({"show", db_, plain});
  // The subject of an added message is an item of type RFC822 text.
  EXPECT_NE(show.out.find("Subject (RFC822 text): Lunch on Thursday"), std::string::npos)
      << show.out;
}

TEST_F(MailCommandsTest, AMemoIsRichTextAndReadsAsMimeLikeReceivedMail) {
  std::string body = dir_.Write("body.txt", "Dear all,\n\nthe *plan* is at https://example.org.\n");
  // The length 10 keeps the NUL: the eight characters "%PDF-1.4", then NUL and 0x01; show reports
  // those 10 bytes for the attachment.
  std::string attachment = dir_.Write("plan.pdf", std::string("%PDF-1.4\x00\x01", 10));
  client::RunResult memo = RunZarvo(
      {"memo", db_, "--subject", "Plan", "--from", "Ada <ada@example.org>", "--to",
       "bob@example.org", "--to", "Carol <carol@example.org>", "--bcc", "dan@example.org", "--body",
       body, "--attach", attachment, "--date", "Tue, 01 Dec 2026 09:15:00 +0100"});
  ASSERT_EQ(memo.exitStatus, 0) << memo.err;
  std::string id = Lines(memo.out).at(0);
  client::RunResult show = RunZarvo({"show", db_, id});
  EXPECT_NE(show.out.find("Body (rich text)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("$FILE (attached file): plan.pdf (10 bytes)"), std::string::npos);
  client::RunResult mime = RunZarvo({"show", db_, id, "--mime"});
  ASSERT_EQ(mime.exitStatus, 0) << mime.err;
  // The Bcc recipient, the attachment's name and both an HTML and a plain-text part are looked for
  // in the MIME form made from the rich-text memo.
  for (const char* expected : {"Subject: Plan", "carol@example.org", "Bcc: dan@example.org",
                               "plan.pdf", "text/html", "text/plain"}) {
    EXPECT_NE(mime.out.find(expected), std::string::npos) << expected << "\n" << mime.out;
  }
  // Reading it as MIME did not change the stored memo.
  EXPECT_EQ(RunZarvo({"show", db_, id}).out, show.out);

  // An empty --form gives a memo whose Form is empty, so its list line has nothing between the
  // first two tabs.
  client::RunResult formless = RunZarvo({"memo", db_, "--subject", "No form", "--from",
                                         "a@example.org", "--to", "b@example.org", "--form", ""});
  ASSERT_EQ(formless.exitStatus, 0) << formless.err;
  EXPECT_NE(RunZarvo({"list", db_}).out.find(Lines(formless.out).at(0) + "\t\tNo form"),
            std::string::npos);
}

TEST_F(MailCommandsTest, BadInputIsRefusedClearlyAndLosesNothing) {
  std::string kept = Add(ZARVO_SAMPLES "/mail/01-plain.eml");
  std::string dbBefore = RunZarvo({"list", db_}).out;
  std::string foreign = dir_.Write("foreign.db", "just some text\n");
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string message;
  };
  // Each case gives the arguments, the exit status expected and a text that its standard error
  // must hold.
  const Case cases[] = {
      {{"add", dir_.File("missing.db"), ZARVO_SAMPLES "/mail/01-plain.eml"}, 2, "no such database"},
      {{"list", foreign}, 2, "not a zarvo mail database"},
      {{"add", db_, "--folder", "Nope", ZARVO_SAMPLES "/mail/01-plain.eml"},
       2,
       "no folder named \"Nope\""},
      {{"show", db_, "999999"}, 2, "no document with note ID 999999"},
      {{"show", db_, "abc"}, 2, "not a note ID"},
      {{"add", db_, dir_.Write("bad.eml", std::string("\x89PNG\r\n\x1a\n\0\0", 10))},
       1,
       "not an RFC 822 message"},
      {{"add", db_, dir_.Write("empty.eml", "")}, 1, "the file is empty"},
      {{"add", db_, "--mbox", dir_.Write("broken.mbox", "Subject: x\n\nno separator\n")},
       1,
       "not an mbox file"},
      {{"add", db_, dir_.File("no-such-file.eml")}, 1, "No such file"},
      {{"add", db_, dir_.Path()}, 1, "is a folder"},
      {{"new", db_}, 1, "already exists"},
      {{"memo", db_, "--subject", "x"}, 2, "memo needs --subject, --from and --to"},
      {{"memo", db_, "--subject", "x", "--from", "a@b", "--to", "c@d", "--date", "yesterday"},
       2,
       "not an RFC 822 date"},
      {{"list", db_, "--bogus"}, 2, "unknown option --bogus"},
      {{"new", dir_.File("missing/mail.db")},
       2,
       "the folder " + dir_.File("missing") + " does not exist"},
      {{"new", dir_.File("bad.eml/mail.db")}, 2, "bad.eml is not a folder"},
      {{"new", dir_.Path()}, 2, "is a folder; give the path of a new database file"},
      {{"list", dir_.Path()}, 2, "is a folder, not a mail database file"},
      {{"add", dir_.Path(), ZARVO_SAMPLES "/mail/01-plain.eml"}, 2, "is a folder, not a mail"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    client::RunResult r = RunZarvo(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No case may surface a bare system error text such as "input/output error".
    EXPECT_EQ(r.err.find("input/output error"), std::string::npos) << r.err;
  }
  // After all the refusals, the database lists exactly as before them.
  EXPECT_EQ(RunZarvo({"list", db_}).out, dbBefore);
}

TEST(ZarvoCommandTest, HelpAndVersion) {
  client::RunResult usage = RunZarvo({"--help"});
  EXPECT_EQ(usage.exitStatus, 0);
  EXPECT_EQ(RunZarvo({"help"}).out, usage.out);
  for (const char* command :
       {"new", "add", "memo", "list", "show", "folders", "export", "import", "log"}) {
    SCOPED_TRACE(command);
    client::RunResult help = RunZarvo({"help", command});
    EXPECT_EQ(help.exitStatus, 0);
    // rfind with position 0 matches only at the start: each command's help begins with "usage:
    // zarvo" and its name.
    EXPECT_EQ(help.out.rfind(std::string("usage: zarvo ") + command + " ", 0), 0u) << help.out;
    EXPECT_EQ(RunZarvo({command, "--help"}).out, help.out);
    // substr(7, ...) drops "usage: ", seven characters, from the first help line; the rest must
    // appear in the general usage text.
    EXPECT_NE(usage.out.find(help.out.substr(7, help.out.find('\n') - 7)), std::string::npos);
  }
  client::RunResult unknown = RunZarvo({"help", "frobnicate"});
  EXPECT_EQ(unknown.exitStatus, 2);
  EXPECT_NE(unknown.err.find("unknown command \"frobnicate\""), std::string::npos);
  client::RunResult version = RunZarvo({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // ZARVO_VERSION is pasted into the literal at compile time.
  EXPECT_EQ(version.out, "zarvo " ZARVO_VERSION "\n");
}

// A database that this user may not read, or a folder where this user may not create one, is
// refused with the reason (as an ordinary user when the tests run as root).
TEST_F(MailCommandsTest, PermissionDeniedIsSaidAsSuch) {
  constexpr unsigned Nobody = 65534;
  // The folder is made readable and enterable for others, so the refusal can come only from the
  // file's own mode.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(db_.c_str(), 0600), 0);
  // As root, a 0600 file made by root already bars another user; otherwise mode 0 bars the running
  // user too.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(db_.c_str(), 0), 0);
  }
  for (const char* command : {"list", "add"}) {
    client::RunResult r =
        client::RunZarvoAs(Nobody, {command, db_, ZARVO_SAMPLES "/mail/01-plain.eml"});
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("permission denied: this user may not read the database file"),
              std::string::npos)
        << r.err;
  }
  // Mode 0555 takes write permission from the folder; as root, the folder of mode 0755 already
  // bars another user from creating files in it.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
  }
  client::RunResult r = client::RunZarvoAs(Nobody, {"new", dir_.File("other.db")});
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_NE(r.err.find("permission denied: this user may not create files in " + dir_.Path()),
            std::string::npos)
      << r.err;
  ::chmod(dir_.Path().c_str(), 0700);
}

// A database that may not be written is read and exported, but nothing is stored: add, memo
// and import are refused, the export's log lines are shown and said not to be stored, and no
// file appears beside the database (SQLite's -wal and -shm).
class ReadOnlyDatabaseTest : public MailCommandsTest {
 protected:
  // Fills the database, then exports it once so that its log holds lines.
  void Fill() {
    ASSERT_FALSE(Add(ZARVO_SAMPLES "/mail/01-plain.eml").empty());
    client::RunResult memo = RunZarvo(
        {"memo", db_, "--subject", "Plan", "--from", "a@example.org", "--to", "b@example.org"});
    ASSERT_EQ(memo.exitStatus, 0) << memo.err;
    memoId_ = Lines(memo.out).at(0);
    // The first export writes the log lines that the checks below expect to find unchanged.
    ASSERT_EQ(RunZarvo({"export", db_, "--to", out_.File("first")}).exitStatus, 0);
  }

  void ExpectReadButNotWritten() {
    std::string folder = db_.substr(0, db_.rfind('/'));
    // The folder's files, the database's bytes and its log are taken first, to be compared at the
    // end.
    std::vector<std::string> filesBefore = FilesIn(folder);
    std::string bytes = testhost::ReadWholeFile(db_);
    std::string log = RunZarvo({"log", db_}).out;
    // Two messages, the added one and the memo, were exported by Fill.
    EXPECT_NE(log.find("Number of Messages Exported: 2"), std::string::npos) << log;

    client::RunResult list = RunZarvo({"list", db_});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(Lines(list.out).size(), 2u) << list.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show", db_, memoId_},
                                                 {"show", db_, memoId_, "--mime"},
                                                 {"folders", db_},
                                                 {"list", db_, "--folder", "Inbox"}}) {
      client::RunResult r = RunZarvo(args);
      EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
      EXPECT_FALSE(r.out.empty()) << args[0];
    }

    std::string out = out_.File("again");
    client::RunResult exported = RunZarvo({"export", db_, "--to", out});
    EXPECT_EQ(exported.exitStatus, 0) << exported.err;
    const std::string notice =
        "zarvo: the database is read-only: the log lines of this run are not stored\n";
    size_t at = exported.err.find(notice);
    EXPECT_NE(at, std::string::npos) << exported.err;
    // The read-only notice must be said exactly once in the run, not once per log line.
    EXPECT_EQ(exported.err.find(notice, at + 1), std::string::npos) << exported.err;
    EXPECT_NE(exported.err.find("  Number of Messages Exported: 2"), std::string::npos);
    // The memo with subject Plan becomes Plan.msg, which the import commands below use.
    EXPECT_TRUE(std::filesystem::exists(out + "/Plan.msg"));

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", db_, ZARVO_SAMPLES "/mail/01-plain.eml"},
          {"memo", db_, "--subject", "x", "--from", "a@example.org", "--to", "b@example.org"},
          {"import", db_, out + "/Plan.msg"},
          {"import", db_, "--folder", "New", "--create-folder", out + "/Plan.msg"}}) {
      client::RunResult r = RunZarvo(args);
      // Every writing command fails with status 1, says the database is read-only and why, says
      // nothing was changed, and prints no ID.
      EXPECT_EQ(r.exitStatus, 1) << args[0] << ": " << r.err;
      EXPECT_NE(r.err.find(": the database is read-only ("), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(RunZarvo({"log", db_}).out, log);
    EXPECT_EQ(testhost::ReadWholeFile(db_), bytes);
    // The same file names in the folder show that no -wal or -shm file was left beside the
    // database.
    EXPECT_EQ(FilesIn(folder), filesBefore);
  }

  static std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testhost::TempDir out_;  // the message files, away from the database's folder
  std::string memoId_;
};

// chmod 0444: read-only also to root, who could write it anyway.
TEST_F(ReadOnlyDatabaseTest, AFileWithoutWritePermission) {
  Fill();
  // Read-only by mode only; the folder stays writable.
  ASSERT_EQ(::chmod(db_.c_str(), 0444), 0);
  ExpectReadButNotWritten();
  client::RunResult r = RunZarvo({"add", db_, ZARVO_SAMPLES "/mail/01-plain.eml"});
  EXPECT_NE(r.err.find("(the file is read-only)"), std::string::npos) << r.err;
}

// A tmpfs at `path` (made here) in a mount namespace of this test process's own, so that no
// mount outlives the process; unmounted at scope exit.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& path) : path_(path) {
    // Each step runs only if the one before it succeeded. The new mount namespace is this
    // process's own, and the recursive private remount of / stops the tmpfs from showing in the
    // namespace it came from. zarvo, run as a child process, inherits the namespace and so sees
    // the mount.
    mounted_ = ::mkdir(path.c_str(), 0700) == 0 && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("zarvo-test", path.c_str(), "tmpfs", 0, "size=16m") == 0;
  }
  ~TmpfsMount() {
    if (mounted_)
      ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  bool MakeReadOnly() {
    // Remounted read-only in place, so files written before stay and can only be read.
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_;
};

constexpr const char* CannotMount =
    "this process may not mount a file system (not root, or no CAP_SYS_ADMIN)";

TEST_F(ReadOnlyDatabaseTest, ADatabaseOnAReadOnlyFileSystem) {
  TmpfsMount mount(dir_.File("ro"));
  // Without the right to mount, the test is skipped rather than failed.
  if (!mount.Mounted())
    GTEST_SKIP() << CannotMount;
  db_ = dir_.File("ro/mail.db");
  ASSERT_EQ(RunZarvo({"new", db_}).exitStatus, 0);
  // The database is filled while the file system is still writable.
  Fill();
  ASSERT_TRUE(mount.MakeReadOnly());
  ExpectReadButNotWritten();
  client::RunResult r = RunZarvo({"new", dir_.File("ro/other.db")});
  EXPECT_EQ(r.exitStatus, 2);
  // A new database on it is refused with status 2 and the reason.
  EXPECT_NE(r.err.find("is on a read-only file system"), std::string::npos) << r.err;
}

// Transactions still in the write-ahead log are part of the database: on a read-only file
// system they are read through the log's index, and without the index the database is
// refused rather than read without them.
TEST_F(ReadOnlyDatabaseTest, TransactionsInTheWriteAheadLogAreReadOrTheDatabaseRefused) {
  ASSERT_FALSE(Add(ZARVO_SAMPLES "/mail/01-plain.eml").empty());
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &writer), SQLITE_OK);
  // With automatic checkpoints off, the inserted row stays in the -wal file, not in the database
  // file, while the writer is open.
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA wal_autocheckpoint=0; INSERT INTO log(time, text) "
                         "VALUES('2026-12-01 09:15:00', 'only in the log file')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  TmpfsMount withIndex(dir_.File("with-index")), withoutIndex(dir_.File("without-index"));
  if (!withIndex.Mounted() || !withoutIndex.Mounted()) {
    // The writer is closed before skipping, as it would otherwise stay open.
    sqlite3_close(writer);
    GTEST_SKIP() << CannotMount;
  }
  // The files are copied while the writer still holds the database open, since SQLite may
  // checkpoint and delete the -wal file when its last connection closes; each of the three must
  // have content for the case to hold.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string bytes = testhost::ReadWholeFile(db_ + suffix);
    ASSERT_FALSE(bytes.empty()) << suffix;
    dir_.Write(std::string("with-index/mail.db") + suffix, bytes);
    // The without-index copy gets the database and its -wal but no -shm, the log's index.
    if (std::string(suffix) != "-shm")
      dir_.Write(std::string("without-index/mail.db") + suffix, bytes);
  }
  sqlite3_close(writer);
  ASSERT_TRUE(withIndex.MakeReadOnly());
  ASSERT_TRUE(withoutIndex.MakeReadOnly());

  client::RunResult read = RunZarvo({"log", dir_.File("with-index/mail.db")});
  EXPECT_EQ(read.exitStatus, 0) << read.err;
  // The row that is only in the write-ahead log is read through the index, its time and text apart
  // by two spaces as log prints them.
  EXPECT_NE(read.out.find("2026-12-01 09:15:00  only in the log file"), std::string::npos)
      << read.out;
  client::RunResult refused = RunZarvo({"list", dir_.File("without-index/mail.db")});
  EXPECT_EQ(refused.exitStatus, 2);
  // Without the index, the database is refused with status 2, and the message names the
  // write-ahead log.
  EXPECT_NE(refused.err.find("its write-ahead log"), std::string::npos) << refused.err;
}

}  // namespace
