// Tests of a whole mailbox moved as a tree of folders: export --tree and import --tree into a
// new database, their manifests checked against the files on disk, and runs stopped by Ctrl-C
// or killed in the middle, whose manifests stay valid CSV of what they did; and the rows of a
// flat run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/folder_tree.h"
#include "client/import_records.h"
#include "client/manifest.h"
#include "client/run_zarvo.h"
#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunZarvo;
using Row = std::vector<std::string>;

// Folder name -> the subjects of its documents; "" holds the documents in no folder.
using Mailbox = std::map<std::string, std::multiset<std::string>>;

// A new database at `db` holding `mailbox`. Each subject is one document of its folder; a
// subject under a folder that comes after another one holding it (in name order) is the same
// document, in both.
void MakeMailbox(const std::string& db, const Mailbox& mailbox) {
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  DBHANDLE handle = 0;
  ASSERT_EQ(nnotes::OpenDatabase(db, &handle), 0);
  std::map<std::string, NOTEID> documents;  // of the folders before
  for (const auto& [name, subjects] : mailbox) {
    NOTEID folder = 0;
    if (!name.empty() && nnotes::FindFolder(handle, name, &folder) != 0) {
      ASSERT_EQ(nnotes::CreateFolder(handle, name, &folder), 0) << name;
    }
    std::map<std::string, NOTEID> stored;
    for (const std::string& subject : subjects) {
      if (documents.count(subject) != 0) {
        DHANDLE table = 0;
        ASSERT_EQ(nnotes::CreateIdTable(&table), 0);
        ASSERT_EQ(nnotes::InsertIds(table, {documents[subject]}), 0);
        ASSERT_EQ(NotesAddToFolder(handle, 0, folder, table, 0), 0);
        nnotes::FreeIdTable(table);
        continue;
      }
      nnotes::Note note;
      nnotes::ItemizeMessage("Subject: " + subject +
                                 "\r\nFrom: ada@example.org\r\nTo: bob@example.org\r\n\r\nAbout " +
                                 subject + "\r\n",
                             &note);
      ASSERT_EQ(nnotes::StoreNewDocument(handle, &note, folder, &stored[subject]), 0);
    }
    documents.insert(stored.begin(), stored.end());
  }
  nnotes::CloseDatabase(handle);
}

// Every folder of the database at `db` with the subjects of its documents, as zarvo lists them.
Mailbox ReadMailbox(const std::string& db) {
  Mailbox mailbox;
  for (const std::string& line : Lines(RunZarvo({"folders", db}).out)) {
    std::string name = line.substr(line.find('\t') + 1);
    name = name.substr(0, name.find('\t'));
    std::multiset<std::string>& subjects = mailbox[name];
    for (const std::string& document : Lines(RunZarvo({"list", db, "--folder", name}).out))
      subjects.insert(document.substr(document.rfind('\t') + 1));
  }
  return mailbox;
}

// The rows of the manifest at `path` under its header `header`; it must be valid CSV that ends
// with a whole row, every row of seven fields.
std::vector<Row> ReadManifest(const std::string& path, const char* header) {
  std::string text = testhost::ReadWholeFile(path);
  std::vector<Row> rows;
  size_t whole = 0;
  EXPECT_TRUE(client::ParseCsv(text, &rows, &whole)) << text;
  EXPECT_EQ(text.size(), whole) << "a row is cut short:\n" << text;
  if (rows.empty()) {
    ADD_FAILURE() << path << " has no header";
    return rows;
  }
  EXPECT_EQ(client::CsvRow(rows[0]), std::string(header) + "\r\n");
  rows.erase(rows.begin());
  for (const Row& row : rows)
    EXPECT_EQ(row.size(), 7u) << client::CsvRow(row);
  return rows;
}

// The .msg files under `root`, relative to it.
std::set<std::string> MessageFilesUnder(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".msg")
      files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

// Checks that `bytes` and `sha256` are those of the file at `path`.
void ExpectSameFile(const std::string& path, const std::string& bytes, const std::string& sha256) {
  client::ImportedFile file;
  std::string error;
  ASSERT_TRUE(client::IdentifyFile(path, true, &file, &error)) << path << ": " << error;
  EXPECT_EQ(std::to_string(file.size), bytes) << path;
  EXPECT_EQ(file.sha256, sha256) << path;
}

// The folder a file of the tree (relative to its root) belongs to: its directory's, or `top`.
std::string FolderOfFile(const std::string& file, const std::string& top) {
  std::string directory = std::filesystem::path(file).parent_path().string();
  return directory.empty() ? top : client::FolderNameOf(directory);
}

