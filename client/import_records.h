// What the client remembers of its imports, for `zarvo import --resume`: each message file
// imported, per target folder, with the note ID of the document made of it. The records are the
// client's run records in the mail database (platform/nnotes/run_records.h), one collection per
// folder, as the export records are.
#ifndef ZARVO_CLIENT_IMPORT_RECORDS_H_
#define ZARVO_CLIENT_IMPORT_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/windows_types.h"
#include "platform/nnotes/run_records.h"

namespace client {

// A message file as it was when imported. Two files are the same when every field matches.
struct ImportedFile {
  std::string path;    // absolute and canonical
  int64_t size = 0;    // bytes
  int64_t mtime = 0;   // modification time, nanoseconds since the epoch
  std::string sha256;  // of the content, in lower-case hex
};

// The file at `path` as it is now, its content hashed; with `hash` false the hash is left
// empty (the cheap fields decide first). False with *error when it cannot be read.
bool IdentifyFile(const std::string& path, bool hash, ImportedFile* file, std::string* error);

// One recorded file: the document made of it and whether it was added to the folder or
// stays outside every folder (the importer could neither add nor remove it).
struct ImportRecord {
  ImportedFile file;
  NOTEID note = 0;
  bool filed = false;
};

class ImportRecords {
 public:
  // The records of the database file at `databasePath` for the folder note `folder`. Nothing
  // is opened until first used.
  ImportRecords(std::string databasePath, NOTEID folder);
  ~ImportRecords();
  ImportRecords(const ImportRecords&) = delete;
  ImportRecords& operator=(const ImportRecords&) = delete;

  // The records of the folder by path. A database without records gives none. False with
  // *error when they cannot be read.
  bool Read(std::map<std::string, ImportRecord>* records, std::string* error);

  // Records that `file` became note `note`, filed or not, in place of what an earlier run
  // recorded for its path. False with *error when it cannot be written; *full (may be null)
  // then says whether the file system was full.
  bool Record(const ImportedFile& file, NOTEID note, bool filed, std::string* error,
              bool* full = nullptr);

 private:
  std::string collection_;  // the folder's collection
  nnotes::RunRecords records_;
};

// Room kept on the database's file system for what a full disk would interrupt: a file of the
// client's own beside the database, given back when the disk fills up, so that the document
// under way can still be removed or recorded and none is left half-done.
class SpaceReserve {
 public:
  // Sets aside up to `bytes` (at most a quarter of the free space) in the file at `path`,
  // made anew; nothing when the file system does not allow it.
  SpaceReserve(std::string path, int64_t bytes);
  ~SpaceReserve();
  SpaceReserve(const SpaceReserve&) = delete;
  SpaceReserve& operator=(const SpaceReserve&) = delete;

  // Gives the space back; true when there was some to give.
  bool Release();

 private:
  std::string path_;
  bool held_ = false;
};

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_RECORDS_H_
