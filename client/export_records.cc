// The export records: one row per note and message file, written in its own short
// transaction as each note is done, so an interrupted run keeps what it finished.
#include "client/export_records.h"

#include <sys/stat.h>

#include <utility>

namespace client {
namespace {

constexpr char Schema[] =
    "CREATE TABLE IF NOT EXISTS client_exports("
    "folder TEXT NOT NULL, note INTEGER NOT NULL, file TEXT NOT NULL, time TEXT NOT NULL, "
    "PRIMARY KEY(folder, note, file)) WITHOUT ROWID";

// Finalizes a statement at scope exit.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ExportRecords::ExportRecords(std::string databasePath, std::string folder)
    : databasePath_(std::move(databasePath)), folder_(std::move(folder)) {}

ExportRecords::~ExportRecords() {
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

std::string ExportRecords::Error(const char* what) const {
  return std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

bool ExportRecords::Open(std::string* error) {
  if (db_ != nullptr)
    return true;
  // Read-write when the file allows it; SQLite falls back to reading when it does not.
  if (sqlite3_open_v2(databasePath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = Error("cannot open the export records");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return true;
}

bool ExportRecords::ExportedNotes(std::set<NOTEID>* ids, std::string* error) {
  ids->clear();
  if (!Open(error))
    return false;
  Statement exists;
  if (sqlite3_prepare_v2(db_,
                         "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                         "name = 'client_exports'",
                         -1, &exists.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the export records");
    return false;
  }
  int rc = sqlite3_step(exists.stmt);
  if (rc == SQLITE_DONE)
    return true;  // nothing was ever recorded here
  if (rc != SQLITE_ROW) {
    *error = Error("cannot read the export records");
    return false;
  }
  Statement select;
  if (sqlite3_prepare_v2(db_, "SELECT note, file FROM client_exports WHERE folder = ?", -1,
                         &select.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the export records");
    return false;
  }
  sqlite3_bind_text(select.stmt, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const unsigned char* file = sqlite3_column_text(select.stmt, 1);
    // A message file removed since is not exported any more.
    if (file != nullptr && IsFile(reinterpret_cast<const char*>(file)))
      ids->insert(static_cast<NOTEID>(sqlite3_column_int64(select.stmt, 0)));
  }
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the export records");
    return false;
  }
  return true;
}

bool ExportRecords::Record(NOTEID id, const std::string& file, std::string* error) {
  if (!Open(error))
    return false;
  if (insert_ == nullptr) {
    if (sqlite3_db_readonly(db_, "main") == 1) {
      *error = "the database is read-only";
      return false;
    }
    if (sqlite3_exec(db_, Schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_,
                           "INSERT OR REPLACE INTO client_exports(folder, note, file, time) "
                           "VALUES(?, ?, ?, datetime('now'))",
                           -1, &insert_, nullptr) != SQLITE_OK) {
      *error = Error("cannot write the export records");
      return false;
    }
  }
  sqlite3_bind_text(insert_, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, id);
  sqlite3_bind_text(insert_, 3, file.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(insert_);
  sqlite3_reset(insert_);
  if (rc != SQLITE_DONE) {
    *error = Error("cannot write the export records");
    return false;
  }
  return true;
}

}  // namespace client
