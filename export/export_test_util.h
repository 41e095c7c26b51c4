// The fixture of the exporter's tests: a real mail database, an export folder, notes stored
// as received MIME or as memos written in the client, and one export through ExportView as
// the Notes client drives it, its log lines handed back. Also the texts of the lines the
// exporter logs, built as the tests expect them.
#ifndef ZARVO_EXPORT_EXPORT_TEST_UTIL_H_
#define ZARVO_EXPORT_EXPORT_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "export/export_state.h"
#include "export/exporter.h"
#include "host/com_api.h"
#include "host/filter_context.h"
#include "host/notes_api.h"
#include "platform/common/com_ptr.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

namespace exporttest {

using Lines = std::vector<std::string>;

inline constexpr char StartLine[] = "Halvenby Dunmarrow Version 1.0 Started";

// A received message without a Subject header: the tests give the Subject item themselves.
inline constexpr char PlainMime[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Numbers attached.\r\n";

inline std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

inline std::string Repeat2(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i)
    repeated += text;
  return repeated;
}

inline void MakeFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

inline bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// An empty file, as another program would leave it.
inline void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

// The names in `folder`, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// True when nothing holds the message file any more: an exclusive open succeeds.
inline bool OpensExclusively(const std::string& posixPath) {
  com::ComPtr<IStorage> storage;
  return StgOpenStorage(Wide(kernel32::DosPath(posixPath)).c_str(), nullptr,
                        STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()) == S_OK;
}

inline std::string ErrorLine(const std::string& message, NOTEID id, const std::string& detail) {
  return message + " -- NoteID: " + std::to_string(static_cast<int32_t>(id)) +
         " -- Error: " + detail;
}

inline std::string NotesErrorLine(const std::string& message, NOTEID id, STATUS status) {
  return message + " -- NoteID: " + std::to_string(static_cast<int32_t>(id)) +
         " Notes Error : " + nnotes::StatusText(status);
}

inline std::string CountLines(uint32_t processed, uint32_t exported, uint32_t skipped) {
  return "Number of Messages Processed: " + std::to_string(processed) +
         "|Number of Messages Exported: " + std::to_string(exported) +
         "|Number of Skipped Messages Exported: " + std::to_string(skipped);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nnotes::CreateDatabase(dir_.File("mail.db")), 0);
    ASSERT_EQ(nnotes::OpenDatabase(dir_.File("mail.db"), &db_), 0);
    out_ = dir_.File("out");
    MakeFolder(out_);
    exportedBefore_ = ExportedCount;
    skippedBefore_ = SkippedCount;
  }
  void TearDown() override { nnotes::CloseDatabase(db_); }

  NOTEID Store(nnotes::Note* note) {
    NOTEID id = 0;
    EXPECT_EQ(nnotes::StoreNewDocument(db_, note, 0, &id), 0);
    return id;
  }

  // A received message; no Subject item when `subject` is empty, no Form item when `form` is.
  NOTEID AddMime(const std::optional<std::string>& subject,
                 const std::optional<std::string>& form = "Memo",
                 const std::string& mime = PlainMime) {
    nnotes::Note note;
    if (form)
      note.items.push_back({"Form", nnotes::ItemType::Text, *form});
    nnotes::ItemizeMessage(mime, &note);
    if (subject)
      note.items.push_back({"Subject", nnotes::ItemType::Text, *subject});
    return Store(&note);
  }

  // A memo written in the client: rich-text body, attachments as $FILE items.
  NOTEID AddMemo(const std::string& subject,
                 const std::vector<nnotes::Attachment>& attachments = {}) {
    nnotes::RichText text = nnotes::RichTextFromPlainText("Minutes of the meeting.\nSee below.");
    for (const nnotes::Attachment& attachment : attachments) {
      nnotes::RichParagraph paragraph;
      paragraph.attachmentName = attachment.fileName;
      text.paragraphs.push_back(paragraph);
    }
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    note.items.push_back({"From", nnotes::ItemType::Text, "Carol Clerk <carol@example.org>"});
    note.items.push_back({"SendTo", nnotes::ItemType::TextList,
                          nnotes::EncodeTextList({"Dan Drum <dan@example.org>"})});
    note.items.push_back({"Subject", nnotes::ItemType::Text, subject});
    note.items.push_back(
        {"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime({1796112000, 60})});
    note.items.push_back({"Body", nnotes::ItemType::RichText, nnotes::EncodeRichText(text)});
    for (const nnotes::Attachment& attachment : attachments) {
      note.items.push_back(
          {"$FILE", nnotes::ItemType::Attachment, nnotes::EncodeAttachment(attachment)});
    }
    return Store(&note);
  }

  std::string ExportPathIn(const std::string& folder) const {
    return kernel32::DosPath(folder) + "\\export.msg";
  }
  // The path that the log line shows for a file of the export folder.
  std::string Shown(const std::string& name) const { return kernel32::DosPath(out_) + "\\" + name; }

  // One export of `ids` through the entry point; the run's log lines (after the start line)
  // in *lines. `hasSelection`/`hasDatabase` false leave that field of the record 0.
  STATUS Export(const std::vector<NOTEID>& ids, Lines* lines, std::string exportPath = "",
                bool hasSelection = true, bool hasDatabase = true) {
    if (exportPath.empty())
      exportPath = ExportPathIn(out_);
    DHANDLE table = 0;
    if (hasSelection) {
      EXPECT_EQ(nnotes::CreateIdTable(&table), 0);
      EXPECT_EQ(nnotes::InsertIds(table, ids), 0);
    }
    unsigned char context[64] = {0};
    DWORD database = hasDatabase ? db_ : 0;
    std::memcpy(context + FilterContextDatabaseHandle, &database, sizeof(database));
    std::memcpy(context + FilterContextSelectionTable, &table, sizeof(table));
    nnotes::ClearRecentLog();
    STATUS status = ExportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
    if (table != 0)
      nnotes::FreeIdTable(table);
    Lines all = host_.LogTexts();
    EXPECT_FALSE(all.empty());
    if (!all.empty()) {
      EXPECT_EQ(all[0], StartLine);
      all.erase(all.begin());
    }
    *lines = all;
    return status;
  }

  // The run's last three lines joined, or "" when there are fewer.
  static std::string Counts(const Lines& lines) {
    if (lines.size() < 3)
      return "";
    return lines[lines.size() - 3] + "|" + lines[lines.size() - 2] + "|" + lines.back();
  }

  int ExportedDelta() const { return static_cast<int>(ExportedCount - exportedBefore_); }
  int SkippedDelta() const { return static_cast<int>(SkippedCount - skippedBefore_); }

  // Exports a note whose step `row` of the failure table (export_failure_test.cc) fails, or
  // throws when `throws`, then a note that exports: only the first fails, as its step fails,
  // and gives back everything it took.
  void ExpectOnlyTheNoteFails(size_t row, bool throws);

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  DBHANDLE db_ = 0;
  std::string out_;
  DWORD exportedBefore_ = 0;
  DWORD skippedBefore_ = 0;
};

}  // namespace exporttest

#endif  // ZARVO_EXPORT_EXPORT_TEST_UTIL_H_
