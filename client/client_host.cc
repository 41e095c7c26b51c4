// The client's host routines.
#include "client/client_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "client/client_state.h"
#include "client/progress.h"
#include "host/texts.h"
#include "platform/common/utf.h"
#include "platform/kernel32/kernel32.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/user32/user32.h"

namespace client {
namespace {

// The host routines' state, in the client's state.
HostState& Host() {
  // Every routine below reads and writes this one shared record: counters, kept log lines, the log
  // database and the hook.
  return State().host;
}

// Goes through the progress bar's printer so that a line never lands inside a bar being drawn.
void PrintLine(const std::string& line) {
  PrintAboveProgress(line);
}

// The count and the last text are recorded before printing, for MessagesShown and LastMessage. A
// null text counts as an empty message, and the second argument is ignored.
void ZSTDCALL ShowMessage(const char* text, DWORD) {
  ++Host().shown;
  Host().lastShown = text != nullptr ? text : "";
  PrintLine(std::string("zarvo: ") + (text != nullptr ? text : ""));
}

}  // namespace

void PrintError(const std::string& text) {
  PrintLine("zarvo: " + text);
}

namespace {

// Keeps a log line in the database, or, once one could not be stored, in memory.
void StoreLogLine(const nnotes::LogEntry& entry) {
  // With no log database, nothing is stored or kept; the listener still prints the line.
  if (Host().logDatabase == 0)
    return;
  STATUS status = Host().keptLog.empty() ? nnotes::AppendLog(Host().logDatabase, entry) : 0;
  if (status == 0 && Host().keptLog.empty())
    return;
  // Only the first failure is reported and its status recorded; RunStopper reads that status to
  // decide whether the run ends.
  if (Host().keptLog.empty()) {
    Host().keptLogStatus = status;
    PrintError((Host().databasePath.empty() ? "" : Host().databasePath + ": ") +
               "the log cannot be stored: " + DatabaseTrouble(status) +
               "; its lines are kept until the end of the run");
  }
  Host().keptLog.push_back(entry);
}

}  // namespace

void StartHost(DBHANDLE database, const std::string& path) {
  Host().shown = 0;
  Host().lastShown.clear();
  Host().logDatabase = database;
  Host().databasePath = path;
  Host().keptLog.clear();
  Host().keptLogStatus = 0;
  // These handlers replace any set before, so each StartHost sends host output to this run's
  // database and path.
  nnotes::SetLockWaitListener([](const std::string& file, int seconds) {
    PrintError(file + ": the database is locked by another program; waiting up to " +
               std::to_string(seconds) + " s for it (--wait SECONDS)");
  });
  nnotes::SetHostMessageProc(&ShowMessage);
  user32::SetMessageBoxHandler([](const std::u16string& text, const std::u16string& caption, UINT) {
    ++Host().shown;
    Host().lastShown = utf::Utf16ToUtf8(caption) + ": " + utf::Utf16ToUtf8(text);
    PrintLine("zarvo: " + Host().lastShown);
    return IDOK;
  });
  nnotes::SetLogListener([](const nnotes::LogEntry& entry) {
    std::string text = entry.text;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    // The entry is stored as written, trailing newline included; only the printed and parsed copy
    // is trimmed.
    StoreLogLine(entry);
    // The exporter's count lines, read by the formats it writes them with.
    unsigned long count = 0;
    // A line that matches neither format leaves both counts as they were, so the last matching
    // line sets each count.
    if (std::sscanf(text.c_str(), FormatExportedCount, &count) == 1)
      Host().exported = static_cast<int>(count);
    if (std::sscanf(text.c_str(), FormatSkippedCount, &count) == 1)
      Host().skipped = static_cast<int>(count);
    // With no hook, every line is printed. A hook answering false keeps the line off the terminal,
    // but it is still stored in the log.
    if (!Host().logLineHook || Host().logLineHook(text))
      PrintLine(entry.time + "  " + text);
  });
  // The refusal texts are registered against the process's own module, so host string lookups made
  // by that module find them.
  HMODULE self = kernel32::ProcessModule();
  nnotes::RegisterHostString(self, 0x3381, "No documents are selected for export.");
  nnotes::RegisterHostString(self, 0x3382, "No database is open for export.");
}

int MessagesShown() {
  return Host().shown;
}

std::string LastMessage() {
  return Host().lastShown;
}

// Writes kept lines in order and stops at the first one that fails. If 10 are kept and the 8th
// fails, 7 are stored, 3 are counted lost, and `status` holds that failure. The list is cleared
// either way, so lost lines exist only in the earlier printed output.
size_t StoreKeptLog() {
  if (Host().keptLog.empty() || Host().logDatabase == 0)
    return 0;
  size_t stored = 0;
  STATUS status = 0;
  while (stored < Host().keptLog.size() &&
         (status = nnotes::AppendLog(Host().logDatabase, Host().keptLog[stored])) == 0) {
    ++stored;
  }
  size_t lost = Host().keptLog.size() - stored;
  std::string where = Host().databasePath.empty() ? "" : Host().databasePath + ": ";
  if (lost == 0) {
    PrintError(where + "the " + std::to_string(stored) +
               " log lines kept during the run are now stored in the log");
  } else {
    PrintError(where + std::to_string(lost) + " of the log lines of this run were not stored, " +
               "shown above: " + DatabaseTrouble(status));
  }
  Host().keptLog.clear();
  return lost;
}

// Accepts base-10 values from 0 to 604800. "", "5s" and "-1" fail the checks. An out-of-range
// value that strtol clamps to LONG_MAX exceeds the limit and is refused.
bool ApplyWaitOption(const std::string& text) {
  char* end = nullptr;
  long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 0 || seconds > 86400 * 7) {
    PrintError("--wait: not a number of seconds from 0 to 604800: " + text);
    return false;
  }
  nnotes::SetLockWait(static_cast<int>(seconds));
  return true;
}

