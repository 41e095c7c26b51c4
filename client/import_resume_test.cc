// Tests of import runs done again: --resume after a Ctrl-C imports each remaining file once,
// a plain rerun says what was imported before, a changed file counts as new, a document an
// earlier run left outside every folder is filed, and a disk that fills up under the database
// stops the run once, leaves no document outside a folder, and --resume finishes the job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/import_records.h"
#include "client/manifest.h"
#include "client/run_zarvo.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Count;
using client::Lines;
using client::RunZarvo;

// `count` message files "Report N.msg" in `dir`/msg, each of its own subject and a body of
// about `bodyBytes`, made by exporting received mail; their folder.
std::string MakeMessageFiles(const testhost::TempDir& dir, int count, size_t bodyBytes) {
  std::string mbox = client::ReportsMbox(count, bodyBytes);
  std::string source = dir.File("source.db");
  EXPECT_EQ(RunZarvo({"new", source}).exitStatus, 0);
  EXPECT_EQ(RunZarvo({"add", source, "--mbox", dir.Write("mail.mbox", mbox)}).exitStatus, 0);
  std::string folder = dir.File("msg");
  client::RunResult exported = RunZarvo({"export", source, "--to", folder, "--quiet"});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  return folder;
}

// How many documents of each subject `folder` of the database holds ("" for the whole
// database).
std::map<std::string, int> Subjects(const std::string& db, const std::string& folder = "") {
  std::vector<std::string> args = {"list", db};
  if (!folder.empty()) {
    args.push_back("--folder");
    args.push_back(folder);
  }
  std::map<std::string, int> subjects;
  for (const std::string& line : Lines(RunZarvo(args).out))
    ++subjects[line.substr(line.rfind('\t') + 1)];
  return subjects;
}

// Every one of `count` reports, once.
std::map<std::string, int> EachReportOnce(int count) {
  std::map<std::string, int> subjects;
  for (int i = 0; i < count; ++i)
    subjects["Report " + std::to_string(i)] = 1;
  return subjects;
}

