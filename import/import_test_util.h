// The fixture of the importer's tests: ImportView on a message file, into the Inbox of a real
// mail database, with Outlook's converter loaded from the build's lib folder; message files
// written by the same converter; TMPDIR pointing into the test's own folder. Each test looks at
// the host messages, the result, the documents of the database and its Inbox, and the
// temporary folder.
#ifndef ZARVO_IMPORT_IMPORT_TEST_UTIL_H_
#define ZARVO_IMPORT_IMPORT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "host/file_streams.h"
#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "host/notes_api.h"
#include "import/importer.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/fault.h"
#include "platform/testing/message_files.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

namespace importtest {

using Lines = std::vector<std::string>;

// A message with two addressees, a body and an attachment.
inline constexpr char FiguresMime[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Cc: Eve Early <eve@example.org>\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "Message-ID: <q4@example.org>\r\n"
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

// A single-part plain message whose body is exactly `bodyBytes` long (at least 3), in lines of
// at most 60 characters.
inline std::string PlainMime(size_t bodyBytes) {
  std::string text =
      "From: Ada Lovelace <ada@example.org>\r\n"
      "To: Bob Builder <bob@example.org>\r\n"
      "Subject: Long minutes\r\n"
      "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
      "Message-ID: <minutes@example.org>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "\r\n";
  size_t left = bodyBytes;
  for (int line = 0; left > 62; ++line, left -= 60)
    text += "Line " + std::to_string(100000 + line) + " of the minutes, kept as it was said.\r\n";
  text += std::string(left - 2, 'z') + "\r\n";
  return text;
}

inline std::u16string WidePath(const std::string& posixPath) {
  return utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// True when nothing holds the message file any more: an exclusive open succeeds.
inline bool OpensExclusively(const std::string& posixPath) {
  com::ComPtr<IStorage> storage;
  return StgOpenStorage(WidePath(posixPath).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                        storage.put()) == S_OK;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR"))
      previousTmp_ = previous;
    SetTemporaryFolder(dir_.File("tmp"));
    ASSERT_EQ(nnotes::CreateDatabase(dir_.File("mail.db")), 0);
    ASSERT_EQ(nnotes::OpenDatabase(dir_.File("mail.db"), &db_), 0);
    ASSERT_EQ(nnotes::FindFolder(db_, "Inbox", &inbox_), 0);
    std::memcpy(context_ + FilterContextDatabaseHandle, &db_, sizeof(db_));
    std::memcpy(context_ + FilterContextFolderNoteId, &inbox_, sizeof(inbox_));
    figures_ = dir_.File("Quarterly figures.msg");
    ASSERT_TRUE(testhost::WriteMessageFile(FiguresMime, figures_));
  }
  void TearDown() override {
    EXPECT_EQ(nnotes::CheckDatabase(db_), "ok");
    nnotes::CloseDatabase(db_);
    if (previousTmp_)
      ::setenv("TMPDIR", previousTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Makes `folder` (created when missing) the temporary folder.
  void SetTemporaryFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    tmp_ = folder;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }

  // One ImportView of the file `posixPath`; with `operation`, that operation's nth call fails
  // with `result`. The messages it showed are in messages_.
  STATUS Import(const std::string& posixPath, const std::string& operation = "", int nth = 1,
                int32_t result = E_FAIL) {
    fault::Reset();
    if (!operation.empty())
      fault::FailCall(operation, nth, result);
    size_t before = host_.Messages().size();
    STATUS status = ImportView(context_, 0, nullptr, 0, kernel32::DosPath(posixPath).c_str());
    messages_.assign(host_.Messages().begin() + static_cast<std::ptrdiff_t>(before),
                     host_.Messages().end());
    return status;
  }

  // What the last import left behind that it should have given back: files in the temporary
  // folder, open read streams, open notes and Notes MIME streams. `failed` names an operation
  // that was made to fail, so did not open what it would have.
  void ExpectNothingHeld(const std::string& failed = "") {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, Lines{}) << "files left in the temporary folder";
    EXPECT_EQ(CloseAllFileStreams(), 0) << "read streams left open";
    EXPECT_EQ(fault::CallCount("NotesCloseNote"),
              fault::CallCount("NotesCreateNote") - (failed == "NotesCreateNote" ? 1 : 0));
    EXPECT_EQ(fault::CallCount("NotesCloseMimeStream"),
              fault::CallCount("NotesOpenMimeStream") - (failed == "NotesOpenMimeStream" ? 1 : 0));
  }

  std::vector<NOTEID> Documents(NOTEID folder = 0) const {
    std::vector<NOTEID> ids;
    EXPECT_EQ(nnotes::ListDocuments(db_, folder, &ids), 0);
    return ids;
  }

  // The documents of the database that are not in `before`.
  std::vector<NOTEID> NewDocuments(const std::vector<NOTEID>& before) const {
    std::vector<NOTEID> added;
    for (NOTEID id : Documents()) {
      if (std::find(before.begin(), before.end(), id) == before.end())
        added.push_back(id);
    }
    return added;
  }

  // The note's MIME text as Notes hands it to a reader.
  std::string NoteMime(NOTEID id) const {
    std::string text;
    NOTEHANDLE note = 0;
    if (NotesOpenNote(db_, id, 0, &note) != 0)
      return text;
    DHANDLE stream = 0;
    if (NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_READ, &stream) == 0) {
      char buffer[4096];
      DWORD got = 0;
      while (NotesReadMimeStream(buffer, &got, sizeof(buffer), stream) == 0)
        text.append(buffer, got);
      NotesCloseMimeStream(stream);
    }
    NotesCloseNote(note);
    return text;
  }

  std::string ItemText(NOTEID id, const std::string& name) const {
    nnotes::Note note;
    EXPECT_EQ(nnotes::ReadNote(db_, id, &note), 0);
    const nnotes::Item* item = note.Find(name);
    return item != nullptr ? nnotes::ItemText(*item) : "(no item " + name + ")";
  }

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  std::optional<std::string> previousTmp_;
  std::string tmp_;
  DBHANDLE db_ = 0;
  NOTEID inbox_ = 0;
  unsigned char context_[64] = {0};
  std::string figures_;
  Lines messages_;
};

}  // namespace importtest

#endif  // ZARVO_IMPORT_IMPORT_TEST_UTIL_H_
