// What the client remembers of its exports, for `zarvo export --resume`: each note exported
// and the message file it went to, per target folder; and each note under way (pending),
// recorded before its file is made, so that what a killed run left can be found and repaired. The
// records are the client's run records in the mail database (platform/nnotes/run_records.h),
// two collections per folder, so the documents themselves stay as they are.
#ifndef ZARVO_CLIENT_EXPORT_RECORDS_H_
#define ZARVO_CLIENT_EXPORT_RECORDS_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/windows_types.h"
#include "platform/nnotes/run_records.h"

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

  // A note and a message file it was exported to (an absolute POSIX path in the folder).
  struct Exported {
    NOTEID id = 0;
    std::string file;
  };
  // Every note and file recorded as exported into the folder, whether the file is still there
  // or not, oldest first (a plain rerun gives a note a second file). A database without
  // records gives none. False with *error when the records cannot be read.
  bool RecordedFiles(std::vector<Exported>* files, std::string* error);

  // Records that note `id` was exported to `file` (an absolute POSIX path in the folder), and
  // that it is no longer pending. False with *error when it cannot be written (a read-only
  // database, a full disk).
  bool Record(NOTEID id, const std::string& file, std::string* error);

  // A note under way: this process is about to make `file` for note `id`.
  struct Pending {
    NOTEID id = 0;
    std::string file;
    long process = 0;  // the process ID of the run that recorded it
  };
  // Records note `id` as pending to `file`, by this process. Errors as Record.
  bool RecordPending(NOTEID id, const std::string& file, std::string* error);
  // Forgets that `file` is pending (a note that failed and left no file).
  bool ForgetPending(const std::string& file, std::string* error);
  // The pending notes of the folder. False with *error when they cannot be read.
  bool PendingNotes(std::vector<Pending>* pending, std::string* error);

 private:
  // Opens the records: read-write (or read-only when the file can only be read), or with
  // `immutable` read-only without the write-ahead log's index.
  bool Open(std::string* error, bool immutable);
  void Close();
  // The records of the folder's collection `collection`; false with *error when they cannot
  // be read.
  bool List(const std::string& collection, std::vector<nnotes::RunRecord>* records,
            std::string* error);
  // Every note and file recorded as exported into the folder, oldest first.
  bool ReadExported(std::vector<Exported>* files, std::string* error);
  // Runs `read` on records that can be read: read-write, or read-only where the database or
  // its file system may not be written.
  template <typename Read>
  bool ReadWith(Read read, std::string* error);
  // Makes `changes` in one transaction; false with *error when they cannot be written (a
  // read-only database, a full disk).
  bool Write(const std::vector<nnotes::RunRecordChange>& changes, std::string* error);
  std::string Error(const char* what) const;

  std::string databasePath_;
  std::string exported_;  // the names of the folder's collections
  std::string pending_;
  std::unique_ptr<nnotes::RunRecords> records_;
  bool readOnly_ = false;
};

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORT_RECORDS_H_