// A Ctrl-C stops an import between files; --resume imports the rest and only the rest (the
// files named through their folder this time); a file changed since is imported again; a
// plain rerun imports again but says first how many were imported before.
TEST(ImportResumeTest, ResumeImportsEachRemainingFileOnceAndARerunSaysWhatWasImported) {
  constexpr int Files = 40;
  testhost::TempDir dir;
  std::string folder = MakeMessageFiles(dir, Files, 500);
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  // The files one by one, and a missing one early on; the run waits in storing the file after
  // it until the signal comes, however fast it goes.
  std::vector<std::string> args = {"import", db, "--quiet"};
  for (int i = 0; i < Files; ++i) {
    if (i == 20)
      args.push_back(dir.File("missing.msg"));
    args.push_back(folder + "/../msg/Report " + std::to_string(i) + ".msg");
  }
  bool sent = false;
  client::RunResult stopped = client::RunZarvoStoppedAt(
      "NotesCreateNote#21", SIGINT, args, &sent, [](const std::string& err) {
        EXPECT_TRUE(Contains(err, "missing.msg: not imported")) << err;
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(stopped.exitStatus, 130) << stopped.err;
  size_t imported = Subjects(db, "Inbox").size();
  ASSERT_GE(imported, 20u);
  ASSERT_LT(imported, static_cast<size_t>(Files)) << "the run ended before the signal came";
  EXPECT_EQ(imported, 21u) << "the file under way is the last one imported";

  client::RunResult resumed = RunZarvo({"import", db, "--resume", folder});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  std::string rest = std::to_string(Files - imported);
  EXPECT_EQ(Lines(resumed.err),
            (std::vector<std::string>{
                "zarvo: --resume: " + std::to_string(imported) + " of " + std::to_string(Files) +
                    " files are already imported into Inbox; importing the other " + rest,
                "zarvo: " + rest + " of " + rest + " message files imported into Inbox"}));
  EXPECT_EQ(Subjects(db), EachReportOnce(Files));

  // The same name with other content is another file.
  std::filesystem::copy_file(folder + "/Report 1.msg", folder + "/Report 0.msg",
                             std::filesystem::copy_options::overwrite_existing);
  client::RunResult changed = RunZarvo({"import", db, "--resume", folder});
  EXPECT_EQ(changed.exitStatus, 0) << changed.err;
  EXPECT_TRUE(Contains(changed.err, "--resume: " + std::to_string(Files - 1) + " of " +
                                        std::to_string(Files) +
                                        " files are already imported into Inbox; importing "
                                        "the other 1\n"))
      << changed.err;
  EXPECT_EQ(Subjects(db)["Report 1"], 2);

  client::RunResult again = RunZarvo(
      {"import", db, folder + "/Report 5.msg", folder + "/Report 6.msg", folder + "/Report 7.msg"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(Lines(again.err),
            (std::vector<std::string>{
                "zarvo: 3 of these files were imported into Inbox before; --resume skips them",
                "zarvo: 3 of 3 message files imported into Inbox"}));
  EXPECT_EQ(Subjects(db)["Report 6"], 2);
  // Into another folder, nothing was imported before.
  client::RunResult other =
      RunZarvo({"import", db, "--folder", "Drafts", "--resume", folder + "/Report 5.msg"});
  EXPECT_EQ(Lines(other.err),
            (std::vector<std::string>{
                "zarvo: --resume: 0 of 1 files are already imported into Drafts; importing the "
                "other 1",
                "zarvo: 1 of 1 message files imported into Drafts"}));
}

// A document an earlier run stored but could neither file nor remove is recorded as such:
// a plain rerun says so, and --resume adds that document to the folder instead of importing
// the file again.
TEST(ImportResumeTest, ResumeFilesTheDocumentAnEarlierRunLeftOutsideEveryFolder) {
  testhost::TempDir dir;
  std::string folder = MakeMessageFiles(dir, 2, 100);
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string file = folder + "/Report 1.msg";
  NOTEID inbox = 0, orphan = 0;
  {
    DBHANDLE handle = 0;
    ASSERT_EQ(nnotes::OpenDatabase(db, &handle), 0);
    ASSERT_EQ(nnotes::FindFolder(handle, "Inbox", &inbox), 0);
    nnotes::Note note;
    nnotes::ItemizeMessage("Subject: Report 1\r\nFrom: sender@example.org\r\n\r\nBody\r\n", &note);
    ASSERT_EQ(nnotes::StoreNewDocument(handle, &note, 0, &orphan), 0);
    nnotes::CloseDatabase(handle);
  }
  client::ImportedFile identity;
  std::string error;
  ASSERT_TRUE(client::IdentifyFile(file, true, &identity, &error)) << error;
  EXPECT_EQ(identity.sha256.size(), 64u);
  ASSERT_TRUE(client::ImportRecords(db, inbox).Record(identity, orphan, false, &error)) << error;

  client::RunResult plain = RunZarvo({"import", db, "--folder", "Drafts", file});
  EXPECT_FALSE(Contains(plain.err, "before")) << "the records of another folder were read";
  std::string manifest = dir.File("import.csv");
  client::RunResult resumed = RunZarvo({"import", db, "--resume", "--manifest", manifest, folder});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  // The document filed now has its row too, beside the file imported.
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(client::ParseCsv(testhost::ReadWholeFile(manifest), &rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{
                         file, std::to_string(identity.size), identity.sha256, "Inbox",
                         std::to_string(orphan), client::ResultImported,
                         "stored outside every folder by an earlier run, now added to it"}));
  EXPECT_EQ(rows[2][0], folder + "/Report 0.msg");
  EXPECT_EQ(rows[2][5], client::ResultImported);
  EXPECT_EQ(Lines(resumed.err),
            (std::vector<std::string>{
                "zarvo: --resume: 1 of 2 files are already imported into Inbox; importing the "
                "other 1",
                "zarvo: --resume: 1 of them, stored outside every folder by an earlier run, is "
                "now added to Inbox",
                "zarvo: 1 of 1 message files imported into Inbox"}));
  EXPECT_EQ(Subjects(db, "Inbox"), EachReportOnce(2));
  client::RunResult again = RunZarvo({"import", db, "--resume", folder});
  EXPECT_TRUE(Contains(again.err, "--resume: 2 of 2 files are already imported")) << again.err;
}

// The database on a small file system that fills up during the import, at other points for
// each size: the run stops at the first file that does not fit and says why once; every
// document it made is in the folder and the counts say how many; the space it set aside is
// given back; once there is space, --resume imports each remaining file exactly once.
TEST(ImportResumeTest, AFullDiskStopsTheImportOnceAndResumeFinishesIt) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  constexpr int Files = 60;
  testhost::TempDir dir;
  std::string folder = MakeMessageFiles(dir, Files, 8000);
  for (const char* size : {"size=192k", "size=256k", "size=320k", "size=384k", "size=448k"}) {
    SCOPED_TRACE(size);
    std::string small = dir.File(std::string("small-") + (size + 5));
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, size) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::string db = small + "/mail.db";
    client::RunResult made = RunZarvo({"new", db});
    client::RunResult full = RunZarvo({"import", db, "--quiet", folder});
    std::map<std::string, int> inDatabase = Subjects(db);
    std::map<std::string, int> inInbox = Subjects(db, "Inbox");
    std::error_code ignored;
    bool reserveLeft = std::filesystem::exists(db + "-zarvo-reserve", ignored);
    bool grown = ::mount(nullptr, small.c_str(), nullptr, MS_REMOUNT, "size=16m") == 0;
    client::RunResult resumed = RunZarvo({"import", db, "--resume", "--quiet", folder});
    std::map<std::string, int> after = Subjects(db);
    ::umount2(small.c_str(), MNT_DETACH);
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    EXPECT_EQ(full.exitStatus, 1) << full.err;
    EXPECT_EQ(Count(full.err, "no space left on the database's file system"), 1u) << full.err;
    EXPECT_LE(Count(full.err, "Failed to"), 1u) << full.err;
    EXPECT_EQ(inDatabase, inInbox) << "a document outside every folder";
    EXPECT_FALSE(reserveLeft);
    size_t imported = inInbox.size();
    ASSERT_GT(imported, 0u) << full.err;
    ASSERT_LT(imported, static_cast<size_t>(Files)) << full.err;
    // The file that met the full disk is not imported, or imported and recorded in the room
    // set aside; either way the counts are those of the database.
    std::string counts = "zarvo: " + std::to_string(imported) + " of " + std::to_string(Files) +
                         " message files imported into Inbox";
    size_t failed = Contains(full.err, counts + "; 1 not imported\n") ? 1 : 0;
    EXPECT_TRUE(failed == 1 || Contains(full.err, counts + "\n")) << full.err;
    EXPECT_TRUE(Contains(full.err, "zarvo: stopped after " + std::to_string(imported + failed) +
                                       " of " + std::to_string(Files) +
                                       " files: no space left on the database's file system; "
                                       "--resume imports the rest once there is space\n"))
        << full.err;

    ASSERT_TRUE(grown) << std::strerror(errno);
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_TRUE(Contains(resumed.err, "--resume: " + std::to_string(imported) + " of " +
                                          std::to_string(Files) + " files are already imported"))
        << resumed.err;
    EXPECT_EQ(after, EachReportOnce(Files));
  }
}

}  // namespace
