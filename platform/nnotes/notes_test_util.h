// The fixture the Notes library tests share: a fresh mail database for each test, a sample
// MIME message, and storing and reading MIME the way an importer and an exporter do.
#ifndef ZARVO_PLATFORM_NNOTES_NOTES_TEST_UTIL_H_
#define ZARVO_PLATFORM_NNOTES_NOTES_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_access.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace nnotes_test {

// The result of `sql`, one number, from the database at `path` read by a connection of its own;
// -1 when it cannot be read.
inline int64_t CountIn(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int64_t count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    count = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return count;
}

inline const char* Message =
    "From: Ada Lovelace <ada@example.org>\n"
    "To: Charles Babbage <charles@example.org>, =?UTF-8?Q?Mary_S=C3=B6merville?= "
    "<mary@example.org>\n"
    "Subject: =?UTF-8?B?w4lsw6lnYW50?= budget\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\n"
    "Message-ID: <m1@example.org>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"b\"\n"
    "\n"
    "--b\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "plain body\n"
    "--b\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>html body</p>\n"
    "--b--\n";

class NotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    path_ = dir_.File("mail.db");
    ASSERT_EQ(nnotes::CreateDatabase(path_), 0);
    ASSERT_EQ(nnotes::OpenDatabase(path_, &db_), 0);
  }
  void TearDown() override {
    nnotes::CloseDatabase(db_);
    fault::Reset();
  }

  // A new note holding a MIME message written through the Notes MIME stream operations, as an
  // importer writes it; not stored yet.
  NOTEHANDLE NoteOfMime(const std::string& text) {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NotesCreateNote(db_, &note), 0);
    DHANDLE stream = 0;
    EXPECT_EQ(NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_WRITE, &stream), 0);
    EXPECT_EQ(NotesWriteMimeStream(text.data(), static_cast<DWORD>(text.size()), stream), 0);
    EXPECT_EQ(NotesItemizeMimeStream(note, "Body", 4, MIME_STREAM_ITEMIZE_BODY, stream), 0);
    EXPECT_EQ(NotesCloseMimeStream(stream), 0);
    return note;
  }

  // Stores a MIME message through the Notes MIME stream operations, as an importer does.
  NOTEID StoreMime(const std::string& text) {
    NOTEHANDLE note = NoteOfMime(text);
    EXPECT_EQ(NotesUpdateNote(note, UPDATE_NOTE_FORCE), 0);
    NOTEID id = 0;
    NotesGetNoteInfo(note, NOTE_INFO_ID, &id);
    EXPECT_EQ(NotesCloseNote(note), 0);
    return id;
  }

  // Reads the note's MIME text in chunks of at most `chunk` bytes; the last status in *end.
  std::string ReadMime(NOTEID id, DWORD chunk, STATUS* end) {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
    DHANDLE stream = 0;
    EXPECT_EQ(NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream), 0);
    std::string text;
    std::string buffer(chunk, '\0');
    DWORD length = 0;
    while ((*end = NotesReadMimeStream(&buffer[0], &length, chunk, stream)) == 0) {
      EXPECT_GT(length, 0u);
      EXPECT_LE(length, chunk);
      text.append(buffer, 0, length);
    }
    EXPECT_EQ(length, 0u);
    NotesCloseMimeStream(stream);
    NotesCloseNote(note);
    return text;
  }

  testhost::TempDir dir_;
  std::string path_;
  DBHANDLE db_ = 0;
};

}  // namespace nnotes_test

#endif  // ZARVO_PLATFORM_NNOTES_NOTES_TEST_UTIL_H_
