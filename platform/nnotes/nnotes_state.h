// The module state of the stand-in Notes library, in one place: the handle table, the host's
// routines and strings, the log, the live ID tables and the host's gate on their scans, the
// lock-wait settings and the listener for new notes. Everything a process shares across
// databases lives here, each field beside its initial value; the databases keep their own
// state behind their handles. Each part has its own mutex, as each is reached from its own
// operations and a listener may be called while another part is held.
#ifndef ZARVO_PLATFORM_NNOTES_NNOTES_STATE_H_
#define ZARVO_PLATFORM_NNOTES_NNOTES_STATE_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/notes_api.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/nnotes.h"

namespace nnotes {

struct HandleEntry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct NnotesState {
  // The handle table (handles.cc). Values are never reused within a process.
  std::mutex handlesMutex;
  std::unordered_map<DHANDLE, HandleEntry> handles;
  DHANDLE nextHandle = 0x00010000;  // low values look like statuses and IDs; keep clear of them

  // The host's routines and texts (host_services.cc).
  std::mutex hostMutex;
  HOSTMESSAGEPROC messageProc = nullptr;
  std::map<std::pair<HMODULE, STATUS>, std::string> hostStrings;

  // The log (log.cc).
  std::mutex logMutex;
  size_t lostLogLines = 0;  // lines NotesLogText could not write
  std::deque<LogEntry> recentLog;
  std::function<void(const LogEntry&)> logListener;

  // ID tables (id_tables.cc): the handles of the live ones in the order made, ascending as
  // handle values are, so that the tables made since a mark are found without a walk of every
  // handle; and the host's gate on their scans, asked without a lock (the host sets it between
  // calls, never during one).
  std::mutex idTablesMutex;
  std::vector<DHANDLE> liveIdTables;
  std::function<bool(DHANDLE table, NOTEID next)> scanGate;

  // Waiting for locked databases (lock_wait.cc).
  std::mutex lockWaitMutex;
  int lockWaitSeconds = DefaultLockWaitSeconds;
  std::function<void(const std::string& path, int seconds)> onLockWait;
  bool lockWaitAnnounced = false;  // the first wait of the process was said
  bool lockWaitRanOut = false;     // a wait ran out: every later one gives up at once

  // Told the ID of each new note a filter stores (note_ops.cc); set between calls.
  std::function<void(NOTEID)> newNoteListener;
};

// The library's state. Never destroyed: the process's last calls may come from static
// destructors of other modules.
NnotesState& State();

// For tests: puts every setting of the state back to its initial value (the host's routine,
// strings and listeners, the recent and lost log lines, the scan gate, the lock-wait settings).
// The handle table and the live ID tables stay: their objects belong to whoever holds the
// handles, and handle values are never reused.
void ResetModuleState();

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NNOTES_STATE_H_
