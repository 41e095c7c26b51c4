// The stand-in Notes client library: what it offers to the program that plays the Notes
// client (the `zarvo` client, tests). The filters see only the operations of
// host/notes_api.h; this header is how the host side feeds and observes them.
// A client keeps its own records in a database through run_records.h; the library's module
// state is in nnotes_state.h.
#ifndef ZARVO_PLATFORM_NNOTES_NNOTES_H_
#define ZARVO_PLATFORM_NNOTES_NNOTES_H_

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/notes_api.h"
#include "platform/nnotes/note_model.h"

struct sqlite3;

namespace nnotes {

// The routine that NotesGetHostFunction(HOST_FUNCTION_MESSAGE) hands out; null for none.
void SetHostMessageProc(HOSTMESSAGEPROC proc);

// Texts of a host module's string table, loaded by OSLoadString(module, code, ...).
void RegisterHostString(HMODULE module, STATUS code, const std::string& text);
void ClearHostStrings();

// One line of the Notes log: local time "YYYY-MM-DD HH:MM:SS" and the text as written.
struct LogEntry {
  std::string time;
  std::string text;
};

// Called with every line that NotesLogText appends, as it is appended: the host shows it and
// keeps it where it keeps its log. Pass an empty function to remove it.
void SetLogListener(std::function<void(const LogEntry&)> listener);

// The most recent log lines of this process, oldest first (at most LogMemoryLines).
constexpr size_t LogMemoryLines = 4096;
std::vector<LogEntry> RecentLogEntries();
void ClearRecentLog();
// How many lines NotesLogText could not write since the process started: the caller has no
// status to learn it from, the host that keeps the log asks here.
size_t LostLogLines();

// Databases, as the client opens them (POSIX paths). A new database has the folders Inbox,
// Sent and Drafts. Opening a file that is not such a database gives ErrNotADatabase, a
// folder ErrIsAFolder, a file the process may not read (or, unless read-only, write)
// ErrPermission, a file on a read-only file system opened for writing ErrReadOnly.
STATUS CreateDatabase(const std::string& path);
STATUS OpenDatabase(const std::string& path, DBHANDLE* database);
// With `readOnly`, nothing is written to the file or beside it (it may lie on a read-only
// file system) and every write fails with ErrReadOnly.
STATUS OpenDatabase(const std::string& path, bool readOnly, DBHANDLE* database);
STATUS CloseDatabase(DBHANDLE database);

struct FolderInfo {
  NOTEID id;
  std::string name;
  size_t documents;
};
STATUS ListFolders(DBHANDLE database, std::vector<FolderInfo>* folders);
// ErrNotAFolder when no folder has that name (compared case-insensitively).
STATUS FindFolder(DBHANDLE database, const std::string& name, NOTEID* folder);
STATUS CreateFolder(DBHANDLE database, const std::string& name, NOTEID* folder);
// The documents of a folder, or of the whole database for folder 0, in ID order.
STATUS ListDocuments(DBHANDLE database, NOTEID folder, std::vector<NOTEID>* ids);

// Stores a note made by the host (a received message, a memo written in the client) as a
// new document, in the folder when one is given, all in one transaction; *id is its new ID.
STATUS StoreNewDocument(DBHANDLE database, Note* note, NOTEID folder, NOTEID* id);
// An item's value as the text a user reads: decoded header text, entries of a list joined by
// ", ", times as "YYYY-MM-DD HH:MM:SS +hhmm", rich text as plain text. Raw 8-bit header
// bytes are read in the charset the message of `note` (the item's note, may be null)
// declares.
std::string ItemText(const Item& item, const Note* note = nullptr);
// Reads a stored note whole.
STATUS ReadNote(DBHANDLE database, NOTEID id, Note* note);
// Items of a received MIME message: its header items and its MIME body.
void ItemizeMessage(const std::string& mimeText, Note* note);
// SQLite's integrity check of the database file: "ok" when it is sound.
std::string CheckDatabase(DBHANDLE database);
// The status of the first failure of the database's store since this was last asked, then
// forgotten; 0 when none. After an operation failed, ErrDatabaseFull says that the file system
// holding the database is full, whatever the operation told its caller.
STATUS TakeFailure(DBHANDLE database);

// Called with the ID of each new note a filter stores (NotesUpdateNote of a note made by
// NotesCreateNote), once it is stored: the host learns which document an import made. Pass
// an empty function to remove it.
void SetNewNoteListener(std::function<void(NOTEID id)> listener);

// What a whole check of a database found: SQLite's integrity check, and what of the
// database could be read through the library, note by note.
struct CheckReport {
  std::vector<std::string> integrity;  // SQLite's findings; {"ok"} when it found nothing
  size_t documents = 0;                // documents read whole
  size_t folders = 0;                  // folders read whole
  size_t otherNotes = 0;               // notes of other classes read whole
  std::vector<NOTEID> unreadable;      // notes listed that could not be read
  bool notesListed = true;             // the list of notes was read to its end
  size_t memberships = 0;              // folder memberships read
  bool membershipsRead = true;         // ... to their end
  size_t logLines = 0;                 // log lines read
  bool logRead = true;                 // ... to their end
  bool Whole() const {
    return integrity == std::vector<std::string>{"ok"} && unreadable.empty() && notesListed &&
           membershipsRead && logRead;
  }
};
// Checks the whole database: SQLite's integrity check, then every note read as the commands
// read it, the folders' memberships and the log. Non-zero only when it could not check.
STATUS CheckDatabase(DBHANDLE database, CheckReport* report);

// What a database met of damage since it was opened: the notes it could not read for it, and
// whether it met damage anywhere at all (a list, the log, a note).
struct DamageSeen {
  std::vector<NOTEID> notes;  // in the order met, each once
  bool any = false;
};
DamageSeen DamageFound(DBHANDLE database);

// Databases that another program holds locked. An operation that finds its database locked
// waits for the lock to go, at most the time set here for each wait, and then fails with
// ErrDatabaseLocked. Once one wait has run out, every later one gives up at once: a run that
// would write note after note does not wait again for each. `onWait` (may be empty) is called
// when the first wait of the process begins, with the database's path and the time allowed,
// so that the user learns at once why nothing moves.
constexpr int DefaultLockWaitSeconds = 60;
void SetLockWait(int seconds);
void SetLockWaitListener(std::function<void(const std::string& path, int seconds)> onWait);
int LockWaitSeconds();
// Whether a wait ran out since the process began.
bool LockWaitRanOut();
// 0 when the database may be written now, waiting for another program's lock as above
// first: a run that would write finds out before it begins (ErrDatabaseLocked, ErrReadOnly).
STATUS WaitUntilWritable(DBHANDLE database);

// Makes a SQLite connection wait for locks as set above. Every connection the library opens
// to a database file has one: the database's own and that of its run records. It must
// outlive the connection, or be detached first.
class LockWaiter {
 public:
  explicit LockWaiter(std::string path) : path_(std::move(path)) {}
  void Attach(sqlite3* connection);

