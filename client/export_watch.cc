// The export watch. A note's outcome is settled when the next note is handed out or the count
// lines begin: by then an error line of its own would have been written. Its message file
// must also be there, as a last check that the line told the truth.
#include "client/export_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_host.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
#include "client/progress.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/unfinished_files.h"
#include "platform/nnotes/nnotes.h"

namespace client {
namespace {

constexpr char ExportedLine[] = "Exported Message NoteID:";
constexpr char SubjectLabel[] = " -- Subject: ";
constexpr char NoteIdLabel[] = " -- NoteID: ";
constexpr char NotMailLine[] = "Skip Non-Message NoteID:";
constexpr char SkipLine[] = "Skip Message NoteID:";
constexpr char FailedLine[] = "Failed";
constexpr char FailedCloseLine[] = "Failed to close message";
constexpr char ProcessedLine[] = "Number of Messages Processed:";

struct Watch {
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
} State;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keeps the first failure to write the records, said once after the run.
void Recorded(bool written, const std::string& error) {
  if (!written && State.outcome.notRecorded.empty())
    State.outcome.notRecorded = error;
}

void Tell(NOTEID id, NoteOutcome::Result result, const std::string& file,
          const std::string& detail) {
  if (State.extras.onNote)
    State.extras.onNote(NoteOutcome{id, result, file, detail});
}

void Fail(NOTEID id, const std::string& file, const std::string& detail) {
  State.outcome.failed.push_back(id);
  State.outcome.failedFiles.push_back(file);
  Tell(id, NoteOutcome::Failed, file, detail);
  // The error line comes before the filter gives back what it took: a file it made for the
  // note is still on the platform's list of unfinished files. Such a file stays pending, in
  // case the filter cannot remove it, for the next run to look at; a file that is not the
  // filter's (another program took the name) is never one to repair.
  std::string error;
  if (!file.empty() && !kernel32::IsUnfinishedFile(file) && State.records != nullptr &&
      State.outcome.notRecorded.empty()) {
    Recorded(State.records->ForgetPending(file, &error), error);
  }
}

// `detail`: what went wrong after the file was written (a close that failed).
void Settle(const std::string& detail = "") {
  if (!State.pending)
    return;
  State.pending = false;
  if (!IsFile(State.pendingFile)) {
    Fail(State.pendingId, State.pendingFile, "no message file is there although the log says so");
    return;
  }
  ++State.outcome.exported;
  Tell(State.pendingId, NoteOutcome::Exported, State.pendingFile, detail);
  std::string error;
  if (State.records == nullptr)
    return;
  // After one record failed the others wait for the end, when the lock may have gone.
  if (!State.unrecorded.empty() ||
      !State.records->Record(State.pendingId, State.pendingFile, &error)) {
    State.unrecorded.emplace_back(State.pendingId, State.pendingFile);
  }
}

// Records what could not be recorded during the run; says (once, after the run) why not.
void RecordTheRest() {
  std::string error;
  size_t recorded = 0;
  while (recorded < State.unrecorded.size() &&
         State.records->Record(State.unrecorded[recorded].first, State.unrecorded[recorded].second,
                               &error)) {
    ++recorded;
  }
  if (recorded < State.unrecorded.size()) {
    State.outcome.notRecorded =
        error + " (" + std::to_string(State.unrecorded.size() - recorded) + " notes)";
  }
  State.unrecorded.clear();
}

uint64_t NameHash(const std::string& name) {
  return std::hash<std::string>()(name);
}

// The hashes of the names in `folder`, hidden ones left out, sorted.
std::vector<uint64_t> NameHashesIn(const std::string& folder) {
  std::vector<uint64_t> hashes;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.')
      hashes.push_back(NameHash(name));
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

bool Holds(const std::vector<uint64_t>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), NameHash(name));
}

// Settles the note handed out last when no line named it: the Notes library lost its line
// (the count of lost lines is said after the run). A message file that appeared in the folder
// during the run, and that no line named, is its file, recorded so that --resume does not
// write the note twice; without one, the note failed.
void Account() {
  if (!State.handing)
    return;
  State.handing = false;
  if (State.accounted)
    return;
  std::vector<std::string> found;
  std::sort(State.named.begin(), State.named.end());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(State.folder, ignored)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.' && !Holds(State.namesBefore, name) &&
        !Holds(State.named, name) && IsMessageFile(State.folder + "/" + name)) {
      found.push_back(name);
    }
  }
  if (found.size() != 1) {
    Fail(State.handed, "", "no log line of the note and no message file of it");
    return;
  }
  State.named.push_back(NameHash(found[0]));
  State.pending = true;
  State.pendingId = State.handed;
  State.pendingFile = State.folder + "/" + found[0];
  Settle("no log line named it: its file was found in the folder");
}

