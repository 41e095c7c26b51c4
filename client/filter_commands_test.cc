// Tests of `zarvo export` through the client: the selection, the counts, the refusals, and
// two exports into one folder at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/run_zarvo.h"
#include "host/com_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunZarvo;

TEST(ExportCommandTest, ExportsTheSelectionAndReportsTheCounts) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml",
                                      ZARVO_SAMPLES "/mail/05-attachments.eml",
                                      ZARVO_SAMPLES "/mail/10-thread-reply.eml"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string out = dir.File("out");

  client::RunResult exported = RunZarvo({"export", db, "--to", out});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  for (const char* line :
       {"  Halvenby Dunmarrow Version 1.0 Started", "  Number of Messages Processed: 3",
        "  Number of Messages Exported: 3", "  Number of Skipped Messages Exported: 0"}) {
    EXPECT_TRUE(Contains(exported.err, line)) << line << "\n" << exported.err;
  }
  for (const char* name :
       {"Lunch on Thursday.msg", "Contract and figures.msg", "Re Lunch on Thursday.msg"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
  }
  // The log keeps what was shown.
  EXPECT_TRUE(Contains(RunZarvo({"log", db}).out, "Number of Messages Exported: 3"));

  // Only the given IDs, into a folder that already holds their names.
  client::RunResult again = RunZarvo({"export", db, "--id", Lines(added.out)[0], "--to", out});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/Lunch on Thursday_1.msg"));
  EXPECT_TRUE(Contains(again.err, "Number of Messages Processed: 1"));

  // An empty folder is an empty selection.
  client::RunResult empty = RunZarvo({"export", db, "--folder", "Drafts", "--to", out});
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  EXPECT_TRUE(Contains(empty.err, "Number of Messages Processed: 0"));
}

TEST(ExportCommandTest, RefusesWhatItCannotDo) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string inInbox = Lines(added.out)[0];
  std::string readOnly = dir.File("read-only");
  ::mkdir(readOnly.c_str(), 0500);
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char* message;
  };
  const Case cases[] = {
      {{"export", db, "--id", "12345", "--to", dir.File("o")}, 2, "no document with note ID"},
      {{"export", db, "--folder", "Nope", "--to", dir.File("o")}, 2, "no folder named"},
      {{"export", db}, 2, "usage:"},
      {{"export", dir.File("missing.db"), "--to", dir.File("o")}, 2, "no such database"},
      {{"export", db, "--folder", "Sent", "--id", inInbox, "--to", dir.File("o")},
       2,
       "is not in the folder \"Sent\""},
      // Names Windows does not allow, anywhere in the target path; nothing is made.
      {{"export", db, "--to", dir.File("a:b/out")}, 2, "\"a:b\" holds ':'"},
      {{"export", db, "--to", dir.File("what?")}, 2, "\"what?\" holds '?'"},
      {{"export", db, "--to", dir.File("x|y")}, 2, "holds '|'"},
      {{"export", db, "--to", dir.File("<in>")}, 2, "holds '<'"},
      {{"export", db, "--to", dir.File("say \"hi\"")}, 2, "holds '\"'"},
      {{"export", db, "--to", dir.File("star*")}, 2, "holds '*'"},
      {{"export", db, "--to", dir.File("tab\there")}, 2, "holds the control character 0x09"},
      {{"export", db, "--to", dir.File("back\\slash")}, 2, "holds '\\'"},
      {{"export", db, "--to", dir.File("nul")}, 2, "\"nul\" is a device name on Windows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    client::RunResult r = RunZarvo(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    auto to = std::find(c.args.begin(), c.args.end(), "--to");
    if (to != c.args.end()) {
      EXPECT_FALSE(std::filesystem::exists(*(to + 1))) << "a refused export made its folder";
    }
  }
  if (::geteuid() != 0) {  // root writes anywhere
    client::RunResult r = RunZarvo({"export", db, "--to", readOnly});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "cannot write message files")) << r.err;
  }
}

