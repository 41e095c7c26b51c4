// A client's own records in a mail database: what its runs did, kept for the runs after them
// (the exports and imports `--resume` leaves out, the notes a killed run left under way). The
// library keeps them beside the notes and never reads them itself, so a client keeps its data
// through the database's API and never touches the file's layout.
//
// Records live in named collections ("export /mail/out" for one export folder); a record is
// a name, unique within its collection, and a value, both text the client composes. A
// collection is listed oldest first: a record put again counts as new.
//
// Records that clients before this API kept in tables of their own in the file are read as
// the collections "export FOLDER" (name "NOTE FILE", value ""), "export-pending FOLDER"
// (name FILE, value "NOTE PROCESS") and "import FOLDERID" (the folder's note ID; name PATH, value
// "SIZE MTIME NOTE FILED SHA256"); the first write moves them into the records, in the same
// transaction.
#ifndef ZARVO_PLATFORM_NNOTES_RUN_RECORDS_H_
#define ZARVO_PLATFORM_NNOTES_RUN_RECORDS_H_

#include <string>
#include <vector>

#include "host/windows_types.h"
#include "platform/nnotes/nnotes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nnotes {

struct RunRecord {
  std::string name;
  std::string value;
};

// One change of RunRecords::Apply: puts `value` under `name` in `collection`, or with
// `remove` takes the record `name` out of it (nothing when there is none).
struct RunRecordChange {
  std::string collection;
  std::string name;
  std::string value;
  bool remove = false;
};

// The records of the database file at `path`, on a connection of their own that waits for
// another program's lock as the library's connections do (SetLockWait). Failures are
// statuses (ErrDatabaseFull for a full file system, ErrDatabaseLocked, ErrReadOnly,
// ErrDatabaseIo, ...), with SQLite's text of the last one in LastError().
class RunRecords {
 public:
  enum class Access {
    ReadWrite,  // read-write when the file allows it, read-only otherwise (Writable says)
    Immutable,  // read only, without locks or the write-ahead log's index: for a file that
                // nothing can write meanwhile (on a read-only file system)
  };
  // Nothing is opened until first used.
  RunRecords(std::string path, Access access);
  ~RunRecords();
  RunRecords(const RunRecords&) = delete;
  RunRecords& operator=(const RunRecords&) = delete;

  // Opens the file if it is not open yet.
  STATUS Open();
  // Whether the open file may be written. REQUIRES: Open() succeeded.
  bool Writable() const;

  // The records of `collection` in *records, oldest first; none when nothing was ever
  // recorded in the file.
  STATUS List(const std::string& collection, std::vector<RunRecord>* records);

  // Makes every change of `changes` in one transaction: all of them are made, or none when
  // it fails.
  STATUS Apply(const std::vector<RunRecordChange>& changes);
  STATUS Put(const std::string& collection, const std::string& name, const std::string& value);
  STATUS Delete(const std::string& collection, const std::string& name);

  // SQLite's text of the last failure ("out of memory" when the file could not be opened at
  // all), "" when nothing failed.
  const std::string& LastError() const { return error_; }

 private:
  // Makes the records' table, moving older clients' tables into it, and the statements that
  // write it, once.
  STATUS PrepareToWrite();
  // Whether the table `name` exists in *exists.
  STATUS HasTable(const char* name, bool* exists);
  // Appends to *records the rows of the query `sql`, whose ?1 is bound to `collection`.
  STATUS ReadRows(const std::string& sql, const std::string& collection,
                  std::vector<RunRecord>* records);
  // The status of the SQLite result `rc`, keeping its text in error_.
  STATUS Fail(int rc);
  void Close();

  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  std::string error_;
  LockWaiter waiter_;
};

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_RUN_RECORDS_H_