 private:
  static int OnBusy(void* waiter, int count);
  std::string path_;
  std::chrono::steady_clock::time_point start_;
};

// ID tables as the host makes them for a selection; freed with FreeIdTable.
STATUS CreateIdTable(DHANDLE* table);
STATUS InsertIds(DHANDLE table, const std::vector<NOTEID>& ids);
STATUS FreeIdTable(DHANDLE table);
// The ID tables a filter makes (NotesCreateIdTable) it cannot free: the operations it is
// given have none for that, as the importer's one-note table for NotesAddToFolder shows. The
// host frees those of a call once the call has returned: IdTableMark() before it, then
// FreeIdTablesSince(mark) frees every ID table made since and returns how many.
DHANDLE IdTableMark();
size_t FreeIdTablesSince(DHANDLE mark);
// Asked before a scan of an ID table (NotesScanIdTable) hands out its next ID: a false answer
// ends the scan there, as if the table held no more IDs, so the host can stop a filter that
// works through its selection between two notes. Pass an empty function to remove it.
void SetScanGate(std::function<bool(DHANDLE table, NOTEID next)> gate);

// The log kept in a database: appended by the host's log listener, read oldest first.
STATUS AppendLog(DBHANDLE database, const LogEntry& entry);
STATUS ReadLog(DBHANDLE database, std::vector<LogEntry>* entries);

// The text of a status: the stand-in's own text for its low 14 bits, or "" when it has none.
std::string StatusText(STATUS status);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NNOTES_H_
