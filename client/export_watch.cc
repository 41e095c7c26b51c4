// The export watch. A note's outcome is settled when the next note is handed out or the count
// lines begin: by then an error line of its own would have been written. Its message file
// must also be there, as a last check that the line told the truth.
#include "client/export_watch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "client/client_host.h"
#include "client/client_state.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
#include "client/progress.h"
#include "host/texts.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/unfinished_files.h"
#include "platform/nnotes/nnotes.h"

namespace client {
namespace {

// The exporter's texts (host/texts.h) as its log lines hold them: native text, which is
// UTF-8 on this platform.
struct LineTexts {
  std::string exported = utf::Utf16ToUtf8(TextExportedNoteId);
  std::string subjectLabel = utf::Utf16ToUtf8(TextSubjectLabel);
  std::string noteIdLabel = utf::Utf16ToUtf8(TextNoteIdLabel);
  std::string notMail = utf::Utf16ToUtf8(TextSkipNonMessage);
  std::string skipped = utf::Utf16ToUtf8(TextSkipMessage);
  std::string failedClose = utf::Utf16ToUtf8(TextFailedCloseMessage);
  // The messages that begin the exporter's other error lines of a note.
  std::vector<std::string> failed = {
      utf::Utf16ToUtf8(TextFailedToCreate),    utf::Utf16ToUtf8(TextFailedConvertRtf),
      utf::Utf16ToUtf8(TextFailedLoadMime),    utf::Utf16ToUtf8(TextFailedWriteStream),
      utf::Utf16ToUtf8(TextFailedCreateMsg),   utf::Utf16ToUtf8(TextFailedOpenStorage),
      utf::Utf16ToUtf8(TextFailedConvertMime), utf::Utf16ToUtf8(TextFailedCloseMessage)};
};

const LineTexts& Texts() {
  static const LineTexts* texts = new LineTexts();
  return *texts;
}

// The watch of the run under way, in the client's state.
ExportWatchState& TheWatch() {
  return State().watch;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Whether `text` is an error line of a note: a skip, or a failure after the note was read.
bool IsErrorLine(const std::string& text) {
  if (StartsWith(text, Texts().skipped))
    return true;
  for (const std::string& message : Texts().failed) {
    if (StartsWith(text, message))
      return true;
  }
  return false;
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Keeps the first failure to write the records, said once after the run.
void Recorded(bool written, const std::string& error) {
  if (!written && TheWatch().outcome.notRecorded.empty())
    TheWatch().outcome.notRecorded = error;
}

void Tell(NOTEID id, NoteOutcome::Result result, const std::string& file,
          const std::string& detail) {
  if (TheWatch().extras.onNote)
    TheWatch().extras.onNote(NoteOutcome{id, result, file, detail});
}

void Fail(NOTEID id, const std::string& file, const std::string& detail) {
  TheWatch().outcome.failed.push_back(id);
  TheWatch().outcome.failedFiles.push_back(file);
  Tell(id, NoteOutcome::Failed, file, detail);
  // The error line comes before the filter gives back what it took: a file it made for the
  // note is still on the platform's list of unfinished files. Such a file stays pending, in
  // case the filter cannot remove it, for the next run to look at; a file that is not the
  // filter's (another program took the name) is never one to repair.
  std::string error;
  if (!file.empty() && !kernel32::IsUnfinishedFile(file) && TheWatch().records != nullptr &&
      TheWatch().outcome.notRecorded.empty()) {
    Recorded(TheWatch().records->ForgetPending(file, &error), error);
  }
}

// `detail`: what went wrong after the file was written (a close that failed).
void Settle(const std::string& detail = "") {
  if (!TheWatch().pending)
    return;
  TheWatch().pending = false;
  if (!IsFile(TheWatch().pendingFile)) {
    Fail(TheWatch().pendingId, TheWatch().pendingFile,
         "no message file is there although the log says so");
    return;
  }
  ++TheWatch().outcome.exported;
  Tell(TheWatch().pendingId, NoteOutcome::Exported, TheWatch().pendingFile, detail);
  std::string error;
  if (TheWatch().records == nullptr)
    return;
  // After one record failed the others wait for the end, when the lock may have gone.
  if (!TheWatch().unrecorded.empty() ||
      !TheWatch().records->Record(TheWatch().pendingId, TheWatch().pendingFile, &error)) {
    TheWatch().unrecorded.emplace_back(TheWatch().pendingId, TheWatch().pendingFile);
  }
}

// Records what could not be recorded during the run; says (once, after the run) why not.
void RecordTheRest() {
  std::string error;
  size_t recorded = 0;
  while (recorded < TheWatch().unrecorded.size() &&
         TheWatch().records->Record(TheWatch().unrecorded[recorded].first,
                                    TheWatch().unrecorded[recorded].second, &error)) {
    ++recorded;
  }
  if (recorded < TheWatch().unrecorded.size()) {
    TheWatch().outcome.notRecorded =
        error + " (" + std::to_string(TheWatch().unrecorded.size() - recorded) + " notes)";
  }
  TheWatch().unrecorded.clear();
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
  if (!TheWatch().handing)
    return;
  TheWatch().handing = false;
  if (TheWatch().accounted)
    return;
  std::vector<std::string> found;
  std::sort(TheWatch().named.begin(), TheWatch().named.end());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(TheWatch().folder, ignored)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] != '.' && !Holds(TheWatch().namesBefore, name) &&
        !Holds(TheWatch().named, name) && IsMessageFile(TheWatch().folder + "/" + name)) {
      found.push_back(name);
    }
  }
  if (found.size() != 1) {
    Fail(TheWatch().handed, "", "no log line of the note and no message file of it");
    return;
  }
  TheWatch().named.push_back(NameHash(found[0]));
  TheWatch().pending = true;
  TheWatch().pendingId = TheWatch().handed;
  TheWatch().pendingFile = TheWatch().folder + "/" + found[0];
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
  const std::string& noteIdLabel = Texts().noteIdLabel;
  size_t label = text.rfind(noteIdLabel);
  return label == std::string::npos ? 0
                                    : static_cast<NOTEID>(std::strtoul(
                                          text.c_str() + label + noteIdLabel.size(), nullptr, 10));
}

// Reads one log line; false keeps it off the terminal.
bool OnLogLine(const std::string& text) {
  const LineTexts& texts = Texts();
  if (StartsWith(text, texts.exported)) {
    Settle();
    size_t label = text.find(texts.subjectLabel);
    TheWatch().pending = true;
    TheWatch().pendingId =
        static_cast<NOTEID>(std::strtoul(text.c_str() + texts.exported.size(), nullptr, 10));
    TheWatch().pendingFile =
        label == std::string::npos ? "" : PosixFile(text.substr(label + texts.subjectLabel.size()));
    TheWatch().named.push_back(
        NameHash(TheWatch().pendingFile.substr(TheWatch().pendingFile.rfind('/') + 1)));
    TheWatch().accounted = TheWatch().accounted || TheWatch().pendingId == TheWatch().handed;
    // Before the filter makes the file: a run killed from now on leaves a record of it. A
    // pending record that cannot be written (the database locked or full) is not said here:
    // the note's own record is tried again at the end, and said when it fails too.
    std::string error;
    if (TheWatch().records != nullptr && TheWatch().unrecorded.empty() &&
        !TheWatch().pendingFile.empty())
      TheWatch().records->RecordPending(TheWatch().pendingId, TheWatch().pendingFile, &error);
    return !TheWatch().quiet;
  }
  if (StartsWith(text, texts.notMail)) {
    Settle();
    TheWatch().accounted = true;
    ++TheWatch().outcome.notMail;
    Tell(NoteIdOf(text), NoteOutcome::NotMail, "", text);
    return !TheWatch().quiet;
  }
  if (IsErrorLine(text)) {
    NOTEID id = NoteIdOf(text);
    TheWatch().accounted = TheWatch().accounted || id == TheWatch().handed;
    if (TheWatch().pending && TheWatch().pendingId == id && StartsWith(text, texts.failedClose)) {
      // The filter closes a note only once its file is written and kept: the file is whole,
      // and recorded as exported so that --resume does not write it twice. The run failed
      // all the same.
      TheWatch().outcome.closeFailed = true;
      Settle(text);
    } else if (TheWatch().pending && TheWatch().pendingId == id) {
      TheWatch().pending = false;
      Fail(id, TheWatch().pendingFile, text);
    } else {
      Settle();
      Fail(id, "", text);
    }
    return true;
  }
  unsigned long processed = 0;
  if (std::sscanf(text.c_str(), FormatProcessedCount, &processed) == 1)
    Settle();
  return true;
}

// Asked before each note is handed out: the one before it is done by now.
bool OnScan(DHANDLE, NOTEID next) {
  Settle();
  Account();
  SetProgress(TheWatch().progressBase + TheWatch().outcome.handedOut);
  if (Interrupted()) {
    TheWatch().outcome.stopped = true;
    return false;
  }
  if (STATUS trouble = RunStopper(); trouble != 0) {
    TheWatch().outcome.stopped = true;
    TheWatch().outcome.stoppedFor = DatabaseTrouble(trouble);
    return false;
  }
  ++TheWatch().outcome.handedOut;
  TheWatch().handing = true;
  TheWatch().handed = next;
  TheWatch().accounted = false;
  return true;
}

}  // namespace

void BeginExportWatch(size_t selected, bool quiet, ExportRecords* records,
                      const std::string& folder, ExportWatchExtras extras) {
  TheWatch() = ExportWatchState();
  TheWatch().extras = std::move(extras);
  TheWatch().quiet = quiet;
  TheWatch().records = records;
  TheWatch().folder = folder;
  TheWatch().namesBefore = NameHashesIn(folder);
  nnotes::SetScanGate(&OnScan);
  SetLogLineHook(&OnLogLine);
  if (TheWatch().extras.sharedProgress)
    TheWatch().progressBase = ProgressDone();
  else
    BeginProgress(selected);
}

ExportOutcome EndExportWatch() {
  Settle();
  Account();
  if (!TheWatch().unrecorded.empty())
    RecordTheRest();
  if (TheWatch().extras.sharedProgress)
    SetProgress(TheWatch().progressBase + TheWatch().outcome.handedOut);
  else
    EndProgress();
  nnotes::SetScanGate(nullptr);
  SetLogLineHook(nullptr);
  return std::move(TheWatch().outcome);
}

}  // namespace client