// A mailbox of nested folders, one named as no directory may be, a document in two folders
// and one in none goes out as a tree and comes back into a new database with the same
// folders and subjects; both manifests hold one row per file, whose size and SHA-256 are
// those on disk. Run again with --resume, each does nothing more and adds no row.
TEST(TreeTest, AMailboxGoesOutAsATreeAndComesBackWithItsFolders) {
  testhost::TempDir dir;
  Mailbox mailbox = {
      {"Inbox", {"Welcome", "Shared plan"}},
      {"Projects", {"Kickoff"}},
      {"Projects\\2024", {"Budget 2024", "Shared plan", "Budget 2024"}},
      {"A?", {"Odd, \"quoted\" one"}},
      {"", {"Loose note"}},
      {"Sent", {}},
      {"Drafts", {}},
  };
  std::string db = dir.File("mail.db"), out = dir.File("out");
  MakeMailbox(db, mailbox);
  std::string exportManifest = dir.File("export.csv"), importManifest = dir.File("import.csv");
  client::RunResult exported =
      RunZarvo({"export", db, "--to", out, "--tree", "--quiet", "--manifest", exportManifest});
  ASSERT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_TRUE(Contains(exported.err, "zarvo: folder \"A?\" is written to " + out + "/A_"))
      << exported.err;
  EXPECT_TRUE(Contains(exported.err, "zarvo: in all: exported 8, skipped 0, failed 0"))
      << exported.err;
  std::set<std::string> files = MessageFilesUnder(out);
  EXPECT_EQ(files,
            (std::set<std::string>{"Loose note.msg", "Inbox/Welcome.msg", "Inbox/Shared plan.msg",
                                   "Projects/Kickoff.msg", "Projects/2024/Budget 2024.msg",
                                   "Projects/2024/Budget 2024_1.msg",
                                   "Projects/2024/Shared plan.msg", "A_/Odd, quoted one.msg"}));
  EXPECT_TRUE(std::filesystem::is_directory(out + "/Sent"));

  std::vector<Row> rows = ReadManifest(exportManifest, client::ExportManifestHeader);
  std::set<std::string> listed;
  std::map<std::string, std::set<std::string>> notesOfFile;  // the note IDs of "Shared plan"
  for (const Row& row : rows) {
    EXPECT_EQ(row[5], client::ResultExported);
    std::string folder = FolderOfFile(row[2], "");
    EXPECT_EQ(row[1], folder == "A_" ? "A?" : folder) << row[2];
    EXPECT_TRUE(listed.insert(row[2]).second) << row[2] << " has two rows";
    ExpectSameFile(out + "/" + row[2], row[3], row[4]);
    notesOfFile[std::filesystem::path(row[2]).filename().string()].insert(row[0]);
  }
  EXPECT_EQ(listed, files);
  EXPECT_EQ(notesOfFile["Shared plan.msg"].size(), 1u) << "one document, in two folders";

  std::string copy = dir.File("copy.db");
  ASSERT_EQ(RunZarvo({"new", copy}).exitStatus, 0);
  client::RunResult imported =
      RunZarvo({"import", copy, "--tree", out, "--manifest", importManifest});
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_TRUE(Contains(imported.err, "zarvo: in all: 8 of 8 message files imported"))
      << imported.err;
  Mailbox expected = mailbox;
  expected["Inbox"].insert("Loose note");  // the files directly in the tree go to --folder
  expected.erase("");
  expected["A_"] = {"Odd, \"quoted\" one"};
  expected.erase("A?");
  EXPECT_EQ(ReadMailbox(copy), expected);

  rows = ReadManifest(importManifest, client::ImportManifestHeader);
  listed.clear();
  std::set<std::string> notes;
  for (const Row& row : rows) {
    EXPECT_EQ(row[5], client::ResultImported) << row[0] << ": " << row[6];
    EXPECT_EQ(row[3], FolderOfFile(row[0], "Inbox")) << row[0];
    EXPECT_TRUE(listed.insert(row[0]).second) << row[0] << " has two rows";
    EXPECT_TRUE(notes.insert(row[4]).second) << "note ID " << row[4] << " given twice";
    ExpectSameFile(out + "/" + row[0], row[1], row[2]);
  }
  EXPECT_EQ(listed, files);

  // Again with --resume: nothing left to do, and the manifests keep their rows, no more.
  std::string exportBefore = testhost::ReadWholeFile(exportManifest);
  std::string importBefore = testhost::ReadWholeFile(importManifest);
  client::RunResult again =
      RunZarvo({"export", db, "--to", out, "--tree", "--resume", "--manifest", exportManifest});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(Contains(again.err, "zarvo: in all: exported 0,")) << again.err;
  again = RunZarvo({"import", copy, "--tree", out, "--resume", "--manifest", importManifest});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(MessageFilesUnder(out), files);
  EXPECT_EQ(testhost::ReadWholeFile(exportManifest), exportBefore);
  EXPECT_EQ(testhost::ReadWholeFile(importManifest), importBefore);
  EXPECT_EQ(ReadMailbox(copy), expected);

  // Without --resume a manifest with rows is not overwritten.
  client::RunResult refused =
      RunZarvo({"export", db, "--to", dir.File("other"), "--tree", "--manifest", exportManifest});
  EXPECT_EQ(refused.exitStatus, 2) << refused.err;
  EXPECT_EQ(testhost::ReadWholeFile(exportManifest), exportBefore);
}

