// The connection of the client's records.
#include "client/record_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace client {
namespace {

// `path` for a file: URI, with the characters that URIs reserve escaped.
std::string UriPath(const std::string& path) {
  std::string uri;
  for (unsigned char c : path) {
    // Letters, digits and "/-._~" pass unchanged. Any other byte becomes %XX in uppercase hex, so
    // a space gives "%20" and a '?' gives "%3F", which cannot start a query in the URI.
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

std::string RecordError(sqlite3* db, const char* what) {
  return std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

bool OpenRecordFile(const std::string& path, bool immutable, nnotes::LockWaiter* waiter,
                    const char* kind, sqlite3** db, std::string* error) {
  // Read-write when the file allows it; SQLite falls back to reading when it does not.
  std::string name = immutable ? "file:" + UriPath(path) + "?immutable=1" : path;
  // Without SQLITE_OPEN_CREATE, a path with no file fails instead of creating an empty database
  // there.
  int flags = immutable ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(name.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = RecordError(*db, (std::string("cannot open the ") + kind + " records").c_str());
    // sqlite3_open_v2 can hand back a connection even when it fails, so it is closed before *db is
    // cleared.
    sqlite3_close(*db);
    *db = nullptr;
    return false;
  }
  waiter->Attach(*db);
  // The result is ignored; a connection that keeps the default setting still works.
  sqlite3_exec(*db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  return true;
}

bool TableExists(sqlite3* db, const char* name, bool* exists) {
  Statement query;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1,
                         &query.stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  // SQLITE_STATIC is enough because `name` outlives the step, and the statement is finalized on
  // return.
  sqlite3_bind_text(query.stmt, 1, name, -1, SQLITE_STATIC);
  int rc = sqlite3_step(query.stmt);
  *exists = rc == SQLITE_ROW;
  // A row means the table exists and no row means it does not. Only a failed step returns false.
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool IsFullDisk(sqlite3* db, int rc) {
  // The mask keeps the primary code, so an extended code such as SQLITE_IOERR_WRITE counts as
  // SQLITE_IOERR and is then matched against the system's ENOSPC.
  return (rc & 0xFF) == SQLITE_FULL ||
         ((rc & 0xFF) == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC);
}

}  // namespace client
