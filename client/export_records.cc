// The export records: one row per note and message file, written in its own short
// transaction as each note is done, so an interrupted run keeps what it finished. A pending
// row is written before the note's file is made and taken out in the transaction that
// records the note as exported.
#include "client/export_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "client/record_file.h"

namespace client {
namespace {

constexpr char Schema[] =
    "CREATE TABLE IF NOT EXISTS client_exports("
    "folder TEXT NOT NULL, note INTEGER NOT NULL, file TEXT NOT NULL, time TEXT NOT NULL, "
    "PRIMARY KEY(folder, note, file)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS client_export_pending("
    "folder TEXT NOT NULL, file TEXT NOT NULL, note INTEGER NOT NULL, process INTEGER NOT NULL, "
    "PRIMARY KEY(folder, file)) WITHOUT ROWID";

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
  return RecordError(db_, what);
}

void ExportRecords::Close() {
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_finalize(pend_);
  pend_ = nullptr;
  sqlite3_finalize(unpend_);
  unpend_ = nullptr;
  sqlite3_close(db_);
  db_ = nullptr;
}

bool ExportRecords::Open(std::string* error, bool immutable) {
  return db_ != nullptr ||
         OpenRecordFile(databasePath_, immutable, &waiter_, "export", &db_, error);
}

template <typename Read>
bool ExportRecords::ReadWith(Read read, std::string* error) {
  if (readOnly_)
    return Open(error, true) && read();
  if (Open(error, false) && read())
    return true;
  // On a read-only file system SQLite cannot make the index of the write-ahead log it reads
  // through; nothing can change such a file meanwhile, so it is read as immutable.
  Close();
  return Open(error, true) && read();
}

bool ExportRecords::ExportedNotes(std::set<NOTEID>* ids, std::string* error) {
  return ReadWith([&] { return ReadRecords(ids, error); }, error);
}

bool ExportRecords::RecordedFiles(std::vector<Exported>* files, std::string* error) {
  return ReadWith([&] { return ReadFiles(files, error); }, error);
}

bool ExportRecords::HasTable(const char* name, bool* exists, std::string* error) {
  if (TableExists(db_, name, exists))
    return true;
  *error = Error("cannot read the export records");
  return false;
}

bool ExportRecords::ReadRecords(std::set<NOTEID>* ids, std::string* error) {
  ids->clear();
  bool exists = false;
  if (!HasTable("client_exports", &exists, error))
    return false;
  if (!exists)
    return true;  // nothing was ever recorded here
  Statement select;
  if (sqlite3_prepare_v2(db_, "SELECT note, file FROM client_exports WHERE folder = ?", -1,
                         &select.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the export records");
    return false;
  }
  sqlite3_bind_text(select.stmt, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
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

bool ExportRecords::ReadFiles(std::vector<Exported>* files, std::string* error) {
  files->clear();
  bool exists = false;
  if (!HasTable("client_exports", &exists, error))
    return false;
  if (!exists)
    return true;
  Statement select;
  if (sqlite3_prepare_v2(db_,
                         "SELECT note, file FROM client_exports WHERE folder = ? "
                         "ORDER BY time, note, file",
                         -1, &select.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the export records");
    return false;
  }
  sqlite3_bind_text(select.stmt, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const unsigned char* file = sqlite3_column_text(select.stmt, 1);
    Exported record;
    record.id = static_cast<NOTEID>(sqlite3_column_int64(select.stmt, 0));
    record.file = file != nullptr ? reinterpret_cast<const char*>(file) : "";
    files->push_back(std::move(record));
  }
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the export records");
    return false;
  }
  return true;
}

bool ExportRecords::PendingNotes(std::vector<Pending>* pending, std::string* error) {
  pending->clear();
  if (readOnly_)
    return true;  // a run that cannot write records has none pending
  if (!Open(error, false))
    return false;
  bool exists = false;
  if (!HasTable("client_export_pending", &exists, error))
    return false;
  if (!exists)
    return true;
  Statement select;
  if (sqlite3_prepare_v2(db_,
                         "SELECT note, file, process FROM client_export_pending WHERE folder = ?",
                         -1, &select.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the export records");
    return false;
  }
  sqlite3_bind_text(select.stmt, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  int rc;
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    const unsigned char* file = sqlite3_column_text(select.stmt, 1);
    Pending note;
    note.id = static_cast<NOTEID>(sqlite3_column_int64(select.stmt, 0));
    note.file = file != nullptr ? reinterpret_cast<const char*>(file) : "";
    note.process = static_cast<long>(sqlite3_column_int64(select.stmt, 2));
    pending->push_back(std::move(note));
  }
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the export records");
    return false;
  }
  return true;
}

bool ExportRecords::PrepareToWrite(std::string* error) {
  if (readOnly_) {
    *error = "the database is read-only";
    return false;
  }
  if (!Open(error, false))
    return false;
  if (insert_ != nullptr)
    return true;
  if (sqlite3_db_readonly(db_, "main") == 1) {
    *error = "the database is read-only";
    return false;
  }
  if (sqlite3_exec(db_, Schema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_,
                         "INSERT OR REPLACE INTO client_exports(folder, note, file, time) "
                         "VALUES(?, ?, ?, datetime('now'))",
                         -1, &insert_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(
          db_,
          "INSERT OR REPLACE INTO client_export_pending(folder, file, note, process) "
          "VALUES(?, ?, ?, ?)",
          -1, &pend_, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db_, "DELETE FROM client_export_pending WHERE folder = ? AND file = ?", -1,
                         &unpend_, nullptr) != SQLITE_OK) {
    *error = Error("cannot write the export records");
    Close();
    return false;
  }
  return true;
}

bool ExportRecords::Run(sqlite3_stmt* stmt, std::string* error) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *error = Error("cannot write the export records");
    return false;
  }
  return true;
}

bool ExportRecords::Record(NOTEID id, const std::string& file, std::string* error) {
  if (!PrepareToWrite(error))
    return false;
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = Error("cannot write the export records");
    return false;
  }
  sqlite3_bind_text(insert_, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(insert_, 2, id);
  sqlite3_bind_text(insert_, 3, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(unpend_, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(unpend_, 2, file.c_str(), -1, SQLITE_TRANSIENT);
  bool written = Run(insert_, error) && Run(unpend_, error);
  if (written && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = Error("cannot write the export records");
    written = false;
  }
  if (!written)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return written;
}

bool ExportRecords::RecordPending(NOTEID id, const std::string& file, std::string* error) {
  if (!PrepareToWrite(error))
    return false;
  sqlite3_bind_text(pend_, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(pend_, 2, file.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(pend_, 3, id);
  sqlite3_bind_int64(pend_, 4, ::getpid());
  return Run(pend_, error);
}

bool ExportRecords::ForgetPending(const std::string& file, std::string* error) {
  if (!PrepareToWrite(error))
    return false;
  sqlite3_bind_text(unpend_, 1, folder_.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(unpend_, 2, file.c_str(), -1, SQLITE_TRANSIENT);
  return Run(unpend_, error);
}

}  // namespace client
