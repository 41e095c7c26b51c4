// The stand-in Notes client library: what it offers to the program that plays the Notes
// client (the `zarvo` client, tests). The filters see only the operations of
// host/notes_api.h; this header is how the host side feeds and observes them.
#ifndef ZARVO_PLATFORM_NNOTES_NNOTES_H_
#define ZARVO_PLATFORM_NNOTES_NNOTES_H_

#include <functional>
#include <string>
#include <vector>

#include "host/notes_api.h"
#include "platform/nnotes/note_model.h"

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

// ID tables as the host makes them for a selection; freed with FreeIdTable.
STATUS CreateIdTable(DHANDLE* table);
STATUS InsertIds(DHANDLE table, const std::vector<NOTEID>& ids);
STATUS FreeIdTable(DHANDLE table);
// Asked before a scan of an ID table (NotesScanIdTable) hands out its next ID: a false answer
// ends the scan there, as if the table held no more IDs, so the host can stop a filter that
// works through its selection between two notes. Pass an empty function to remove it.
void SetScanGate(std::function<bool(DHANDLE table, NOTEID next)> gate);

// The log kept in a database: appended by the host's log listener, read oldest first.
STATUS AppendLog(DBHANDLE database, const LogEntry& entry);
STATUS ReadLog(DBHANDLE database, std::vector<LogEntry>* entries);

// The text of a status: the stand-in's own text for its low 14 bits, or "" when it has none. (its
// low 14 bits), or "" when it has none.
std::string StatusText(STATUS status);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NNOTES_H_
