// The client's module state, in one place: what the host routines keep across a command
// (client_host.cc), the watch over the export run under way (export_watch.cc), the interrupt
// handler's flags (interrupt.cc), the progress bar (progress.cc) and the platform call a test
// has the filters fail (filter_run.cc), each field beside its initial value. The state is
// process-wide and unguarded: the client runs one command at a time, and the filter calls back
// on the client's own thread. Two signal handlers reach it too; what they may touch, and why
// that is safe, is said at their parts.
#ifndef ZARVO_CLIENT_CLIENT_STATE_H_
#define ZARVO_CLIENT_CLIENT_STATE_H_

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/export_records.h"
#include "client/export_watch.h"
#include "client/interrupt.h"
#include "host/windows_types.h"
#include "platform/nnotes/nnotes.h"

namespace client {

// The host routines' state (client_host.h).
struct HostState {
  int shown = 0;          // host messages and message boxes shown since StartHost
  std::string lastShown;  // the text of the last of them
  DBHANDLE logDatabase = 0;
  std::string databasePath;
  // Log lines not stored since the first that could not be, and that one's status.
  std::vector<nnotes::LogEntry> keptLog;
  STATUS keptLogStatus = 0;
  int exported = -1;  // the last export run's logged counts; -1 when none was logged
  int skipped = -1;
  std::function<bool(const std::string&)> logLineHook;
};

// The watch over the export run under way (export_watch.h); begun afresh for each run.
struct ExportWatchState {
  ExportOutcome outcome;
  bool quiet = false;
  ExportRecords* records = nullptr;
  bool pending = false;  // a note logged as exported whose outcome is not settled yet
  NOTEID pendingId = 0;
  std::string pendingFile;
  std::vector<std::pair<NOTEID, std::string>> unrecorded;  // to be recorded at the end
  std::string folder;                                      // the export folder
  // The names in the folder when the run began (sorted), and those of the files the run's
  // lines gave, as hashes: a run of 100,000 notes keeps 8 bytes a name, not the names. Two
  // names of one hash would make a note whose line was lost count as failed, never as done.
  std::vector<uint64_t> namesBefore;
  std::vector<uint64_t> named;
  bool handing = false;  // a note was handed out, and its lines may follow
  NOTEID handed = 0;
  bool accounted = false;  // a line named the note handed out
  ExportWatchExtras extras;
  size_t progressBase = 0;  // where the bar stood when the run began
};

// The interrupt handler's state (interrupt.h). The handler runs on whatever the client was
// doing, so it writes only the two volatile std::sig_atomic_t flags; the rest is set by
// CatchInterrupts before the handler is installed and only read by it. CatchInterrupts also
// makes the state, so that the handler's State() reads a pointer that is already set and never
// allocates.
struct InterruptState {
  volatile std::sig_atomic_t count = 0;        // signals caught; 2 once stopping at once
  volatile std::sig_atomic_t firstSignal = 0;  // the first of them, for the exit status
  // Whether standard error is a terminal, where a progress bar may be drawn on the last line.
  bool onTerminal = false;
  // How long the one under way may take after the first signal (0: as long as it takes), and
  // the line that says it took longer, made before any signal comes.
  unsigned waitSeconds = DefaultStopWait;
  char tooLongLine[160] = {};
};

// The progress bar (progress.h). Its SIGWINCH handler only sets `resized`; the next redraw,
// on the client's own thread, reads the new width. The bar is begun (and the state made)
// before that handler is installed.
struct ProgressState {
  bool active = false;
  size_t total = 0;
  size_t done = 0;
  bool bytes = false;  // done and total count bytes; stored counts messages
  size_t stored = 0;
  int columns = 80;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point drawn;  // when the bar was last drawn
  volatile std::sig_atomic_t resized = 0;
};

struct ClientState {
  HostState host;
  ExportWatchState watch;
  InterruptState interrupt;
  ProgressState progress;
  // The platform call to fail once a filter has control (0: none), from ZARVO_TEST_FAIL_CALL
  // (filter_run.h).
  int testFailCall = 0;
};

// The client's state, made on its first call.
ClientState& State();

}  // namespace client

#endif  // ZARVO_CLIENT_CLIENT_STATE_H_