STATUS RunStopper() {
  // A kept-log failure stops the run only when it means full or locked; any other store failure
  // lets the run go on.
  if (StopsTheCommand(Host().keptLogStatus))
    return Host().keptLogStatus;
  return nnotes::LockWaitRanOut() ? nnotes::ErrDatabaseLocked : 0;
}

bool StopsTheCommand(STATUS status) {
  return status == nnotes::ErrDatabaseFull || status == nnotes::ErrDatabaseLocked;
}

std::string DatabaseTrouble(STATUS status) {
  // The advice depends on the wait in force. At 0 s it suggests --wait; at 30 s it reports "still
  // locked after 30 s".
  if (status == nnotes::ErrDatabaseLocked) {
    int seconds = nnotes::LockWaitSeconds();
    return "the database is locked by another program" +
           (seconds > 0 ? " and was still locked after " + std::to_string(seconds) +
                              " s (--wait SECONDS waits longer)"
                        : std::string(" (--wait SECONDS waits for it)"));
  }
  if (status == nnotes::ErrDatabaseFull || status == nnotes::ErrDatabaseDamaged)
    return nnotes::StatusText(status);
  return StatusLine(status);
}

bool SayDamage(DBHANDLE database, const std::string& path) {
  // Returns false when no damage was recorded at all; otherwise it reports the damage and returns
  // true.
  nnotes::DamageSeen damage = nnotes::DamageFound(database);
  if (!damage.any && damage.notes.empty())
    return false;
  std::string what;
  if (!damage.notes.empty()) {
    constexpr size_t Named = 100;  // a few pages hold the items of dozens of notes
    what = damage.notes.size() == 1 ? "; note " : "; notes ";
    // At most 100 note IDs are listed. With 130 unreadable notes the message names the first 100,
    // then "and 30 more".
    for (size_t i = 0; i < damage.notes.size() && i < Named; ++i)
      what += (i > 0 ? ", " : "") + std::to_string(static_cast<int>(damage.notes[i]));
    if (damage.notes.size() > Named)
      what += " and " + std::to_string(damage.notes.size() - Named) + " more";
    what += " could not be read";
  }
  PrintError(path + ": the database is damaged" + what + " (see: zarvo check " + path + ")");
  return true;
}

void SetLogLineHook(std::function<bool(const std::string& text)> hook) {
  Host().logLineHook = std::move(hook);
}

int LoggedExported() {
  return Host().exported;
}
int LoggedSkipped() {
  return Host().skipped;
}

std::string StatusLine(STATUS status) {
  char code[16];
  // The code is printed in hex, zero-padded to at least four digits; an unknown status prints the
  // code alone.
  std::snprintf(code, sizeof(code), "0x%04X", status);
  std::string text = nnotes::StatusText(status);
  return text.empty() ? code : std::string(code) + " " + text;
}

