// Mail databases of the stand-in Notes library: one SQLite file each, in write-ahead-log
// mode. A database holds notes (ID, class, flags) with their items in order, folder
// membership, and the Notes log of the program that works on it.
//
// Note IDs ascend and are each 2 modulo 4, as in real databases. A note is stored whole in one
// transaction, so a process killed at any moment leaves every note either as it was or as
// it was last stored.
#ifndef ZARVO_PLATFORM_NNOTES_DATABASE_H_
#define ZARVO_PLATFORM_NNOTES_DATABASE_H_

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_model.h"

namespace nnotes {

// The schema version this code writes. A file of a newer version is refused; one of version 1
// opened for writing is brought to 2, which keeps values of LargeItemValue bytes and more in a
// table of their own (see database.cc).
constexpr int DatabaseSchemaVersion = 2;

// How a database file is opened.
enum class OpenMode {
  ReadWrite,  // an existing database, for reading and writing
  Create,     // a missing file is made a new database with the folders Inbox, Sent, Drafts
  ReadOnly,   // an existing database on storage that may not be written: nothing is written
              // to it or beside it, and every write fails with ErrReadOnly
};

class Database {
 public:
  // Opens the database file at `path` (POSIX). On failure returns null with *status set.
  static std::unique_ptr<Database> Open(const std::string& path, OpenMode mode, STATUS* status);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& Path() const { return path_; }
  bool ReadOnly() const { return readOnly_; }

  // Loads a note; ErrNoteNotFound when there is none with that ID. With `self`, this
  // database's own pointer, MIME parts of LargeItemValue bytes or more are left in the
  // database: each such item reads its value from there when asked (while the database is
  // open and the value is as it was), so that a note of a large message is not held in memory
  // whole while it is read out as MIME.
  STATUS LoadNote(NOTEID id, Note* note, const std::shared_ptr<Database>& self = nullptr);
  // Calls `use` with the value of item `seq` of note `id`, which lives for the call;
  // ErrItemNotFound when that item is gone or no longer `size` bytes.
  STATUS ReadItemValue(NOTEID id, int64_t seq, uint64_t size,
                       const std::function<void(std::string_view)>& use);
  // Stores a note whole in one transaction; a note with ID 0 receives its new ID. With a
  // folder, the note joins it in the same transaction. Values left in a database are read
  // first.
  STATUS StoreNote(Note* note, NOTEID folder = 0);

  // Documents (note class document) in ID order: all of them, or the members of a folder.
  STATUS ListDocuments(NOTEID folder, std::vector<NOTEID>* ids);
  STATUS ListFolders(std::vector<FolderInfo>* folders);
  STATUS FindFolder(const std::string& name, NOTEID* id);
  STATUS CreateFolder(const std::string& name, NOTEID* id);
  // Adds every ID to the folder in one transaction: ErrNotAFolder, ErrNoteNotFound.
  STATUS AddToFolder(NOTEID folder, const std::vector<NOTEID>& ids);

  STATUS AppendLog(const LogEntry& entry);
  STATUS ReadLog(std::vector<LogEntry>* entries);

  // "ok", or what SQLite's integrity check found.
  std::string IntegrityCheck();
  // The integrity check and a reading of every note, membership and log line.
  void Check(CheckReport* report);
  // Takes the write lock and lets it go again: 0 when a write could begin now, or after
  // waiting for another program's lock (ErrDatabaseLocked when it stayed).
  STATUS ProbeWrite();
  // What damage this connection met since it was opened.
  DamageSeen Damage();

  // Removes a note with its items and its places in folders, in one transaction;
  // ErrNoteNotFound when there is none with that ID.
  STATUS DeleteNote(NOTEID id);

  // The status of the first SQLite failure on this database since this was last asked, then
  // forgotten; 0 when none. A host that sees an operation fail learns from it whether the
  // file system was full, whichever operation met it.
  STATUS TakeFailure();

 private:
  Database(sqlite3* db, std::string path, bool readOnly);
  STATUS Prepare();
  STATUS CreateSchema();
  STATUS CheckSchema();
  STATUS Exec(const char* sql);
  // Runs a prepared statement that returns no rows, and resets it. The transaction's own
  // statements pass the fault seams "BEGIN", "COMMIT" and "ROLLBACK", others "sqlite3_step".
  STATUS Run(sqlite3_stmt* statement);
  // The status of a SQLite result; damage met is remembered (see Damage()).
  STATUS Fail(int sqliteResult);
  // As Fail, and a note that could not be read for damage is remembered as such.
  STATUS FailNote(NOTEID id, int sqliteResult);
  // 0 when `id` is a folder, ErrNotAFolder when it is not (or no note), or the error that
  // kept the database from saying.
  STATUS CheckFolder(NOTEID id);
  // Stores `value` in a row of large_values, written in pieces; its ID in `row`. SQLite codes.
  int StoreApart(std::string_view value, sqlite3_int64* row);
  // Reads the value kept apart in row `row`, which is to be `size` bytes, into `value`.
  STATUS ReadApart(sqlite3_int64 row, uint64_t size, std::string* value);

  sqlite3* db_;
  std::string path_;
  bool readOnly_;
  bool apart_ = false;  // large values go to large_values (version 2 on)
  std::atomic<STATUS> failure_{0};
  std::mutex mutex_;
  LockWaiter waiter_;
  DamageSeen damage_;  // under mutex_
  sqlite3_stmt* selectNote_ = nullptr;
  sqlite3_stmt* selectItems_ = nullptr;
  sqlite3_stmt* insertNote_ = nullptr;
  sqlite3_stmt* updateNote_ = nullptr;
  sqlite3_stmt* deleteItems_ = nullptr;
  sqlite3_stmt* insertItem_ = nullptr;
  sqlite3_stmt* nextId_ = nullptr;
  sqlite3_stmt* isFolder_ = nullptr;
  sqlite3_stmt* insertMember_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* selectItemValue_ = nullptr;
  sqlite3_stmt* insertApart_ = nullptr;
};

// MIME parts from this size on are left in the database by LoadNote with `self`; values from
// this size on are stored apart from their items' rows.
constexpr uint64_t LargeItemValue = uint64_t{1} << 20;

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_DATABASE_H_
