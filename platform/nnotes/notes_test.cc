// Tests of the Notes library's databases and handles: the folders of a new database, refusal of
// stale and foreign handles, ID tables, updates that fail whole, and files that are not mail
// databases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>

#include "host/notes_api.h"
#include "platform/nnotes/database.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/notes_test_util.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace {

using nnotes_test::Message;
using nnotes_test::NotesTest;

TEST_F(NotesTest, ANewDatabaseHasTheThreeMailFolders) {
  std::vector<nnotes::FolderInfo> folders;
  ASSERT_EQ(nnotes::ListFolders(db_, &folders), 0);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, "Inbox");
  EXPECT_EQ(folders[1].name, "Sent");
  EXPECT_EQ(folders[2].name, "Drafts");
  NOTEID inbox = 0;
  EXPECT_EQ(nnotes::FindFolder(db_, "INBOX", &inbox), 0);
  EXPECT_EQ(inbox, folders[0].id);
  EXPECT_EQ(nnotes::FindFolder(db_, "Outbox", &inbox), nnotes::ErrNotAFolder);
}

TEST_F(NotesTest, StaleAndForeignHandlesAreRefused) {
  NOTEID id = StoreMime(Message);
  NOTEHANDLE note = 0;
  ASSERT_EQ(NotesOpenNote(db_, id, OPEN_NOTE_AS_MIME, &note), 0);
  ASSERT_EQ(NotesCloseNote(note), 0);
  char buffer[16] = "x";
  for (NOTEHANDLE bad : {note, NOTEHANDLE{db_}, NOTEHANDLE{0}, NOTEHANDLE{12345}}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(NotesCloseNote(bad), nnotes::ErrInvalidHandle);
    EXPECT_EQ(NotesUpdateNote(bad, 1), nnotes::ErrInvalidHandle);
    EXPECT_EQ(NotesItemPresent(bad, "Subject", 7, nullptr, nullptr, nullptr, nullptr),
              nnotes::ErrInvalidHandle);
    EXPECT_EQ(NotesGetItemText(bad, "Subject", buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(NotesNoteHasMime(bad));
    DHANDLE stream = 0;
    EXPECT_EQ(NotesOpenMimeStream(bad, "Body", 4, MIME_STREAM_OPEN_READ, &stream),
              nnotes::ErrInvalidHandle);
  }
  NOTEHANDLE other = 0;
  EXPECT_EQ(NotesOpenNote(note, id, 0, &other), nnotes::ErrInvalidHandle);
  EXPECT_EQ(NotesOpenNote(db_, id + 4000, 0, &other), nnotes::ErrNoteNotFound);
  EXPECT_EQ(other, 0u);
}

TEST_F(NotesTest, IdTablesScanInAscendingOrderAndFillFolders) {
  NOTEID a = StoreMime(Message), b = StoreMime(Message), c = StoreMime(Message);
  DHANDLE table = 0;
  ASSERT_EQ(NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &table), 0);
  BOOL wasNew = FALSE;
  EXPECT_EQ(NotesInsertId(table, c, &wasNew), 0);
  EXPECT_TRUE(wasNew);
  EXPECT_EQ(NotesInsertId(table, a, nullptr), 0);
  EXPECT_EQ(NotesInsertId(table, c, &wasNew), 0);
  EXPECT_FALSE(wasNew);
  std::vector<NOTEID> scanned;
  NOTEID id = 0;
  for (BOOL first = TRUE; NotesScanIdTable(table, first, &id); first = FALSE) {
    scanned.push_back(id);
  }
  EXPECT_EQ(scanned, (std::vector<NOTEID>{a, c}));
  EXPECT_TRUE(NotesScanIdTable(table, TRUE, &id));  // a first call starts again
  EXPECT_EQ(id, a);
  // The host's gate ends a scan before the ID it refuses; the table keeps every ID.
  nnotes::SetScanGate([c](DHANDLE, NOTEID next) { return next != c; });
  EXPECT_TRUE(NotesScanIdTable(table, TRUE, &id));
  EXPECT_FALSE(NotesScanIdTable(table, FALSE, &id));
  nnotes::SetScanGate(nullptr);
  EXPECT_TRUE(NotesScanIdTable(table, TRUE, &id));
  EXPECT_TRUE(NotesScanIdTable(table, FALSE, &id));
  EXPECT_EQ(id, c);

  NOTEID sent = 0;
  ASSERT_EQ(nnotes::FindFolder(db_, "Sent", &sent), 0);
  EXPECT_EQ(NotesAddToFolder(db_, 0, sent, table, 0), 0);
  std::vector<NOTEID> members;
  ASSERT_EQ(nnotes::ListDocuments(db_, sent, &members), 0);
  EXPECT_EQ(members, (std::vector<NOTEID>{a, c}));
  // Not a folder, or a table naming a note that does not exist: nothing is added.
  EXPECT_EQ(NotesAddToFolder(db_, 0, b, table, 0), nnotes::ErrNotAFolder);
  ASSERT_EQ(NotesInsertId(table, c + 400, nullptr), 0);
  EXPECT_EQ(NotesAddToFolder(db_, 0, sent, table, 0), nnotes::ErrNoteNotFound);
  ASSERT_EQ(nnotes::ListDocuments(db_, sent, &members), 0);
  EXPECT_EQ(members.size(), 2u);
  EXPECT_EQ(nnotes::FreeIdTable(table), 0);
  EXPECT_EQ(NotesInsertId(table, a, nullptr), nnotes::ErrInvalidHandle);

  // IDs inserted many at once, out of order and some twice, among those there: each once,
  // in order.
  DHANDLE batch = 0;
  ASSERT_EQ(nnotes::CreateIdTable(&batch), 0);
  ASSERT_EQ(nnotes::InsertIds(batch, {c, a}), 0);
  ASSERT_EQ(nnotes::InsertIds(batch, {b, c, a + 1000, b}), 0);
  scanned.clear();
  for (BOOL first = TRUE; NotesScanIdTable(batch, first, &id); first = FALSE)
    scanned.push_back(id);
  EXPECT_EQ(scanned, (std::vector<NOTEID>{a, b, c, a + 1000}));
  // The tables made since a mark are freed together; one made before it stays.
  DHANDLE mark = nnotes::IdTableMark();
  DHANDLE later = 0, other = 0;
  ASSERT_EQ(NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &later), 0);
  ASSERT_EQ(NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &other), 0);
  EXPECT_EQ(nnotes::FreeIdTablesSince(mark), 2u);
  EXPECT_EQ(NotesInsertId(later, a, nullptr), nnotes::ErrInvalidHandle);
  EXPECT_EQ(NotesInsertId(other, a, nullptr), nnotes::ErrInvalidHandle);
  EXPECT_EQ(NotesInsertId(batch, a, nullptr), 0);
  EXPECT_EQ(nnotes::FreeIdTable(batch), 0);
}

