// The client's watch over one export run. It hands the filter the selection's notes through
// the scan gate, one at a time, and stops handing them out once interrupted; it reads each
// note's outcome from the log lines as the filter writes them, compared with the filters' own
// texts (host/texts.h): "Exported Message NoteID:... -- Subject: PATH", then an error line
// when the note failed after all; it records each
// note as pending before its file is made and as exported once the file was written, for
// --resume and for the repair of what a killed run left (see leftovers.h); and with --quiet
// it keeps the lines of notes that went well off the terminal (the log keeps them; failures
// are always shown).
// It stops handing out notes, too, once the database can take no more log lines (its file
// system is full, or it stayed locked past the time allowed); the records that could not be
// written then are tried again at the end.
#ifndef ZARVO_CLIENT_EXPORT_WATCH_H_
#define ZARVO_CLIENT_EXPORT_WATCH_H_

#include <functional>
#include <string>
#include <vector>

#include "client/export_records.h"
#include "host/windows_types.h"

namespace client {

struct ExportOutcome {
  size_t handedOut = 0;                  // notes the scan handed to the filter
  size_t exported = 0;                   // notes whose message file was written
  size_t notMail = 0;                    // notes skipped for their form: not failures
  std::vector<NOTEID> failed;            // notes with an error line
  std::vector<std::string> failedFiles;  // the message files they were to be ("" when none)
  bool closeFailed = false;              // a note whose file was written could not be closed
  bool stopped = false;                  // interrupted before the whole selection was handed out
  std::string stoppedFor;   // why the database stopped it ("" for a signal): full, locked
  std::string notRecorded;  // why the exports could not be recorded ("" when they were)
};

// One note's outcome, as the watch settles it.
struct NoteOutcome {
  enum Result { Exported, NotMail, Failed };
  NOTEID id = 0;
  Result result = Failed;
  std::string file;    // its message file (a POSIX path); "" when it got none
  std::string detail;  // the line that said what went wrong, or why the client counts it failed
};

// What a run may ask of the watch besides the counts.
struct ExportWatchExtras {
  // Told each note's outcome as soon as it is settled (its file written or given up).
  std::function<void(const NoteOutcome&)> onNote;
  // The progress bar is the caller's, begun for more than this run (a whole tree): the watch
  // moves it on from where it stands, and neither begins nor ends it.
  bool sharedProgress = false;
};

// Starts watching a run over `selected` notes into `folder` (a POSIX path); `records` (may
// be null: nothing recorded) must outlive the run. Sets the scan gate and the log line hook,
// and shows the progress bar.
void BeginExportWatch(size_t selected, bool quiet, ExportRecords* records,
                      const std::string& folder, ExportWatchExtras extras = {});
// Ends the watch (removes the gate, the hook and the bar) and returns what it saw.
ExportOutcome EndExportWatch();

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORT_WATCH_H_
