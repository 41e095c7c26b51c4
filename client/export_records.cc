// The export records: one row per note and message file, written in its own short
// transaction as each note is done, so an interrupted run keeps what it finished.
#include "client/export_records.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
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

ExportRecords::ExportRecords(std::string databasePath, std::string folder, bool readOnly)
    : databasePath_(std::move(databasePath)),
      folder_(std::move(folder)),
      readOnly_(readOnly),
      waiter_(databasePath_) {}

ExportRecords::~ExportRecords() {
  Close();
}

std::string ExportRecords::Error(const char* what) const {
  return std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

void ExportRecords::Close() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

bool ExportRecords::Open(std::string* error, bool immutable) {
  if (db_ != nullptr)
    return true;
  // Read-write when the file allows it; SQLite falls back to reading when it does not.
  std::string name = immutable ? "file:" + UriPath(databasePath_) + "?immutable=1" : databasePath_;
  int flags = immutable ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = Error("cannot open the export records");
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // A lock held by another program is waited for as the library's connections wait.
  waiter_.Attach(db_);
  sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return true;
}

bool ExportRecords::ExportedNotes(std::set<NOTEID>* ids, std::string* error) {
  if (readOnly_)
    return Open(error, true) && ReadRecords(ids, error);
  if (Open(error, false) && ReadRecords(ids, error))
    return true;
  // On a read-only file system SQLite cannot make the index of the write-ahead log it reads
  // through; nothing can change such a file meanwhile, so it is read as immutable.
  Close();
  return Open(error, true) && ReadRecords(ids, error);
}

bool ExportRecords::ReadRecords(std::set<NOTEID>* ids, std::string* error) {
  ids->clear();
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
  if (readOnly_) {
    *error = "the database is read-only";
    return false;
  }
  if (!Open(error, false))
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
