// The SQLite store behind a mail database: opening the file, creating or checking its schema,
// preparing the statements the other database files use, and SQLite results as STATUS codes.
// Notes are stored and loaded in database_notes.cc; folders, the log and the integrity check
// are in database_folders.cc.
#include "platform/nnotes/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/nnotes/database_file.h"
#include "platform/nnotes/database_internal.h"
#include "platform/nnotes/status.h"

namespace nnotes {

using database_internal::ColumnText;
using database_internal::ResetOnExit;
using database_internal::Statement;
using database_internal::StatusOfSqlite;
using database_internal::Step;

namespace {

constexpr const char* FormatName = "zarvo mail database";

constexpr const char* Schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE notes(
  id INTEGER PRIMARY KEY,
  class INTEGER NOT NULL,
  flags INTEGER NOT NULL);
CREATE TABLE items(
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY(note, seq)) WITHOUT ROWID;
CREATE TABLE folder_members(
  folder INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  PRIMARY KEY(folder, note)) WITHOUT ROWID;
CREATE INDEX folder_members_note ON folder_members(note);
CREATE TABLE log(id INTEGER PRIMARY KEY, time TEXT NOT NULL, text TEXT NOT NULL);
)sql";

// Since version 2: values of LargeItemValue bytes and more live in a table of their own, whose
// rows have IDs, so that SQLite writes and reads them in pieces; the item's row holds the ID
// (an integer, where every other value is a blob). Deleting the item deletes its value.
constexpr const char* ApartSchema = R"sql(
CREATE TABLE IF NOT EXISTS large_values(id INTEGER PRIMARY KEY, value BLOB NOT NULL);
CREATE TRIGGER IF NOT EXISTS items_value_apart AFTER DELETE ON items
  WHEN typeof(old.value) = 'integer'
  BEGIN DELETE FROM large_values WHERE id = old.value; END;
)sql";

// The item queries of either layout. Column 2 is NULL for a value left in the database (one
// kept apart, or with ?2 set a MIME part of ?3 bytes or more, whose length is read from the
// record without reading the value); column 5 is the ID of a value kept apart.
constexpr const char* SelectItemsApart =
    "SELECT i.name, i.type, CASE WHEN typeof(i.value) = 'integer' THEN NULL "
    "WHEN ?2 AND i.type = 6 AND length(i.value) >= ?3 THEN NULL ELSE i.value END, i.seq, "
    "CASE WHEN typeof(i.value) = 'integer' THEN (SELECT length(l.value) FROM large_values l "
    "WHERE l.id = i.value) ELSE length(i.value) END, "
    "CASE WHEN typeof(i.value) = 'integer' THEN i.value END FROM items i WHERE i.note = ?1 "
    "ORDER BY i.seq";
constexpr const char* SelectItemsInline =
    "SELECT name, type, CASE WHEN ?2 AND type = 6 AND length(value) >= ?3 THEN NULL "
    "ELSE value END, seq, length(value), NULL FROM items WHERE note = ?1 ORDER BY seq";

}  // namespace

Database::Database(sqlite3* db, std::string path, bool readOnly)
    : db_(db), path_(std::move(path)), readOnly_(readOnly), waiter_(path_) {}

Database::~Database() {
  for (sqlite3_stmt* stmt :
       {selectNote_, selectItems_, insertNote_, updateNote_, deleteItems_, insertItem_, nextId_,
        isFolder_, insertMember_, begin_, commit_, rollback_, selectItemValue_, insertApart_}) {
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db_);
}

std::unique_ptr<Database> Database::Open(const std::string& path, OpenMode mode, STATUS* status) {
  bool create = mode == OpenMode::Create;
  struct stat info {};
  bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && errno == EACCES) {
    *status = ErrPermission;
    return nullptr;
  }
  if (!exists && !create) {
    *status = ErrFileNotFound;
    return nullptr;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    *status = ErrIsAFolder;
    return nullptr;
  }
  if (exists && (!S_ISREG(info.st_mode) || (info.st_size == 0 && !create))) {
    *status = ErrNotADatabase;
    return nullptr;
  }
  if (exists && ::access(path.c_str(), R_OK) != 0) {
    *status = ErrPermission;
    return nullptr;
  }
  if (exists && mode == OpenMode::ReadWrite && !DatabaseFileWritable(path, info)) {
    *status = ErrReadOnly;
    return nullptr;
  }
  std::string target = path;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::ReadOnly) {
    *status = ReadOnlyDatabaseUri(path, &target);
    if (*status != 0)
      return nullptr;
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &raw, flags, nullptr);
  std::unique_ptr<Database> database(new Database(raw, path, mode == OpenMode::ReadOnly));
  if (rc != SQLITE_OK) {
    *status = database->Fail(rc);
    return nullptr;
  }
  // A lock held by another program is waited for as the user allows (SetLockWait), not
  // for a fixed time per statement.
  database->waiter_.Attach(raw);
  sqlite3_extended_result_codes(raw, 1);
  bool fresh = !exists || info.st_size == 0;
  *status = fresh ? database->CreateSchema() : database->CheckSchema();
  if (*status == 0)
    *status = database->Prepare();
  if (*status != 0)
    return nullptr;
  return database;
}

STATUS Database::Exec(const char* sql) {
  return Fail(database_internal::Exec(db_, sql));
}

STATUS Database::Run(sqlite3_stmt* statement) {
  ResetOnExit r{statement};
  const char* seam = statement == begin_      ? "BEGIN"
                     : statement == commit_   ? "COMMIT"
                     : statement == rollback_ ? "ROLLBACK"
                                              : "sqlite3_step";
  return Fail(Step(statement, seam));
}

