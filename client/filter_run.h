// What the export and import commands share as they hand control to a filter: the fields of
// the filter's context, the result of a run as an exit status, the log lines the Notes library
// lost, the manifest of a run, and the test hook that fails the Nth platform call once a filter
// has control.
#ifndef ZARVO_CLIENT_FILTER_RUN_H_
#define ZARVO_CLIENT_FILTER_RUN_H_

#include "host/windows_types.h"

namespace client {

struct Args;
class Manifest;

// Writes `value` into the filter context at `offset`.
void WriteContextField(BYTE* context, size_t offset, DWORD value);

// Arms the test's failing call (set by SetTestFailCall), as the client hands control to the
// filter: the calls of the client's own database work before it are not counted.
void ArmTestFailCall();

// Says how many log lines of the run the Notes library could not write (a filter cannot tell:
// it has no status for them); whether there were any.
bool SayLostLogLines();

// The exit status of a filter's run: ExitFailed (said) for a non-zero status or when the
// filter showed a message, else ExitOk.
int FilterResult(STATUS status);

// Opens `manifest` for the command's --manifest FILE with the header row `header`, continued
// with --resume; nothing when the command has no --manifest. ExitOk, or after saying why:
// ExitUsage for a file refused for what it holds, ExitFailed when the system fails.
int OpenManifestOption(const Args& args, const char* header, Manifest* manifest);

}  // namespace client

#endif  // ZARVO_CLIENT_FILTER_RUN_H_
