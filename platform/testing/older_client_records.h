// The tables in which clients before the Notes library's run records kept their export and
// import records in the database file, made as those clients made them: for tests of reading
// such a file.
#ifndef ZARVO_PLATFORM_TESTING_OLDER_CLIENT_RECORDS_H_
#define ZARVO_PLATFORM_TESTING_OLDER_CLIENT_RECORDS_H_

#include <sqlite3.h>

#include <string>

namespace testhost {

inline constexpr char OlderClientTables[] =
    "CREATE TABLE client_exports(folder TEXT NOT NULL, note INTEGER NOT NULL, "
    "file TEXT NOT NULL, time TEXT NOT NULL, PRIMARY KEY(folder, note, file)) WITHOUT ROWID;"
    "CREATE TABLE client_export_pending(folder TEXT NOT NULL, file TEXT NOT NULL, "
    "note INTEGER NOT NULL, process INTEGER NOT NULL, PRIMARY KEY(folder, file)) WITHOUT ROWID;"
    "CREATE TABLE client_imports(folder INTEGER NOT NULL, path TEXT NOT NULL, "
    "size INTEGER NOT NULL, mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, "
    "note INTEGER NOT NULL, filed INTEGER NOT NULL, time TEXT NOT NULL, "
    "PRIMARY KEY(folder, path)) WITHOUT ROWID;";

// Makes those tables in the database file at `path` and runs `rows` (the SQL that fills
// them) on a connection of its own; "" on success, else SQLite's text.
inline std::string WriteOlderClientRecords(const std::string& path, const std::string& rows) {
  sqlite3* db = nullptr;
  std::string sql = OlderClientTables + rows;
  std::string error;
  char* message = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
  else if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
    error = message != nullptr ? message : "failed";
  sqlite3_free(message);
  sqlite3_close(db);
  return error;
}

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_OLDER_CLIENT_RECORDS_H_
