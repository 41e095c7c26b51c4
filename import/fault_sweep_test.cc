// The importer under a failure of each platform call in turn. For every N, the Nth call that
// an import of a few message files makes into the stand-in platform fails, counted from the
// first file's entry point on, across the files; the sweep ends with the first run that
// never reaches its Nth call, which therefore completed with nothing injected. After every
// failed run: each file is either one whole document in the folder, with nothing said, or
// nothing at all, with its failure said; no temporary file or open stream is left, the
// platform holds no more than before; and importing again the files that did not arrive
// leaves exactly one document per file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "host/file_streams.h"
#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "host/notes_api.h"
#include "import/importer.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"
#include "platform/testing/live_holds.h"
#include "platform/testing/message_files.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

namespace {

using Lines = std::vector<std::string>;

// A message file of a run: its subject and its MIME text.
struct SweepFile {
  std::string subject;
  std::string mime;
};

// One shape of run the sweep fails call by call: the files imported one after the other.
struct RunShape {
  const char* name;
  std::vector<SweepFile> files;
};

const char FiguresMime[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "See the sheet.\r\n"
    "--b\r\n"
    "Content-Type: text/csv; name=\"q4.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"q4.csv\"\r\n"
    "\r\n"
    "a,b\r\n1,2\r\n"
    "--b--\r\n";

// A message longer than one piece of the copy through the temporary file.
std::string LongMime() {
  std::string text =
      "From: Ada Lovelace <ada@example.org>\r\n"
      "To: Bob Builder <bob@example.org>\r\n"
      "Subject: Long minutes\r\n"
      "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n";
  for (int line = 0; line < 150; ++line)
    text += "Line " + std::to_string(100000 + line) + " of the minutes, kept as it was said.\r\n";
  return text;
}

const char MinutesMime[] =
    "From: Carol Clerk <carol@example.org>\r\n"
    "To: Dan Drum <dan@example.org>\r\n"
    "Subject: Minutes\r\n"
    "Date: Wed, 02 Dec 2026 10:00:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "Agreed.\r\n";

// The operations whose failure leaves the stored document outside every folder: a document
// that could not be filed is removed again, unless its note ID could not be read, and then
// the import says that it stays outside every folder.
const std::set<std::string> FilingOperations = {"NotesGetNoteInfo"};

// The documents' MIME texts as Notes hands them to a reader, made stable, by subject.
std::map<std::string, std::string> MimeBySubject(DBHANDLE db, NOTEID folder) {
  std::map<std::string, std::string> texts;
  std::vector<NOTEID> ids;
  EXPECT_EQ(nnotes::ListDocuments(db, folder, &ids), 0);
  for (NOTEID id : ids) {
    nnotes::Note stored;
    EXPECT_EQ(nnotes::ReadNote(db, id, &stored), 0);
    const nnotes::Item* subject = stored.Find("Subject");
    std::string text;
    NOTEHANDLE note = 0;
    if (NotesOpenNote(db, id, 0, &note) == 0) {
      DHANDLE stream = 0;
      if (NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_READ, &stream) == 0) {
        char buffer[4096];
        DWORD got = 0;
        while (NotesReadMimeStream(buffer, &got, sizeof(buffer), stream) == 0)
          text.append(buffer, got);
        NotesCloseMimeStream(stream);
      }
      NotesCloseNote(note);
    }
    texts[subject != nullptr ? nnotes::ItemText(*subject, &stored) : ""] =
        testhost::StableMime(text);
  }
  return texts;
}

class ImportFaultSweepTest : public ::testing::Test {
 protected:
  // The documents of the database (folder 0) or of one folder, by their subjects.
  static std::multiset<std::string> Subjects(DBHANDLE db, NOTEID folder) {
    std::vector<NOTEID> ids;
    EXPECT_EQ(nnotes::ListDocuments(db, folder, &ids), 0);
    std::multiset<std::string> subjects;
    for (NOTEID id : ids) {
      nnotes::Note note;
      EXPECT_EQ(nnotes::ReadNote(db, id, &note), 0);
      const nnotes::Item* item = note.Find("Subject");
      subjects.insert(item != nullptr ? nnotes::ItemText(*item, &note) : "(no subject)");
    }
    return subjects;
  }

