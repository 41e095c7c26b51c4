// The exporter under a failure of each platform call in turn. For every N, the Nth call that
// the export makes into the stand-in platform (Notes, COM, MAPI, compound files, the
// converter, the Win32 calls) fails, counted from the entry point on; the sweep ends with the
// first run that never reaches its Nth call, which therefore completed with nothing injected.
// After every failed run: the run said what failed (its status, a message, or an error line
// for each note without a file, and counts that add up), the folder holds nothing but whole
// message files, the platform holds no more than before, and a second run over the notes
// whose file is missing, as a resumed export does, leaves exactly one whole file per note.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "export/export_state.h"
#include "export/export_test_util.h"
#include "export/exporter.h"
#include "host/com_api.h"
#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"
#include "platform/testing/live_holds.h"
#include "platform/testing/message_files.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

namespace {

using Lines = std::vector<std::string>;

// A note of a run's selection: a received MIME message, or a memo written in the client
// (rich text, converted to MIME by the export) with attachments; of a mail form, or of
// another that the export skips.
struct SweepNote {
  std::string subject;
  bool memo;
  std::vector<nnotes::Attachment> attachments;
  std::string form = "Memo";
  size_t bodyLines = 0;  // lines added to a received message's body, 72 bytes each

  bool Mail() const { return form == "Memo" || form == "Reply" || form.empty(); }
};

// One shape of run the sweep fails call by call.
struct RunShape {
  const char* name;
  std::vector<SweepNote> notes;
};

using exporttest::FolderNames;
using exporttest::PlainMime;
using exporttest::Wide;

// "" when the file at `posixPath` is a whole message file that nothing else holds, with what
// a run with nothing failing writes (`expected`, as StableMime gives it); else what is wrong.
std::string CheckMessageFile(const std::string& posixPath, const std::string& expected) {
  {
    com::ComPtr<IStorage> storage;
    if (StgOpenStorage(Wide(kernel32::DosPath(posixPath)).c_str(), nullptr,
                       STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()) != S_OK) {
      return "does not open alone as a compound file";
    }
  }
  std::string mime = testhost::StableMime(testhost::MimeOfMessageFile(posixPath));
  if (mime != expected)
    return "holds another message than a run with nothing failing writes:\n" + mime;
  return "";
}

class ExportFaultSweepTest : public ::testing::Test {
 protected:
  NOTEID Store(DBHANDLE db, const SweepNote& spec) {
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, spec.form});
    if (spec.memo) {
      nnotes::RichText text = nnotes::RichTextFromPlainText("Minutes of the meeting.\nSee below.");
      for (const nnotes::Attachment& attachment : spec.attachments) {
        nnotes::RichParagraph paragraph;
        paragraph.attachmentName = attachment.fileName;
        text.paragraphs.push_back(paragraph);
      }
      note.items.push_back({"From", nnotes::ItemType::Text, "Carol Clerk <carol@example.org>"});
      note.items.push_back({"SendTo", nnotes::ItemType::TextList,
                            nnotes::EncodeTextList({"Dan Drum <dan@example.org>"})});
      note.items.push_back({"Subject", nnotes::ItemType::Text, spec.subject});
      note.items.push_back(
          {"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime({1796112000, 60})});
      note.items.push_back({"Body", nnotes::ItemType::RichText, nnotes::EncodeRichText(text)});
      for (const nnotes::Attachment& attachment : spec.attachments) {
        note.items.push_back(
            {"$FILE", nnotes::ItemType::Attachment, nnotes::EncodeAttachment(attachment)});
      }
    } else {
      std::string mime = PlainMime;
      for (size_t line = 0; line < spec.bodyLines; ++line)
        mime += "Line " + std::to_string(100000 + line) + std::string(59, '.') + "\r\n";
      nnotes::ItemizeMessage(mime, &note);
      note.items.push_back({"Subject", nnotes::ItemType::Text, spec.subject});
    }
    NOTEID id = 0;
    EXPECT_EQ(nnotes::StoreNewDocument(db, &note, 0, &id), 0);
    return id;
  }

  // One ExportView of `ids` into `folder`, with the Nth platform call failing when `nth` is
  // given. What the run logged is in *lines; *failedOperation names the call that failed, and
  // is empty when the run never reached its Nth call.
  STATUS Export(DBHANDLE db, const std::vector<NOTEID>& ids, const std::string& folder,
                std::optional<int> nth, Lines* lines, std::string* failedOperation) {
    DHANDLE table = 0;
    EXPECT_EQ(nnotes::CreateIdTable(&table), 0);
    EXPECT_EQ(nnotes::InsertIds(table, ids), 0);
    unsigned char context[64] = {0};
    std::memcpy(context + FilterContextDatabaseHandle, &db, sizeof(db));
    std::memcpy(context + FilterContextSelectionTable, &table, sizeof(table));
    std::string exportPath = kernel32::DosPath(folder) + "\\export.msg";
    nnotes::ClearRecentLog();
    fault::Reset();
    if (nth)
      fault::FailNthCall(*nth, nnotes::ErrDatabaseIo, E_FAIL);
    STATUS status = ExportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
    failedOperation->clear();
    fault::NthCallFailed(failedOperation);
    fault::Reset();  // what follows looks at the result with nothing injected
    nnotes::FreeIdTable(table);
    *lines = host_.LogTexts();
    return status;
  }

  // Fails each call of an export of `shape` in turn, checking each failed run and its resume;
  // returns how many runs were failed.
  int Sweep(const RunShape& shape) {
    std::string dbPath = dir_.File(std::string(shape.name) + ".db");
    EXPECT_EQ(nnotes::CreateDatabase(dbPath), 0);
    DBHANDLE db = 0;
    EXPECT_EQ(nnotes::OpenDatabase(dbPath, &db), 0);
    std::vector<NOTEID> ids;
    std::vector<std::string> names;
    std::vector<std::string> allNames;  // of the mail notes' files
    std::vector<NOTEID> others;         // the notes of other forms, never exported
    for (const SweepNote& note : shape.notes) {
      ids.push_back(Store(db, note));
      names.push_back(note.subject + ".msg");
      if (note.Mail())
        allNames.push_back(names.back());
      else
        others.push_back(ids.back());
    }
    std::sort(allNames.begin(), allNames.end());
    auto mailNotes = static_cast<long>(allNames.size());
    // What each file holds when nothing fails.
    std::vector<std::string> expected;
    {
      std::string folder = dir_.File(std::string(shape.name) + ".whole");
      std::filesystem::create_directories(folder);
      Lines lines;
      std::string failed;
      EXPECT_EQ(Export(db, ids, folder, std::nullopt, &lines, &failed), 0);
      for (size_t i = 0; i < names.size(); ++i) {
        expected.push_back(shape.notes[i].Mail() ? testhost::StableMime(testhost::MimeOfMessageFile(
                                                       folder + "/" + names[i]))
                                                 : "");
        EXPECT_EQ(expected.back().empty(), !shape.notes[i].Mail()) << names[i];
      }
    }

    int nth = 1;
    for (;; ++nth) {
      SCOPED_TRACE(std::string(shape.name) + ", call " + std::to_string(nth) + " fails");
      std::string folder = dir_.File(std::string(shape.name) + "." + std::to_string(nth));
      std::filesystem::create_directories(folder);
      testhost::LiveHolds before = testhost::LiveHolds::Now();
      auto exported = ExportedCount;
      auto skipped = SkippedCount;
      size_t messages = host_.Messages().size() + host_.MessageBoxes().size();
      Lines lines;
      std::string failed;
      STATUS status = Export(db, ids, folder, nth, &lines, &failed);
      SCOPED_TRACE("the failed call: " + (failed.empty() ? "none" : failed));
      long exportedNow = static_cast<long>(static_cast<WORD>(ExportedCount - exported));
      long skippedNow = static_cast<long>(static_cast<WORD>(SkippedCount - skipped));
      bool told = host_.Messages().size() + host_.MessageBoxes().size() > messages;

      EXPECT_EQ(testhost::ForgivingRefusedRelease(testhost::LiveHolds::Now(), before, failed),
                before)
          << "held after the run";
      before = testhost::LiveHolds::Now();
      EXPECT_EQ(FolderNames(tmp_), Lines{}) << "left in the temporary folder";
      // Nothing in the folder but whole message files of the selection's mail notes.
      std::vector<NOTEID> missing;  // mail notes without their file
      for (size_t i = 0; i < ids.size(); ++i) {
        std::string path = folder + "/" + names[i];
        if (!shape.notes[i].Mail()) {
          EXPECT_FALSE(std::filesystem::exists(path)) << names[i] << " is not mail";
        } else if (std::filesystem::exists(path)) {
          EXPECT_EQ(CheckMessageFile(path, expected[i]), "") << names[i];
        } else {
          missing.push_back(ids[i]);
        }
      }
      for (const std::string& name : FolderNames(folder)) {
        EXPECT_TRUE(std::find(allNames.begin(), allNames.end(), name) != allNames.end())
            << name << " left in the export folder";
      }
      long files = mailNotes - static_cast<long>(missing.size());

      if (failed.empty()) {
        // The Nth call was never reached: this run did its whole work, the sweep is done.
        EXPECT_EQ(status, 0);
        EXPECT_EQ(exportedNow, mailNotes);
        EXPECT_EQ(FolderNames(folder), allNames);
        break;
      }
      // A note counted exported has its file; one without a file was never counted exported.
      // A run that stopped may leave one whole file it did not count: the note whose close
      // failed, which a resume finds done.
      EXPECT_LE(exportedNow, files);
      if (status == 0 && !told) {
        EXPECT_EQ(exportedNow, files);
      }
      // A scan of the selection reports no failure, only its end: a run whose scan failed
      // ends early, its counts true of the notes it reached, and the resume does the rest.
      bool scanEnded = failed == "NotesScanIdTable";
      if (status == 0 && !told && !scanEnded) {
        // The run ended as a run does: its counts add up to the selection, and each note
        // without a file has its error line. A failed log write may lose one line, not more.
        if (failed != "NotesLogText") {
          EXPECT_TRUE(lines.size() >= 3 &&
                      lines[lines.size() - 3] ==
                          "Number of Messages Processed: " + std::to_string(ids.size()))
              << "the run did not end with the count of its whole selection";
          std::vector<NOTEID> notExported = missing;
          notExported.insert(notExported.end(), others.begin(), others.end());
          for (NOTEID id : notExported) {
            std::string mark = " -- NoteID: " + std::to_string(static_cast<int32_t>(id));
            EXPECT_TRUE(std::any_of(
                lines.begin(), lines.end(),
                [&](const std::string& line) { return line.find(mark) != std::string::npos; }))
                << "no error line for note " << id;
          }
        }
        EXPECT_EQ(skippedNow, static_cast<long>(missing.size() + others.size()));
      }

      // The resume: the notes whose file is missing, again, with nothing failing.
      if (!missing.empty()) {
        Lines again;
        std::string none;
        std::vector<NOTEID> resumed = missing;
        resumed.insert(resumed.end(), others.begin(), others.end());
        EXPECT_EQ(Export(db, resumed, folder, std::nullopt, &again, &none), 0);
        EXPECT_EQ(testhost::LiveHolds::Now(), before) << "held after the resume";
      }
      EXPECT_EQ(FolderNames(folder), allNames) << "after the resume";
      for (size_t i = 0; i < ids.size(); ++i) {
        if (shape.notes[i].Mail()) {
          EXPECT_EQ(CheckMessageFile(folder + "/" + names[i], expected[i]), "") << names[i];
        }
      }
      std::filesystem::remove_all(folder);
      if (HasFatalFailure() || nth > 5000)
        break;
    }
    EXPECT_EQ(nnotes::CloseDatabase(db), 0);
    return nth;
  }

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  testhost::PrivateTmpDir tmpDir_{dir_};
  const std::string& tmp_ = tmpDir_.Path();
};

TEST_F(ExportFaultSweepTest, EveryFailedCallLeavesASoundRunThatAResumeCompletes) {
  const RunShape shapes[] = {
      {"three",
       {{"Alpha", false, {}},
        {"Bravo", true, {{"figures.csv", "a,b\r\n1,2\r\n"}}},
        {"Charlie", false, {}}}},
      // A calendar entry among mail: skipped on every path, never exported as mail.
      {"calendar", {{"Delta", false, {}}, {"Standup", false, {}, "Appointment"}}},
      // A message longer than one read of its MIME stream.
      {"long", {{"Echo", false, {}, "Memo", 300}}},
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
