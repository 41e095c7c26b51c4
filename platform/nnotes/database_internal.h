// What the database files share: the fault seams at SQLite's calls, scope guards for SQLite
// statements, column readers, and the items that make a view note a folder.
#ifndef ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_
#define ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_

#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace database_internal {

// The result a SQLite call fails with at its seam: the SQLite error code a test armed, or
// SQLITE_IOERR, a disk's failure, when the armed result is none.
inline int InjectedResult(int32_t armed) {
  const int primary = armed & 0xFF;
  return armed > 0 && primary >= SQLITE_ERROR && primary <= SQLITE_WARNING ? armed : SQLITE_IOERR;
}

// sqlite3_step behind the seam `seam` ("sqlite3_step", or a transaction's statement by its
// SQL): an armed failure fails the statement without running it, as SQLite fails a statement
// it could not complete (nothing of that statement is done), and the caller goes on as after
// a real failure: it reports the error and rolls its transaction back.
inline int Step(sqlite3_stmt* stmt, const char* seam = "sqlite3_step") {
  int32_t armed = 0;
  if (fault::CheckCall(seam, &armed))
    return InjectedResult(armed);
  return sqlite3_step(stmt);
}

// sqlite3_exec behind the seam "sqlite3_exec", failing as Step does.
inline int Exec(sqlite3* db, const char* sql) {
  int32_t armed = 0;
  if (fault::CheckCall("sqlite3_exec", &armed))
    return InjectedResult(armed);
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The Notes status of the SQLite result `rc` of a call on `db`: 0 for success.
inline STATUS StatusOfSqlite(sqlite3* db, int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return 0;
    case SQLITE_NOMEM:
      return ErrNoMemory;
    case SQLITE_NOTADB:
      return ErrNotADatabase;
    case SQLITE_CORRUPT:
      return ErrDatabaseDamaged;
    case SQLITE_READONLY:
      return ErrReadOnly;
    case SQLITE_FULL:
      return ErrDatabaseFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrDatabaseLocked;
    case SQLITE_IOERR:
      // SQLite reports a full file system as SQLITE_FULL where it writes the file, and as an
      // I/O error where it grows the write-ahead log's index or syncs.
      return db != nullptr && sqlite3_system_errno(db) == ENOSPC ? ErrDatabaseFull : ErrDatabaseIo;
    default:
      return ErrDatabaseIo;
  }
}

constexpr const char* FolderNameItem = "$TITLE";
constexpr const char* FolderFlagItem = "$Folder";

// Finalizes a statement at scope exit.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Resets a prepared statement at scope exit, so it holds no read lock afterwards.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

inline std::string ColumnBlob(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

inline std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

}  // namespace database_internal
}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_
