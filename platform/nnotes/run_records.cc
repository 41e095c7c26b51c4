// The run records: one table (run_records) in the database file, one row per record, written
// in short transactions of its own so that an interrupted run keeps what it finished. Its
// row IDs give the order records were put in: a record put again is deleted and inserted
// anew (INSERT OR REPLACE), and so moves to the end.
#include "platform/nnotes/run_records.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/nnotes/database_internal.h"
#include "platform/nnotes/status.h"

namespace nnotes {

using database_internal::ColumnText;
using database_internal::Exec;
using database_internal::Statement;
using database_internal::StatusOfSqlite;
using database_internal::Step;

namespace {

constexpr char Schema[] =
    "CREATE TABLE IF NOT EXISTS run_records("
    "id INTEGER PRIMARY KEY, collection TEXT NOT NULL, name TEXT NOT NULL, "
    "value TEXT NOT NULL, UNIQUE(collection, name))";
constexpr char RecordsTable[] = "run_records";
constexpr char SelectRecords[] =
    "SELECT name, value FROM run_records WHERE collection = ?1 ORDER BY id";

// A table in which an older client kept records of its own, read as the collections that
// run_records.h names: each expression is SQL over the table's columns.
struct OlderTable {
  const char* table;
  const char* collection;
  const char* name;
  const char* value;
  const char* order;  // oldest first, as that client listed them
};

constexpr OlderTable OlderTables[] = {
    {"client_exports", "'export ' || folder", "note || ' ' || file", "''", "time, note, file"},
    {"client_export_pending", "'export-pending ' || folder", "file", "note || ' ' || process",
     "file"},
    {"client_imports", "'import ' || folder", "path",
     "size || ' ' || mtime || ' ' || note || ' ' || filed || ' ' || sha256", "path"},
};

// The rows of `older` as collection, name and value, oldest first; with `oneCollection` only
// those of the collection bound to ?1.
std::string OlderRows(const OlderTable& older, bool oneCollection) {
  std::string where = oneCollection ? std::string(" WHERE ") + older.collection + " = ?1" : "";
  return std::string("SELECT ") + older.collection + ", " + older.name + ", " + older.value +
         " FROM " + older.table + where + " ORDER BY " + older.order;
}

// `path` for a file: URI, with the characters that URIs reserve escaped.
std::string UriPath(const std::string& path) {
  std::string uri;
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri.push_back(static_cast<char>(c));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

}  // namespace

RunRecords::RunRecords(std::string path, Access access)
    : path_(std::move(path)), access_(access), waiter_(path_) {}

RunRecords::~RunRecords() {
  Close();
}

void RunRecords::Close() {
  sqlite3_finalize(put_);
  put_ = nullptr;
  sqlite3_finalize(delete_);
  delete_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

STATUS RunRecords::Fail(int rc) {
  error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  STATUS status = StatusOfSqlite(db_, rc);
  return status != 0 ? status : ErrDatabaseIo;
}

STATUS RunRecords::Open() {
  if (db_ != nullptr)
    return 0;
  bool immutable = access_ == Access::Immutable;
  // Read-write when the file allows it; SQLite falls back to reading when it does not.
  std::string name = immutable ? "file:" + UriPath(path_) + "?immutable=1" : path_;
  int flags = immutable ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    STATUS status = Fail(rc);
    Close();
    return status;
  }
  waiter_.Attach(db_);
  sqlite3_extended_result_codes(db_, 1);
  Exec(db_, "PRAGMA synchronous=NORMAL");
  return 0;
}

bool RunRecords::Writable() const {
  return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 0;
}

STATUS RunRecords::HasTable(const char* name, bool* exists) {
  Statement query;
  int rc = sqlite3_prepare_v2(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?",
                              -1, &query.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  sqlite3_bind_text(query.stmt, 1, name, -1, SQLITE_STATIC);
  rc = Step(query.stmt);
  *exists = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : Fail(rc);
}

STATUS RunRecords::ReadRows(const std::string& sql, const std::string& collection,
                            std::vector<RunRecord>* records) {
  Statement select;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &select.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  sqlite3_bind_text(select.stmt, 1, collection.c_str(), -1, SQLITE_TRANSIENT);
  // The older tables' queries give the collection first.
  int first = sqlite3_column_count(select.stmt) - 2;
  while ((rc = Step(select.stmt)) == SQLITE_ROW)
    records->push_back({ColumnText(select.stmt, first), ColumnText(select.stmt, first + 1)});
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

STATUS RunRecords::List(const std::string& collection, std::vector<RunRecord>* records) {
  records->clear();
  if (STATUS status = Open(); status != 0)
    return status;
  // One read transaction: a writer that moves an older client's rows meanwhile is seen
  // before or after, never halfway.
  int rc = Exec(db_, "BEGIN");
  if (rc != SQLITE_OK)
    return Fail(rc);
  STATUS status = 0;
  // What an older client recorded is older than every record: a write moves it here first.
  for (const OlderTable& older : OlderTables) {
    bool exists = false;
    if (status == 0)
      status = HasTable(older.table, &exists);
    if (status == 0 && exists)
      status = ReadRows(OlderRows(older, true), collection, records);
  }
  bool exists = false;
  if (status == 0)
    status = HasTable(RecordsTable, &exists);
  if (status == 0 && exists)
    status = ReadRows(SelectRecords, collection, records);
  Exec(db_, status == 0 ? "COMMIT" : "ROLLBACK");
  return status;
}

STATUS RunRecords::PrepareToWrite() {
  if (STATUS status = Open(); status != 0)
    return status;
  if (put_ != nullptr)
    return 0;
  if (!Writable()) {
    error_ = "the database is read-only";
    return ErrReadOnly;
  }
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK)
    rc = Exec(db_, Schema);
  for (const OlderTable& older : OlderTables) {
    bool exists = false;
    if (rc == SQLITE_OK) {
      STATUS status = HasTable(older.table, &exists);
      if (status != 0) {
        Exec(db_, "ROLLBACK");
        return status;
      }
    }
    if (rc == SQLITE_OK && exists) {
      std::string move = "INSERT OR REPLACE INTO run_records(collection, name, value) " +
                         OlderRows(older, false) + "; DROP TABLE " + older.table;
      rc = Exec(db_, move.c_str());
    }
  }
  if (rc == SQLITE_OK)
    rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db_,
                            "INSERT OR REPLACE INTO run_records(collection, name, value) "
                            "VALUES(?1, ?2, ?3)",
                            -1, &put_, nullptr);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(db_, "DELETE FROM run_records WHERE collection = ?1 AND name = ?2", -1,
                            &delete_, nullptr);
  }
  if (rc != SQLITE_OK) {
    STATUS status = Fail(rc);
    Exec(db_, "ROLLBACK");
    Close();
    return status;
  }
  return 0;
}

STATUS RunRecords::Apply(const std::vector<RunRecordChange>& changes) {
  if (STATUS status = PrepareToWrite(); status != 0)
    return status;
  int rc = Exec(db_, "BEGIN IMMEDIATE");
  for (size_t i = 0; rc == SQLITE_OK && i < changes.size(); ++i) {
    const RunRecordChange& change = changes[i];
    sqlite3_stmt* stmt = change.remove ? delete_ : put_;
    sqlite3_bind_text(stmt, 1, change.collection.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, change.name.c_str(), -1, SQLITE_TRANSIENT);
    if (!change.remove)
      sqlite3_bind_text(stmt, 3, change.value.c_str(), -1, SQLITE_TRANSIENT);
    rc = Step(stmt);
    sqlite3_reset(stmt);
    if (rc == SQLITE_DONE)
      rc = SQLITE_OK;
  }
  if (rc == SQLITE_OK)
    rc = Exec(db_, "COMMIT");
  if (rc == SQLITE_OK)
    return 0;
  STATUS status = Fail(rc);
  Exec(db_, "ROLLBACK");
  return status;
}

STATUS RunRecords::Put(const std::string& collection, const std::string& name,
                       const std::string& value) {
  return Apply({RunRecordChange{collection, name, value, false}});
}

STATUS RunRecords::Delete(const std::string& collection, const std::string& name) {
  return Apply({RunRecordChange{collection, name, "", true}});
}

}  // namespace nnotes