// A note is stored whole or not at all. Its update fails at a statement, at the write of a
// value kept apart or at its commit, each after the rows before it were written, as a disk
// error would fail it; the rollback leaves no trace of the note.
TEST_F(NotesTest, AFailedUpdateStoresNothing) {
  // A message whose body (over 1 MB) is kept apart and written in two pieces.
  std::string text = "Subject: Big\nContent-Type: text/plain\n\n";
  while (text.size() < (nnotes::LargeItemValue + (nnotes::LargeItemValue >> 2)))
    text += "A line of the body, as long as lines of mail are, and one more after it.\n";
  NOTEHANDLE note = NoteOfMime(text);
  ASSERT_NE(note, 0u);
  ASSERT_FALSE(HasFailure());
  auto stored = [this] {
    std::vector<NOTEID> ids;
    EXPECT_EQ(nnotes::ListDocuments(db_, 0, &ids), 0);
    return ids.size();
  };

  struct Case {
    const char* seam;
    int nth;
    int32_t result;
    STATUS expected;
    int stepsBefore;  // statements at least that ran before it: the rows it comes after
  };
  const Case cases[] = {
      {"BEGIN", 1, SQLITE_BUSY, nnotes::ErrDatabaseLocked, 0},
      {"sqlite3_blob_open", 1, SQLITE_IOERR, nnotes::ErrDatabaseIo, 3},
      {"sqlite3_blob_write", 2, SQLITE_FULL, nnotes::ErrDatabaseFull, 3},
      {"COMMIT", 1, SQLITE_IOERR, nnotes::ErrDatabaseIo, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.seam) + " #" + std::to_string(c.nth));
    fault::Reset();
    fault::FailCall(c.seam, c.nth, c.result);
    EXPECT_EQ(NotesUpdateNote(note, 1), c.expected);
    EXPECT_EQ(fault::CallCount(c.seam), c.nth) << "the update never got there";
    EXPECT_GE(fault::CallCount("sqlite3_step"), c.stepsBefore);
    fault::Reset();
    EXPECT_EQ(stored(), 0u);
  }
  // Each statement in turn, until the update gets past its last one and stores the note.
  int nth = 1;
  for (; nth < 100; ++nth) {
    SCOPED_TRACE("statement " + std::to_string(nth));
    fault::Reset();
    fault::FailCall("sqlite3_step", nth, SQLITE_IOERR);
    STATUS status = NotesUpdateNote(note, 1);
    const bool reached = fault::CallCount("sqlite3_step") >= nth;
    fault::Reset();  // what follows looks with nothing armed
    if (!reached) {
      EXPECT_EQ(status, 0);
      break;
    }
    EXPECT_EQ(status, nnotes::ErrDatabaseIo);
    EXPECT_EQ(stored(), 0u);
  }
  EXPECT_GT(nth, 5) << "the ID, the note's row and its items' rows are statements of their own";
  EXPECT_EQ(stored(), 1u);
  NotesCloseNote(note);
}