// The POSIX path of a DOS path in an "Exported Message" line. The lookup matches names as
// Windows does; when it fails, Z:\ is the root and backslashes are slashes.
std::string PosixFile(const std::string& dos) {
  std::string posix;
  if (kernel32::PosixPath(dos, &posix))
    return posix;
  posix = dos.size() >= 2 && dos[1] == ':' ? dos.substr(2) : dos;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  return posix;
}

// The note ID an error or skip line names after " -- NoteID: ", or 0.
NOTEID NoteIdOf(const std::string& text) {
  size_t label = text.rfind(NoteIdLabel);
  return label == std::string::npos
             ? 0
             : static_cast<NOTEID>(
                   std::strtoul(text.c_str() + label + sizeof(NoteIdLabel) - 1, nullptr, 10));
}

// Reads one log line; false keeps it off the terminal.
bool OnLogLine(const std::string& text) {
  if (StartsWith(text, ExportedLine)) {
    Settle();
    size_t label = text.find(SubjectLabel);
    State.pending = true;
    State.pendingId =
        static_cast<NOTEID>(std::strtoul(text.c_str() + sizeof(ExportedLine) - 1, nullptr, 10));
    State.pendingFile =
        label == std::string::npos ? "" : PosixFile(text.substr(label + sizeof(SubjectLabel) - 1));
    State.named.push_back(NameHash(State.pendingFile.substr(State.pendingFile.rfind('/') + 1)));
    State.accounted = State.accounted || State.pendingId == State.handed;
    // Before the filter makes the file: a run killed from now on leaves a record of it. A
    // pending record that cannot be written (the database locked or full) is not said here:
    // the note's own record is tried again at the end, and said when it fails too.
    std::string error;
    if (State.records != nullptr && State.unrecorded.empty() && !State.pendingFile.empty())
      State.records->RecordPending(State.pendingId, State.pendingFile, &error);
    return !State.quiet;
  }
  if (StartsWith(text, NotMailLine)) {
    Settle();
    State.accounted = true;
    ++State.outcome.notMail;
    Tell(NoteIdOf(text), NoteOutcome::NotMail, "", text);
    return !State.quiet;
  }
  if (StartsWith(text, SkipLine) || StartsWith(text, FailedLine)) {
    NOTEID id = NoteIdOf(text);
    State.accounted = State.accounted || id == State.handed;
    if (State.pending && State.pendingId == id && StartsWith(text, FailedCloseLine)) {
      // The filter closes a note only once its file is written and kept: the file is whole,
      // and recorded as exported so that --resume does not write it twice. The run failed
      // all the same.
      State.outcome.closeFailed = true;
      Settle(text);
    } else if (State.pending && State.pendingId == id) {
      State.pending = false;
      Fail(id, State.pendingFile, text);
    } else {
      Settle();
      Fail(id, "", text);
    }
    return true;
  }
  if (StartsWith(text, ProcessedLine))
    Settle();
  return true;
}

// Asked before each note is handed out: the one before it is done by now.
bool OnScan(DHANDLE, NOTEID next) {
  Settle();
  Account();
  SetProgress(State.progressBase + State.outcome.handedOut);
  if (Interrupted()) {
    State.outcome.stopped = true;
    return false;
  }
  if (STATUS trouble = RunStopper(); trouble != 0) {
    State.outcome.stopped = true;
    State.outcome.stoppedFor = DatabaseTrouble(trouble);
    return false;
  }
  ++State.outcome.handedOut;
  State.handing = true;
  State.handed = next;
  State.accounted = false;
  return true;
}

}  // namespace

void BeginExportWatch(size_t selected, bool quiet, ExportRecords* records,
                      const std::string& folder, ExportWatchExtras extras) {
  State = Watch();
  State.extras = std::move(extras);
  State.quiet = quiet;
  State.records = records;
  State.folder = folder;
  State.namesBefore = NameHashesIn(folder);
  nnotes::SetScanGate(&OnScan);
  SetLogLineHook(&OnLogLine);
  if (State.extras.sharedProgress)
    State.progressBase = ProgressDone();
  else
    BeginProgress(selected);
}

ExportOutcome EndExportWatch() {
  Settle();
  Account();
  if (!State.unrecorded.empty())
    RecordTheRest();
  if (State.extras.sharedProgress)
    SetProgress(State.progressBase + State.outcome.handedOut);
  else
    EndProgress();
  nnotes::SetScanGate(nullptr);
  SetLogLineHook(nullptr);
  return std::move(State.outcome);
}

}  // namespace client