// The message ID kept in a message file, or "" when the file does not open as one.
std::string MessageIdIn(const std::string& posixPath) {
  com::ComPtr<IStorage> storage;
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
  if (StgOpenStorage(dos.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     storage.put()) != S_OK) {
    return "";
  }
  com::ComPtr<IStream> stream;
  std::u16string text;
  if (storage->OpenStream(u"__substg1.0_1035001F", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                          stream.put()) == S_OK) {
    char16_t buffer[256];
    ULONG read = 0;
    while (stream->Read(buffer, sizeof(buffer), &read) == S_OK && read > 0)
      text.append(buffer, read / sizeof(char16_t));
  }
  return utf::Utf16ToUtf8(text);
}

// Two exports with the same subjects into one folder at once, as two users of one share
// would run them: a name one run takes is never replaced by the other, so every file holds
// the note its run logged for it, and every note is either exported or reported failed.
TEST(ExportCommandTest, TwoExportsIntoOneFolderAtOnceNeverReplaceEachOthersFiles) {
  constexpr int Notes = 1000;
  constexpr int Subjects = 50;  // 20 notes a subject in each run, so numbered names race too
  testhost::TempDir dir;
  std::string out = dir.File("out");
  ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
  const std::string runs[] = {"a", "b"};
  std::map<std::string, std::vector<std::string>> ids;  // the run's note IDs, in message order
  for (const std::string& run : runs) {
    std::string mbox;
    for (int i = 0; i < Notes; ++i) {
      mbox +=
          "From sender@example.org Tue Dec  1 09:15:00 2026\n"
          "From: sender@example.org\nTo: x@example.org\n"
          "Subject: Weekly report " +
          std::to_string(i % Subjects) +
          "\n"
          "Message-ID: <" +
          run + "-" + std::to_string(i) +
          "@example.org>\n\n"
          "Note " +
          std::to_string(i) + " of run " + run + ".\n\n";
    }
    std::string db = dir.File(run + ".db");
    ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
    client::RunResult added = RunZarvo({"add", db, "--mbox", dir.Write(run + ".mbox", mbox)});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    ids[run] = Lines(added.out);
    ASSERT_EQ(ids[run].size(), static_cast<size_t>(Notes));
  }

  client::RunResult results[2];
  {
    std::thread first([&]() { results[0] = RunZarvo({"export", dir.File("a.db"), "--to", out}); });
    std::thread second([&]() { results[1] = RunZarvo({"export", dir.File("b.db"), "--to", out}); });
    first.join();
    second.join();
  }

  const std::string exportedLabel = "Exported Message NoteID:";
  const std::string failedLabel = "Failed to create MSG file -- NoteID: ";
  const std::string dosOut = kernel32::DosPath(out) + "\\";
  std::set<std::string> files;
  int failed = 0;
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE("run " + runs[r]);
    std::map<std::string, std::string> pathOf;  // note ID to the name its line shows
    std::set<std::string> failedIds;
    for (const std::string& line : Lines(results[r].err)) {
      size_t at = line.find(exportedLabel);
      if (at != std::string::npos) {
        std::string rest = line.substr(at + exportedLabel.size());
        size_t label = rest.find(" -- Subject: ");
        ASSERT_NE(label, std::string::npos) << line;
        std::string shown = rest.substr(label + 13);
        ASSERT_EQ(shown.compare(0, dosOut.size(), dosOut), 0) << line;
        pathOf[rest.substr(0, label)] = shown.substr(dosOut.size());
      }
      at = line.find(failedLabel);
      if (at != std::string::npos) {
        std::string id = line.substr(at + failedLabel.size());
        failedIds.insert(id.substr(0, id.find(' ')));
      }
    }
    // A name the other run took between the probe and the creation fails that note, and the
    // run says so.
    if (failedIds.empty()) {
      EXPECT_EQ(results[r].exitStatus, 0) << results[r].err;
    } else {
      EXPECT_EQ(results[r].exitStatus, 1);
      EXPECT_TRUE(Contains(results[r].err, "failed " + std::to_string(failedIds.size()) + ";"));
      EXPECT_TRUE(Contains(results[r].err, "by another program")) << results[r].err;
    }
    EXPECT_TRUE(Contains(results[r].err, "Number of Messages Processed: " + std::to_string(Notes)));
    for (int i = 0; i < Notes; ++i) {
      const std::string& id = ids[runs[r]][i];
      ASSERT_EQ(pathOf.count(id), 1u) << "note " << id << " has no line";
      if (failedIds.count(id) != 0) {
        ++failed;
        continue;
      }
      EXPECT_TRUE(files.insert(pathOf[id]).second) << pathOf[id] << " exported twice";
      EXPECT_EQ(MessageIdIn(out + "/" + pathOf[id]),
                "<" + runs[r] + "-" + std::to_string(i) + "@example.org>")
          << pathOf[id] << " does not hold note " << i << " of run " << runs[r];
    }
  }
  // The folder holds the exported notes' files and nothing else: no file of a failed note,
  // no unfinished commit.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, files);
  EXPECT_EQ(files.size() + failed, 2u * Notes);
  std::printf("two exports of %d notes at once: %zu exported, %d failed to create\n", Notes,
              files.size(), failed);
}

}  // namespace