STATUS Database::Fail(int rc) {
  STATUS status = StatusOfSqlite(db_, rc);
  if (status == 0)
    return 0;
  if (status == ErrDatabaseDamaged)
    damage_.any = true;
  // The first failure is the cause; a rollback after it may fail for its own reasons.
  STATUS none = 0;
  failure_.compare_exchange_strong(none, status);
  return status;
}

STATUS Database::TakeFailure() {
  return failure_.exchange(0);
}

STATUS Database::FailNote(NOTEID id, int rc) {
  STATUS status = Fail(rc);
  if (status == ErrDatabaseDamaged &&
      std::find(damage_.notes.begin(), damage_.notes.end(), id) == damage_.notes.end()) {
    damage_.notes.push_back(id);
  }
  return status;
}

STATUS Database::ProbeWrite() {
  std::lock_guard<std::mutex> lock(mutex_);
  STATUS status = Run(begin_);
  if (status == 0)
    status = Run(rollback_);
  return status;
}

DamageSeen Database::Damage() {
  std::lock_guard<std::mutex> lock(mutex_);
  return damage_;
}

STATUS Database::CreateSchema() {
  std::string sql = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; ") +
                    "PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;" + Schema + ApartSchema +
                    "INSERT INTO meta VALUES('format', '" + FormatName + "');" +
                    "INSERT INTO meta VALUES('version', '" + std::to_string(DatabaseSchemaVersion) +
                    "');";
  STATUS status = Exec(sql.c_str());
  if (status != 0) {
    Exec("ROLLBACK");
    return status;
  }
  if ((status = Exec("COMMIT")) != 0)
    return status;
  apart_ = true;
  if ((status = Prepare()) != 0)
    return status;
  for (const char* name : {"Inbox", "Sent", "Drafts"}) {
    NOTEID id;
    if ((status = CreateFolder(name, &id)) != 0)
      return status;
  }
  return 0;
}

STATUS Database::CheckSchema() {
  STATUS status = Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  if (status != 0)
    return status;
  Statement meta;
  int rc = sqlite3_prepare_v2(db_, "SELECT key, value FROM meta", -1, &meta.stmt, nullptr);
  if (rc != SQLITE_OK)
    return (rc & 0xFF) == SQLITE_ERROR ? ErrNotADatabase : Fail(rc);
  std::string format, version;
  while ((rc = Step(meta.stmt)) == SQLITE_ROW) {
    std::string key = ColumnText(meta.stmt, 0);
    if (key == "format")
      format = ColumnText(meta.stmt, 1);
    if (key == "version")
      version = ColumnText(meta.stmt, 1);
  }
  if (rc != SQLITE_DONE)
    return Fail(rc);
  if (format != FormatName)
    return ErrNotADatabase;
  int number = std::atoi(version.c_str());
  if (number <= 0)
    return ErrNotADatabase;
  if (number > DatabaseSchemaVersion)
    return ErrSchemaVersion;
  // The WAL mode is kept in the file; asking again confirms the file is readable. A file
  // opened immutable reports no journal mode of its own, and is not asked.
  if (readOnly_) {
    apart_ = number >= 2;
    return 0;
  }
  if ((status = Exec("PRAGMA journal_mode=WAL;")) != 0)
    return status;
  if (number < 2) {
    // A database of version 1 gains the table of large values; what it holds stays as it is.
    std::string sql = std::string("BEGIN IMMEDIATE;") + ApartSchema +
                      "UPDATE meta SET value = '2' WHERE key = 'version';";
    if ((status = Exec(sql.c_str())) != 0 || (status = Exec("COMMIT")) != 0) {
      Exec("ROLLBACK");
      return status;
    }
  }
  apart_ = true;
  return 0;
}

STATUS Database::Prepare() {
  if (selectNote_ != nullptr)
    return 0;
  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } statements[] = {
      {&selectNote_, "SELECT class, flags FROM notes WHERE id = ?"},
      {&selectItems_, apart_ ? SelectItemsApart : SelectItemsInline},
      {&selectItemValue_, "SELECT value FROM items WHERE note = ? AND seq = ?"},
      {&insertNote_, "INSERT INTO notes(id, class, flags) VALUES(?, ?, ?)"},
      {&updateNote_, "UPDATE notes SET class = ?, flags = ? WHERE id = ?"},
      {&deleteItems_, "DELETE FROM items WHERE note = ?"},
      {&insertItem_, "INSERT INTO items(note, seq, name, type, value) VALUES(?, ?, ?, ?, ?)"},
      {&nextId_, "SELECT max(id) FROM notes"},
      {&isFolder_,
       "SELECT 1 FROM notes n JOIN items i ON i.note = n.id "
       "WHERE n.id = ? AND n.class = ? AND i.name = ?"},
      {&insertMember_, "INSERT OR IGNORE INTO folder_members(folder, note) VALUES(?, ?)"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
      // Only where large values are kept apart (not in a version-1 file opened read-only).
      {&insertApart_, apart_ ? "INSERT INTO large_values(value) VALUES(zeroblob(?))" : nullptr},
  };
  for (auto& s : statements) {
    if (s.sql == nullptr)
      continue;
    int rc = sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr);
    if (rc != SQLITE_OK)
      return (rc & 0xFF) == SQLITE_ERROR ? ErrNotADatabase : Fail(rc);
  }
  return 0;
}

}  // namespace nnotes
