// The client's module state, in one place: what the host routines keep across a command
// (client_host.cc) and the watch over the export run under way (export_watch.cc), each field
// beside its initial value. The state is process-wide and unguarded: the client runs one
// command at a time, and the filter calls back on the client's own thread.
#ifndef ZARVO_CLIENT_CLIENT_STATE_H_
#define ZARVO_CLIENT_CLIENT_STATE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/export_records.h"
#include "client/export_watch.h"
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

struct ClientState {
  HostState host;
  ExportWatchState watch;
};

// The client's state.
ClientState& State();

}  // namespace client

#endif  // ZARVO_CLIENT_CLIENT_STATE_H_