namespace {

// What one build of the filters makes of the sample mailbox, export and import back.
struct BuildRun {
  int exportStatus = -1, importStatus = -1;
  std::vector<std::string> exportLines, importLines;  // standard error, without times
  std::map<std::string, std::string> files;
  std::string imported;  // zarvo list of the folder imported into
};

std::vector<std::string> WithoutTimes(const std::string& err, const std::string& folder) {
  std::vector<std::string> lines;
  for (std::string line : Lines(err)) {
    if (line.size() > 21 && line[4] == '-' && line[13] == ':')
      line = line.substr(21);  // "YYYY-MM-DD HH:MM:SS  "
    for (size_t at; (at = line.find(folder)) != std::string::npos;)
      line.replace(at, folder.size(), "FOLDER");
    lines.push_back(line);
  }
  return lines;
}

BuildRun RunBuild(const std::string& filters) {
  testhost::TempDir dir;
  BuildRun run;
  std::string db = dir.File("mail.db"), out = dir.File("out");
  EXPECT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::vector<std::string> add = {"add", db};
  for (const auto& entry : std::filesystem::directory_iterator(ZARVO_SAMPLES "/mail"))
    add.push_back(entry.path());
  std::sort(add.begin() + 2, add.end());
  EXPECT_EQ(RunZarvo(add).exitStatus, 0);
  client::RunResult exported = RunZarvo({"export", db, "--to", out, "--filters", filters});
  run.exportStatus = exported.exitStatus;
  std::string folder = std::filesystem::path(dir.Path()).filename();  // also in DOS paths
  run.exportLines = WithoutTimes(exported.err, folder);
  for (const auto& entry : std::filesystem::directory_iterator(out))
    run.files[entry.path().filename()] = testhost::ReadWholeFile(entry.path());
  client::RunResult imported =
      RunZarvo({"import", db, "--folder", "Back", "--create-folder", "--filters", filters, out});
  run.importStatus = imported.exitStatus;
  run.importLines = WithoutTimes(imported.err, folder);
  run.imported = RunZarvo({"list", db, "--folder", "Back"}).out;
  return run;
}

// The shipped Windows DLLs, run on the client's emulator, do what the native filters do.
TEST(FilterBuildsCommandTest, BothBuildsExportAndImportTheSampleMailboxAlike) {
  BuildRun native = RunBuild("native");
  BuildRun windows = RunBuild("windows");
  EXPECT_EQ(native.exportStatus, 0);
  EXPECT_EQ(native.importStatus, 0);
  EXPECT_GT(native.files.size(), 30u);
  EXPECT_EQ(windows.exportStatus, native.exportStatus);
  EXPECT_EQ(windows.importStatus, native.importStatus);
  EXPECT_EQ(windows.exportLines, native.exportLines);
  EXPECT_EQ(windows.importLines, native.importLines);
  EXPECT_EQ(windows.imported, native.imported);
  ASSERT_EQ(windows.files.size(), native.files.size());
  for (const auto& [name, bytes] : native.files)
    EXPECT_TRUE(windows.files[name] == bytes) << name << " differs";

  testhost::TempDir dir;
  ASSERT_EQ(RunZarvo({"new", dir.File("m.db")}).exitStatus, 0);
  client::RunResult wrong =
      RunZarvo({"export", dir.File("m.db"), "--to", dir.File("o"), "--filters", "win32"});
  EXPECT_EQ(wrong.exitStatus, 2);
  EXPECT_TRUE(Contains(wrong.err, "--filters native|windows")) << wrong.err;
}

}  // namespace