  // What the import of one file said and returned.
  struct Outcome {
    STATUS status = 0;
    Lines said;  // host messages and message boxes
  };

  // Imports each file of `paths` in turn into the Inbox of `db`; with `nth`, the Nth platform
  // call from the first entry on fails. *failedOperation names it, empty when never reached.
  std::vector<Outcome> Import(DBHANDLE db, NOTEID inbox, const std::vector<std::string>& paths,
                              std::optional<int> nth, std::string* failedOperation) {
    unsigned char context[64] = {0};
    std::memcpy(context + FilterContextDatabaseHandle, &db, sizeof(db));
    std::memcpy(context + FilterContextFolderNoteId, &inbox, sizeof(inbox));
    std::vector<Outcome> outcomes;
    fault::Reset();
    if (nth)
      fault::FailNthCall(*nth, nnotes::ErrDatabaseIo, E_FAIL);
    for (const std::string& path : paths) {
      size_t messages = host_.Messages().size();
      size_t boxes = host_.MessageBoxes().size();
      Outcome outcome;
      outcome.status = ImportView(context, 0, nullptr, 0, kernel32::DosPath(path).c_str());
      outcome.said.assign(host_.Messages().begin() + static_cast<std::ptrdiff_t>(messages),
                          host_.Messages().end());
      outcome.said.insert(outcome.said.end(),
                          host_.MessageBoxes().begin() + static_cast<std::ptrdiff_t>(boxes),
                          host_.MessageBoxes().end());
      outcomes.push_back(outcome);
    }
    failedOperation->clear();
    fault::NthCallFailed(failedOperation);
    fault::Reset();  // what follows looks at the result with nothing injected
    return outcomes;
  }