TEST(DatabaseFilesTest, FilesThatAreNotMailDatabasesAreRefusedAndLeftAlone) {
  testhost::TempDir dir;
  std::string good = dir.File("good.db");
  ASSERT_EQ(nnotes::CreateDatabase(good), 0);
  std::string bytes = testhost::ReadWholeFile(good);
  ASSERT_GT(bytes.size(), 1024u);

  sqlite3* foreign = nullptr;
  sqlite3_open(dir.File("foreign.db").c_str(), &foreign);
  sqlite3_exec(foreign, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
  sqlite3_close(foreign);
  sqlite3* newer = nullptr;
  testhost::TempDir copy;
  std::string newerPath = copy.Write("newer.db", bytes);
  sqlite3_open(newerPath.c_str(), &newer);
  sqlite3_exec(newer, "UPDATE meta SET value = '99' WHERE key = 'version'", nullptr, nullptr,
               nullptr);
  sqlite3_close(newer);
  ::mkdir(dir.File("folder.db").c_str(), 0700);

  struct Case {
    std::string path;
    STATUS expected;
  };
  const Case cases[] = {
      {dir.File("missing.db"), nnotes::ErrFileNotFound},
      {dir.Write("text.db", "From: a@b\n\nnot a database\n"), nnotes::ErrNotADatabase},
      {dir.Write("empty.db", ""), nnotes::ErrNotADatabase},
      // A database file cut short is a damaged database, not some other kind of file.
      {dir.Write("truncated.db", bytes.substr(0, 1000)), nnotes::ErrDatabaseDamaged},
      {dir.File("foreign.db"), nnotes::ErrNotADatabase},
      {dir.File("folder.db"), nnotes::ErrIsAFolder},
      {newerPath, nnotes::ErrSchemaVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = testhost::ReadWholeFile(c.path);
    DBHANDLE db = 0;
    EXPECT_EQ(nnotes::OpenDatabase(c.path, &db), c.expected);
    EXPECT_EQ(db, 0u);
    EXPECT_EQ(testhost::ReadWholeFile(c.path), before);
  }
}

// A folder the database cannot be asked about is an error of the database, not "not a
// folder": neither listing nor adding to it may pass for a refusal of a plain note.
TEST_F(NotesTest, AFolderTheDatabaseCannotReadIsADatabaseError) {
  NOTEID sent = 0, note = StoreMime("Subject: s\r\n\r\nbody\r\n");
  ASSERT_EQ(nnotes::FindFolder(db_, "Sent", &sent), 0);
  DHANDLE table = 0;
  ASSERT_EQ(NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &table), 0);
  ASSERT_EQ(NotesInsertId(table, note, nullptr), 0);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "DROP TABLE items", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  std::vector<NOTEID> members;
  EXPECT_EQ(nnotes::ListDocuments(db_, sent, &members), nnotes::ErrDatabaseIo);
  EXPECT_EQ(NotesAddToFolder(db_, 0, sent, table, 0), nnotes::ErrDatabaseIo);
  EXPECT_EQ(nnotes::FreeIdTable(table), 0);
}

// A database of the first version keeps large values in their items' rows. Opened read-only it
// reads as it is and is not changed; opened for writing it gains the table of large values, and
// values stored from then on are kept there. Both kinds read back whole.
TEST(DatabaseVersionTest, AFirstVersionDatabaseReadsAsItIsAndKeepsNewLargeValuesApart) {
  testhost::TempDir dir;
  const std::string path = dir.File("first.db");
  ASSERT_EQ(nnotes::CreateDatabase(path), 0);
  std::string old(3 << 20, '\0'), added(2 << 20, '\0');
  for (size_t i = 0; i < old.size(); ++i)
    old[i] = static_cast<char>(i * 7 + i / 4096);
  for (size_t i = 0; i < added.size(); ++i)
    added[i] = static_cast<char>(i * 13 + i / 1000);
  // The database as the first version left it, with a note whose large value is in its row.
  sqlite3* raw = nullptr;
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw,
                         "DROP TRIGGER items_value_apart; DROP TABLE large_values; "
                         "UPDATE meta SET value = '1' WHERE key = 'version'; "
                         "INSERT INTO notes VALUES(4002, 1, 0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO items VALUES(4002, 0, 'Data', 1, ?)", -1, &insert,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_blob(insert, 1, old.data(), static_cast<int>(old.size()), SQLITE_STATIC);
  EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
  sqlite3_finalize(insert);
  sqlite3_close(raw);

  for (bool readOnly : {true, false}) {
    SCOPED_TRACE(readOnly ? "read-only" : "for writing");
    DBHANDLE db = 0;
    ASSERT_EQ(nnotes::OpenDatabase(path, readOnly, &db), 0);
    nnotes::Note note;
    ASSERT_EQ(nnotes::ReadNote(db, 4002, &note), 0);
    ASSERT_NE(note.Find("Data"), nullptr);
    EXPECT_TRUE(note.Find("Data")->value == old);
    if (!readOnly) {
      nnotes::Note fresh;
      fresh.items.push_back(nnotes::Item{"Data", nnotes::ItemType::Text, added});
      NOTEID id = 0;
      ASSERT_EQ(nnotes::StoreNewDocument(db, &fresh, 0, &id), 0);
      nnotes::Note back;
      ASSERT_EQ(nnotes::ReadNote(db, id, &back), 0);
      ASSERT_NE(back.Find("Data"), nullptr);
      EXPECT_TRUE(back.Find("Data")->value == added);
    }
    EXPECT_EQ(nnotes::CloseDatabase(db), 0);
    EXPECT_EQ(nnotes_test::CountIn(path, "SELECT value FROM meta WHERE key = 'version'"),
              readOnly ? 1 : 2);
  }
  EXPECT_EQ(nnotes_test::CountIn(path, "SELECT count(*) FROM large_values"), 1);
  EXPECT_EQ(
      nnotes_test::CountIn(path, "SELECT count(*) FROM items WHERE typeof(value) = 'integer'"), 1);
}

}  // namespace
