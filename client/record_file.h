// The client's own tables in a mail database's SQLite file (the records of exports and
// imports, for --resume): how their connection is opened and what both kinds of records ask of
// it. The Notes library's tables beside them are never read or written through it.
#ifndef ZARVO_CLIENT_RECORD_FILE_H_
#define ZARVO_CLIENT_RECORD_FILE_H_

#include <sqlite3.h>

#include <string>

#include "platform/nnotes/nnotes.h"

namespace client {

// Finalizes a statement at scope exit.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// `what` and the connection's last error ("out of memory" when there is no connection).
std::string RecordError(sqlite3* db, const char* what);

// Opens the database file at `path` for the client's records into *db: read-write, or with
// `immutable` read-only without the write-ahead log's index. A lock held by another program
// is waited for through `waiter`, as the library's connections wait. False with *error
// ("cannot open the `kind` records: ...") and *db null when it cannot be opened.
bool OpenRecordFile(const std::string& path, bool immutable, nnotes::LockWaiter* waiter,
                    const char* kind, sqlite3** db, std::string* error);

// Whether the table `name` exists in *exists; false when that cannot be read.
bool TableExists(sqlite3* db, const char* name, bool* exists);

// Whether the SQLite result `rc` of `db` says that its file system is full.
bool IsFullDisk(sqlite3* db, int rc);

}  // namespace client

#endif  // ZARVO_CLIENT_RECORD_FILE_H_
