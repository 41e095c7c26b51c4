// What the client remembers of its exports, for `zarvo export --resume`: each note exported
// and the message file it went to, per target folder. The records are a table of the
// client's own (client_exports) in the mail database's SQLite file, beside the Notes
// library's tables and never read by it, so the documents themselves stay as they are.
#ifndef ZARVO_CLIENT_EXPORT_RECORDS_H_
#define ZARVO_CLIENT_EXPORT_RECORDS_H_

#include <sqlite3.h>

#include <set>
#include <string>

#include "host/windows_types.h"
#include "platform/nnotes/nnotes.h"

namespace client {

class ExportRecords {
 public:
  // The records of the database file at `databasePath` for the target folder `folder` (an
  // absolute, canonical POSIX path). Nothing is opened until first used. With `readOnly`
  // (the client opened the database read-only) the file is only read, never written, even
  // by a user whom the file system would let write.
  ExportRecords(std::string databasePath, std::string folder, bool readOnly = false);
  ~ExportRecords();
  ExportRecords(const ExportRecords&) = delete;
  ExportRecords& operator=(const ExportRecords&) = delete;

  // The notes exported into the folder whose recorded message file is still there. A
  // database without records gives none. False with *error when the records cannot be read.
  bool ExportedNotes(std::set<NOTEID>* ids, std::string* error);

  // Records that note `id` was exported to `file` (an absolute POSIX path in the folder).
  // False with *error when it cannot be written (a read-only database, a full disk).
  bool Record(NOTEID id, const std::string& file, std::string* error);

 private:
  // Opens the file: read-write (or read-only when SQLite can only read it), or with
  // `immutable` read-only without the write-ahead log's index.
  bool Open(std::string* error, bool immutable);
  void Close();
  bool ReadRecords(std::set<NOTEID>* ids, std::string* error);
  std::string Error(const char* what) const;

  std::string databasePath_;
  std::string folder_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool readOnly_ = false;
  nnotes::LockWaiter waiter_;
};

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORT_RECORDS_H_