// A flat run's manifest has a row for each note or file, whatever became of it: a note
// written, one the exporter could not convert (multiparts nested too deep), one that is no
// mail, a file imported and one that is not there; the paths relative to DIR, or as given.
TEST(ManifestRunTest, AFlatRunGivesEveryNoteAndFileItsRow) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db"), out = dir.File("out"), manifest = dir.File("export.csv");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string deep = "From: a@example.org\r\nSubject: Deep\r\nMIME-Version: 1.0\r\n";
  for (int i = 0; i < 170; ++i) {
    deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  }
  deep += "Content-Type: text/plain\r\n\r\nbottom\r\n";
  ASSERT_EQ(RunZarvo({"add", db, dir.Write("deep.eml", deep),
                      dir.Write("fine.eml", "From: a@example.org\r\nSubject: Fine\r\n\r\nHi\r\n")})
                .exitStatus,
            0);
  ASSERT_EQ(RunZarvo({"memo", db, "--subject", "Meeting", "--from", "a@example.org", "--to",
                      "b@example.org", "--form", "Appointment"})
                .exitStatus,
            0);
  client::RunResult exported =
      RunZarvo({"export", db, "--folder", "Inbox", "--to", out, "--manifest", manifest});
  EXPECT_EQ(exported.exitStatus, 1) << exported.err;
  std::vector<Row> rows = ReadManifest(manifest, client::ExportManifestHeader);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((Row{rows[0][1], rows[0][2], rows[0][3], rows[0][5]}),
            (Row{"Inbox", "Deep.msg", "", client::ResultFailed}));
  EXPECT_TRUE(Contains(rows[0][6], "Failed to convert MIME message into MSG")) << rows[0][6];
  EXPECT_EQ((Row{rows[1][2], rows[1][5], rows[1][6]}),
            (Row{"Fine.msg", client::ResultExported, ""}));
  ExpectSameFile(out + "/Fine.msg", rows[1][3], rows[1][4]);
  EXPECT_EQ((Row{rows[2][2], rows[2][5]}), (Row{"", client::ResultSkipped}));
  EXPECT_TRUE(Contains(rows[2][6], "Only Memo and Reply")) << rows[2][6];

  manifest = dir.File("import.csv");
  std::string missing = out + "/Gone.msg";
  client::RunResult imported =
      RunZarvo({"import", db, "--manifest", manifest, out + "/Fine.msg", missing});
  EXPECT_EQ(imported.exitStatus, 1) << imported.err;
  rows = ReadManifest(manifest, client::ImportManifestHeader);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ((Row{rows[0][0], rows[0][3], rows[0][5]}),
            (Row{out + "/Fine.msg", "Inbox", client::ResultImported}));
  ExpectSameFile(out + "/Fine.msg", rows[0][1], rows[0][2]);
  EXPECT_FALSE(rows[0][4].empty());
  EXPECT_EQ((Row{rows[1][0], rows[1][1], rows[1][4], rows[1][5], rows[1][6]}),
            (Row{missing, "", "", client::ResultNotImported, "no such file"}));
}