namespace {

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
  // "db" gives ".", "/db" gives "/", and "a/b/db" gives "a/b".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A failed statvfs counts as not read-only, so the caller moves on to its other explanations.
bool OnReadOnlyFileSystem(const std::string& path) {
  struct statvfs fs {};
  return ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// Why the database at `path` may not be written.
std::string WhyReadOnly(const std::string& path) {
  if (OnReadOnlyFileSystem(path))
    return "it is on a read-only file system";
  struct stat info {};
  // The file counts as read-only when no write bit is set, or when this user is denied write
  // access by access().
  if (::stat(path.c_str(), &info) == 0 &&
      ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    return "the file is read-only";
  }
  // Reached only when neither the file system nor the file itself explains it, so the folder is
  // the remaining cause offered.
  return "its folder may not be written (SQLite keeps its write-ahead log beside the file)";
}

}  // namespace

DBHANDLE OpenDatabaseOrSay(const std::string& path, DatabaseUse use, int* exitStatus,
                           bool* readOnly) {
  DBHANDLE database = 0;
  // Always tries read-write first. Only a Read use retries read-only after ErrReadOnly; a Write
  // use falls through to the refusal.
  STATUS status = nnotes::OpenDatabase(path, /*readOnly=*/false, &database);
  bool opened = status == 0;
  if (status == nnotes::ErrReadOnly && use == DatabaseUse::Read) {
    status = nnotes::OpenDatabase(path, /*readOnly=*/true, &database);
  }
  // True only when the first open failed and the read-only retry succeeded.
  if (readOnly != nullptr)
    *readOnly = status == 0 && !opened;
  if (status == 0)
    return database;
  *exitStatus = ExitUsage;
  // Every failure defaults to ExitUsage. Only read-only, damaged, full and locked databases are
  // switched to ExitFailed below.
  if (status == nnotes::ErrFileNotFound) {
    PrintError(path + ": no such database (create one with: zarvo new " + path + ")");
  } else if (status == nnotes::ErrNotADatabase) {
    PrintError(path + ": not a zarvo mail database");
  } else if (status == nnotes::ErrIsAFolder) {
    PrintError(path + ": is a folder, not a mail database file");
  } else if (status == nnotes::ErrPermission) {
    PrintError(path + ": permission denied: this user may not read the database file");
  } else if (status == nnotes::ErrReadOnly) {
    PrintError(path + ": the database is read-only (" + WhyReadOnly(path) +
               "); nothing was changed");
    *exitStatus = ExitFailed;
  } else if (status == nnotes::ErrWalUnreadable) {
    PrintError(path + ": the database is read-only and its write-ahead log " + path +
               "-wal cannot be read without " + path +
               "-shm; copy the database and its -wal file to a folder that may be written");
  } else if (status == nnotes::ErrDatabaseDamaged || StopsTheCommand(status)) {
    PrintError(path + ": cannot open the database: " + DatabaseTrouble(status) +
               (status == nnotes::ErrDatabaseDamaged ? " (its tables cannot be read)" : ""));
    *exitStatus = ExitFailed;
  } else if (status == nnotes::ErrSchemaVersion) {
    PrintError(path + ": written by a newer version of zarvo; this one cannot read it");
  } else {
    PrintError(path + ": cannot open the database: " + StatusLine(status));
  }
  return 0;
}

bool CanCreateDatabaseOrSay(const std::string& path, int* exitStatus) {
  *exitStatus = ExitUsage;
  struct stat info {};
  // An existing path is refused: a folder gives ExitUsage, and anything else gives ExitFailed.
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      PrintError(path + ": is a folder; give the path of a new database file");
    } else {
      PrintError(path + ": already exists; nothing was changed");
      *exitStatus = ExitFailed;
    }
    return false;
  }
  std::string folder = FolderOf(path);
  std::string why;
  // Relies on errno still holding the result of the failed stat of `path`. EACCES there means a
  // folder on the way cannot be searched.
  if (errno == EACCES) {
    why = "permission denied: this user may not reach " + folder;
  } else if (::stat(folder.c_str(), &info) != 0) {
    why = errno == EACCES ? "permission denied: this user may not reach " + folder
                          : "the folder " + folder + " does not exist";
  } else if (!S_ISDIR(info.st_mode)) {
    why = folder + " is not a folder";
  } else if (OnReadOnlyFileSystem(folder)) {
    why = folder + " is on a read-only file system";
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    why = "permission denied: this user may not create files in " + folder;
  } else {
    return true;
  }
  PrintError(path + ": cannot create the database: " + why);
  return false;
}

std::string KindOfFile(mode_t mode) {
  if (S_ISREG(mode))
    return "";
  if (S_ISDIR(mode))
    return "a folder";
  if (S_ISFIFO(mode))
    return "a FIFO (named pipe)";
  if (S_ISCHR(mode))
    return "a character device";
  if (S_ISBLK(mode))
    return "a block device";
  if (S_ISSOCK(mode))
    return "a socket";
  return "not a regular file";
}

int OpenRegularFile(const std::string& path, size_t* size, std::string* error) {
  // Opened without waiting: the open of a FIFO that no one writes would never return.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  // The type is checked on the opened descriptor, not the path, so a path replaced after the open
  // cannot change what is read.
  if (::fstat(fd, &info) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "is " + KindOfFile(info.st_mode) + ", not a file";
    ::close(fd);
    return -1;
  }
  *size = static_cast<size_t>(info.st_size);
  return fd;
}

bool ReadFile(const std::string& path, std::string* content, std::string* error) {
  size_t size = 0;
  std::string why;
  int fd = OpenRegularFile(path, &size, &why);
  // The reason is prefixed with the path, giving for example "/dev/zero: is a character device,
  // not a file".
  if (fd < 0) {
    *error = path + ": " + why;
    return false;
  }
  // Read straight into a block of the size the file had when it was opened, and no more: a
  // large message is not held twice on its way in, and a file that grows while it is read
  // (a log another program appends to) ends where it ended then.
  content->clear();
  content->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, &(*content)[done], size - done);
    // A read interrupted by a signal is retried rather than treated as an error.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *error = path + ": read error: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;  // cut short since it was opened
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that shrank after opening still succeeds; the content is trimmed to the bytes actually
  // read.
  content->resize(done);
  return true;
}

}  // namespace client