  // Fails each call of an import of `shape` in turn, checking each failed run and the
  // import again of what did not arrive; returns how many runs were failed.
  int Sweep(const RunShape& shape) {
    std::vector<std::string> paths;
    std::multiset<std::string> all;
    for (const SweepFile& file : shape.files) {
      paths.push_back(dir_.File(file.subject + ".msg"));
      EXPECT_TRUE(testhost::WriteMessageFile(file.mime, paths.back()));
      all.insert(file.subject);
    }
    // What each file becomes when nothing fails.
    std::map<std::string, std::string> whole;
    {
      std::string dbPath = dir_.File(std::string(shape.name) + ".whole.db");
      EXPECT_EQ(nnotes::CreateDatabase(dbPath), 0);
      DBHANDLE db = 0;
      EXPECT_EQ(nnotes::OpenDatabase(dbPath, &db), 0);
      NOTEID inbox = 0;
      EXPECT_EQ(nnotes::FindFolder(db, "Inbox", &inbox), 0);
      std::string none;
      Import(db, inbox, paths, std::nullopt, &none);
      whole = MimeBySubject(db, inbox);
      EXPECT_EQ(whole.size(), shape.files.size());
      EXPECT_EQ(nnotes::CloseDatabase(db), 0);
    }
    int nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(std::string(shape.name) + ", call " + std::to_string(nth) + " fails");
      std::string dbPath = dir_.File(std::string(shape.name) + "." + std::to_string(nth) + ".db");
      EXPECT_EQ(nnotes::CreateDatabase(dbPath), 0);
      DBHANDLE db = 0;
      EXPECT_EQ(nnotes::OpenDatabase(dbPath, &db), 0);
      NOTEID inbox = 0;
      EXPECT_EQ(nnotes::FindFolder(db, "Inbox", &inbox), 0);
      testhost::LiveHolds before = testhost::LiveHolds::Now();

      std::string failed;
      std::vector<Outcome> outcomes = Import(db, inbox, paths, nth, &failed);
      SCOPED_TRACE("the failed call: " + (failed.empty() ? "none" : failed));
      testhost::LiveHolds after =
          testhost::ForgivingRefusedRelease(testhost::LiveHolds::Now(), before, failed);
      // The one-entry ID table of a folder add stays: the filters have no operation to free
      // it. Everything else is given back.
      EXPECT_LE(after.idTables, before.idTables + paths.size());
      after.idTables = before.idTables;
      EXPECT_EQ(after, before) << "held after the run";
      EXPECT_EQ(CloseAllFileStreams(), 0) << "streams left open";
      std::vector<std::string> left;
      for (const auto& entry : std::filesystem::directory_iterator(tmp_))
        left.push_back(entry.path().filename().string());
      if (failed == "DeleteFileA") {
        // The deletion the platform refused keeps its one file; the next run's start removes
        // such leftovers, here the test does.
        EXPECT_LE(left.size(), 1u);
        for (const std::string& name : left)
          std::filesystem::remove(tmp_ + "/" + name);
      } else {
        EXPECT_EQ(left, Lines{}) << "left in the temporary folder";
      }

      std::multiset<std::string> filed = Subjects(db, inbox);
      std::multiset<std::string> stored = Subjects(db, 0);
      if (filed != stored) {
        // A document outside every folder: only a failed filing may leave one, and it says so.
        EXPECT_TRUE(FilingOperations.count(failed) != 0) << "a document outside every folder";
      }
      std::vector<std::string> again;
      for (size_t i = 0; i < shape.files.size(); ++i) {
        const SweepFile& file = shape.files[i];
        SCOPED_TRACE(file.subject);
        size_t copies = filed.count(file.subject);
        EXPECT_LE(copies, 1u);
        const Outcome& outcome = outcomes[i];
        if (copies == 1) {
          // Imported: whole, and nothing said against it.
          EXPECT_EQ(outcome.status, 0);
          EXPECT_EQ(outcome.said, Lines{});
          EXPECT_EQ(MimeBySubject(db, inbox)[file.subject], whole[file.subject])
              << "the document holds another message than an import with nothing failing";
        } else {
          // Not imported: said, unless what failed was the saying itself.
          EXPECT_TRUE(outcome.status != 0 || !outcome.said.empty() || failed == "MessageBoxW")
              << "a file not imported, and nothing said";
          if (stored.count(file.subject) == 0)
            again.push_back(paths[i]);
        }
      }
      if (failed.empty()) {
        // The Nth call was never reached: every file arrived, the sweep is done.
        EXPECT_EQ(filed, all);
        EXPECT_EQ(nnotes::CloseDatabase(db), 0);
        break;
      }
      // The import again of the files that did not arrive.
      std::string none;
      for (const Outcome& outcome : Import(db, inbox, again, std::nullopt, &none)) {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.said, Lines{});
      }
      if (filed == stored) {
        EXPECT_EQ(Subjects(db, inbox), all) << "after the import again";
        EXPECT_EQ(MimeBySubject(db, inbox), whole) << "after the import again";
      }
      EXPECT_EQ(Subjects(db, 0), all) << "each file once in the database";
      EXPECT_EQ(nnotes::CheckDatabase(db), "ok");
      EXPECT_EQ(nnotes::CloseDatabase(db), 0);
      std::filesystem::remove(dbPath);
      if (HasFatalFailure() || nth > 5000)
        break;
    }
    return nth;
  }

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  testhost::PrivateTmpDir tmpDir_{dir_};
  const std::string& tmp_ = tmpDir_.Path();
};

TEST_F(ImportFaultSweepTest, EveryFailedCallLeavesEachFileWholeOrAbsentAndSaid) {
  const RunShape shapes[] = {
      {"two", {{"Quarterly figures", FiguresMime}, {"Minutes", MinutesMime}}},
      {"long", {{"Long minutes", LongMime()}}},
  };
  for (const RunShape& shape : shapes) {
    auto start = std::chrono::steady_clock::now();
    int runs = Sweep(shape);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The sweep's size and time, for whoever keeps it fast.
    std::printf("%s: %d runs, the last one whole, in %lld ms\n", shape.name, runs,
                static_cast<long long>(took.count()));
    EXPECT_GT(runs, 1);
  }
}

}  // namespace