// The walk of an import's tree does not follow a symbolic link back up the tree, leaves out
// files not named .msg and refuses, with a row, a .msg file that holds no message.
TEST(TreeTest, ImportOfATreeNeitherLoopsNorTakesOtherFiles) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db"), out = dir.File("out");
  MakeMailbox(db, {{"Deep\\Down", {"Bottom"}}, {"", {"Top"}}});
  ASSERT_EQ(RunZarvo({"export", db, "--to", out, "--tree"}).exitStatus, 0);
  std::filesystem::create_directory_symlink(out, out + "/Deep/Down/loop");
  dir.Write("out/Deep/notes.txt", "not a message file");
  dir.Write("out/Deep/mail.msg", "From: a@example.org\r\nSubject: x\r\n\r\nbody\r\n");
  std::string copy = dir.File("copy.db"), manifest = dir.File("import.csv");
  ASSERT_EQ(RunZarvo({"new", copy}).exitStatus, 0);
  client::RunResult imported =
      RunZarvo({"import", copy, "--tree", out, "--folder", "Drafts", "--manifest", manifest});
  EXPECT_EQ(imported.exitStatus, 1) << imported.err;
  EXPECT_TRUE(Contains(imported.err, out + "/Deep/Down/loop: a symbolic link to a folder, not "
                                           "followed"))
      << imported.err;
  EXPECT_TRUE(Contains(imported.err, "1 file under " + out + ", not named .msg, is left out"))
      << imported.err;
  EXPECT_TRUE(
      Contains(imported.err, "zarvo: in all: 2 of 3 message files imported; 1 not imported"))
      << imported.err;
  Mailbox back = ReadMailbox(copy);
  EXPECT_EQ(back["Drafts"], std::multiset<std::string>{"Top"});
  EXPECT_EQ(back["Deep\\Down"], std::multiset<std::string>{"Bottom"});
  EXPECT_TRUE(back.count("Deep")) << "each directory is a folder";
  std::vector<Row> rows = ReadManifest(manifest, client::ImportManifestHeader);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "Deep/mail.msg");
  EXPECT_EQ(rows[1][5], client::ResultNotImported);
  EXPECT_TRUE(Contains(rows[1][6], "internet mail")) << rows[1][6];
}

// On a terminal one progress bar goes over the whole tree, each way, and the summary of each
// folder is printed above it, not onto it.
TEST(TreeTest, OneProgressBarGoesOverTheWholeTree) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db"), out = dir.File("out"), copy = dir.File("copy.db");
  MakeMailbox(db, {{"Inbox", {"One", "Two", "Three"}}, {"Projects\\Old", {"Four", "Five"}}});
  ASSERT_EQ(RunZarvo({"new", copy}).exitStatus, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", db, "--to", out, "--tree", "--quiet"},
        std::vector<std::string>{"import", copy, "--tree", out}}) {
    client::RunResult r =
        client::RunZarvoOnTerminal(args, 100, [](int, int, const std::string&) {});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "] 5 of 5 ")) << args[0] << ": " << r.err;
    EXPECT_FALSE(Contains(r.err, "left\x1b[Kzarvo:"))
        << args[0] << ": a line on the bar: " << r.err;
    EXPECT_TRUE(Contains(r.err, "\x1b[Kzarvo: in all:")) << r.err;
  }
}

// Runs zarvo with `args` and kills it (SIGKILL) while it waits in the platform call `stall`
// ("OPERATION#N": its Nth call of OPERATION); whether it was killed there, before it ended by
// itself.
bool KillWhenStalled(const std::vector<std::string>& args, const std::string& stall) {
  bool sent = false;
  client::RunResult killed = client::RunZarvoStoppedAt(stall, SIGKILL, args, &sent);
  return sent && killed.exitStatus == -1;
}

