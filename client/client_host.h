// The client's part as the Notes client: what a filter or a command sees of the host. Host
// messages and message boxes go to standard error ("zarvo: TEXT", "zarvo: Error: TEXT"),
// log lines go to standard error as they are written and into the open database's log, and
// the host's string table holds the texts of the export refusals.
#ifndef ZARVO_CLIENT_CLIENT_HOST_H_
#define ZARVO_CLIENT_CLIENT_HOST_H_

#include <sys/types.h>

#include <functional>
#include <string>

#include "host/windows_types.h"
#include "platform/nnotes/nnotes.h"

namespace client {

// Exit statuses.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr int ExitInterrupted = 130;  // stopped by SIGINT or SIGTERM between two notes

// Prints "zarvo: TEXT" to standard error.
void PrintError(const std::string& text);

// Sets up the host's routines; the log goes into `database` (0: standard error only), the
// database file at `path`. Host messages and log lines are printed above the progress bar
// (client/progress.h). A log line that cannot be stored (the database is full or locked) is
// said once and kept, with every line after it, for StoreKeptLog.
void StartHost(DBHANDLE database, const std::string& path = "");

// Stores the log lines kept since a line could not be stored, now that the run is over, and
// says how many of them still could not be; returns that number.
size_t StoreKeptLog();

// --wait SECONDS: how long the commands that write wait for a database that another program
// holds locked (nnotes::DefaultLockWaitSeconds when not given). False after saying why.
bool ApplyWaitOption(const std::string& text);

// What stops a run that writes note after note: the status of a log line that could not be
// stored for a full or locked database, or ErrDatabaseLocked once a wait for a lock ran out
// anywhere; 0 while the run may go on.
STATUS RunStopper();

// Whether a status means that the database cannot take more (its file system is full) or
// cannot be written now (locked past the time allowed): the command stops at the first.
bool StopsTheCommand(STATUS status);
// What a status says of the database, for the user: its file system is full, it is locked
// (and for how long it was waited for), it is damaged; otherwise the status line.
std::string DatabaseTrouble(STATUS status);
// When the database met damage since it was opened, says so once, with the notes it could
// not read; returns whether it did.
bool SayDamage(DBHANDLE database, const std::string& path);
// How many host messages and message boxes were shown since StartHost.
int MessagesShown();
// The text of the last of them ("" when none), as shown after "zarvo: ".
std::string LastMessage();

// Called with the text of every log line a filter writes, after it is kept in the log and
// before it is shown: a false answer keeps it off the terminal. Empty: every line is shown.
void SetLogLineHook(std::function<bool(const std::string& text)> hook);

// What the log said of the last export run: the Exported and Skipped counts (-1 when absent).
int LoggedExported();
int LoggedSkipped();

// What a command does with the database it opens.
enum class DatabaseUse {
  Read,   // reads only: a database that may not be written is opened read-only
  Write,  // stores notes: a database that may not be written is refused
};

// Opens the database at a POSIX path for `use`; *readOnly (may be null) says whether it was
// opened read-only. On failure prints why and returns 0 with *exitStatus set: ExitFailed for
// a read-only database opened to write, ExitUsage for one that cannot be opened at all.
DBHANDLE OpenDatabaseOrSay(const std::string& path, DatabaseUse use, int* exitStatus,
                           bool* readOnly = nullptr);

// A database handle closed at scope exit (0: none).
struct OpenedDatabase {
  DBHANDLE handle;
  ~OpenedDatabase() {
    if (handle != 0)
      nnotes::CloseDatabase(handle);
  }
};

// Checks that a new database file can be made at `path`; false after saying why, with
// *exitStatus set (ExitFailed when the file exists, ExitUsage otherwise).
bool CanCreateDatabaseOrSay(const std::string& path, int* exitStatus);

// The text of a Notes status: "0x0107 Note not found".
std::string StatusLine(STATUS status);

// Reads a whole regular file, as long as it was when opened; false with *error ("PATH: WHY")
// on failure. Anything else is refused unread, never waited for: a FIFO, a device such as
// /dev/zero, a folder ("PATH: is a character device, not a file").
bool ReadFile(const std::string& path, std::string* content, std::string* error);

// Opens a regular file for reading without ever waiting on the open; the descriptor and the
// file's size then, or -1 with *error: the system's text, or "is a FIFO (named pipe), not a
// file" for anything but a regular file.
int OpenRegularFile(const std::string& path, size_t* size, std::string* error);

// What a file of `mode` is, for a message: "" for a regular file, else "a folder", "a FIFO
// (named pipe)", "a character device", "a block device", "a socket".
std::string KindOfFile(mode_t mode);

}  // namespace client

#endif  // ZARVO_CLIENT_CLIENT_HOST_H_