// A tree export or import killed outright in the middle leaves a manifest that is valid CSV of
// whole rows, each telling the truth about its file; --resume then ends the work and its rows,
// and every file has one. Each is killed in the middle of the 21st file of the second folder:
// the export while it saves the message into the file, the import while it stores the note.
TEST(TreeTest, AKilledRunLeavesAValidManifestAndResumeCompletesIt) {
  constexpr int Notes = 60;
  testhost::TempDir dir;
  std::string db = dir.File("mail.db"), out = dir.File("out");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string mbox = dir.Write("mail.mbox", client::ReportsMbox(Notes, 2000));
  {
    DBHANDLE handle = 0;
    NOTEID folder = 0;
    ASSERT_EQ(nnotes::OpenDatabase(db, &handle), 0);
    ASSERT_EQ(nnotes::CreateFolder(handle, "Reports\\Weekly", &folder), 0);
    nnotes::CloseDatabase(handle);
  }
  for (const char* folder : {"Inbox", "Reports\\Weekly"})
    ASSERT_EQ(RunZarvo({"add", db, "--folder", folder, "--mbox", mbox}).exitStatus, 0);

  std::string manifest = dir.File("export.csv");
  std::string at = "#" + std::to_string(Notes + 21);
  ASSERT_TRUE(KillWhenStalled({"export", db, "--to", out, "--tree", "--manifest", manifest},
                              "IMessage::SaveChanges" + at))
      << "the export ended before it was killed";
  std::vector<Row> rows = ReadManifest(manifest, client::ExportManifestHeader);
  EXPECT_GT(rows.size(), static_cast<size_t>(Notes + 19));
  EXPECT_LT(rows.size(), static_cast<size_t>(2 * Notes));
  for (const Row& row : rows)
    ExpectSameFile(out + "/" + row[2], row[3], row[4]);
  client::RunResult resumed = RunZarvo(
      {"export", db, "--to", out, "--tree", "--resume", "--quiet", "--manifest", manifest});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  std::set<std::string> files = MessageFilesUnder(out), listed;
  EXPECT_EQ(files.size(), static_cast<size_t>(2 * Notes));
  for (const Row& row : ReadManifest(manifest, client::ExportManifestHeader)) {
    ExpectSameFile(out + "/" + row[2], row[3], row[4]);
    listed.insert(row[2]);
  }
  EXPECT_EQ(listed, files);

  std::string copy = dir.File("copy.db");
  manifest = dir.File("import.csv");
  ASSERT_EQ(RunZarvo({"new", copy}).exitStatus, 0);
  ASSERT_TRUE(KillWhenStalled({"import", copy, "--tree", out, "--manifest", manifest},
                              "NotesUpdateNote" + at))
      << "the import ended before it was killed";
  rows = ReadManifest(manifest, client::ImportManifestHeader);
  EXPECT_GT(rows.size(), static_cast<size_t>(Notes + 19));
  for (const Row& row : rows)
    ExpectSameFile(out + "/" + row[0], row[1], row[2]);
  resumed = RunZarvo({"import", copy, "--tree", out, "--resume", "--manifest", manifest});
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  // Every message came back; the one under way when the import was killed may have been
  // stored before its record was written, and then comes twice.
  Mailbox back = ReadMailbox(copy);
  std::set<std::string> subjects;
  for (int i = 0; i < Notes; ++i)
    subjects.insert("Report " + std::to_string(i));
  for (const char* folder : {"Inbox", "Reports\\Weekly"}) {
    EXPECT_EQ(std::set<std::string>(back[folder].begin(), back[folder].end()), subjects) << folder;
  }
  EXPECT_LE(back["Inbox"].size() + back["Reports\\Weekly"].size(), 2u * Notes + 1);
  listed.clear();
  for (const Row& row : ReadManifest(manifest, client::ImportManifestHeader))
    listed.insert(row[0]);
  // The file under way when the import was killed may be recorded without its row yet.
  EXPECT_GE(listed.size() + 1, files.size());
  for (const std::string& file : listed)
    EXPECT_TRUE(files.count(file)) << file;
}

// Ctrl-C stops the whole tree, not just the folder under way: the folders after it get no
// file, the exit status is 130, and --tree --resume exports the rest and only the rest.
TEST(TreeTest, CtrlCStopsTheWholeTreeAndResumeExportsTheRest) {
  constexpr int Notes = 60;
  testhost::TempDir dir;
  std::string db = dir.File("mail.db"), out = dir.File("out");
  MakeMailbox(db, {{"Later", {}}});
  std::string mbox = dir.Write("mail.mbox", client::ReportsMbox(Notes, 2000));
  for (const char* folder : {"Inbox", "Later"})
    ASSERT_EQ(RunZarvo({"add", db, "--folder", folder, "--mbox", mbox}).exitStatus, 0);
  // The run waits in the file of its 30th note until the signal comes.
  bool sent = false;
  client::RunResult stopped = client::RunZarvoStoppedAt(
      "StgCreateDocfile#30", SIGINT, {"export", db, "--to", out, "--tree"}, &sent);
  ASSERT_TRUE(sent);
  EXPECT_EQ(stopped.exitStatus, 130) << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "the export of the tree stopped at the folder \"Inbox\""))
      << stopped.err;
  size_t first = client::Names(out + "/Inbox").size();
  EXPECT_LT(first, static_cast<size_t>(Notes));
  EXPECT_TRUE(client::Names(out + "/Later").empty());
  client::RunResult resumed =
      RunZarvo({"export", db, "--to", out, "--tree", "--resume", "--quiet"});
  EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_TRUE(Contains(resumed.err, "zarvo: in all: exported " + std::to_string(2 * Notes - first) +
                                        ", skipped 0, failed 0"))
      << resumed.err;
  EXPECT_EQ(client::Names(out + "/Inbox").size(), static_cast<size_t>(Notes));
  EXPECT_EQ(client::Names(out + "/Later").size(), static_cast<size_t>(Notes));
}

}  // namespace
