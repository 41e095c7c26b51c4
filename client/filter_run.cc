// The filter commands' shared steps.
#include "client/filter_run.h"

#include <cstring>
#include <string>

#include "client/args.h"
#include "client/client_host.h"
#include "client/client_state.h"
#include "client/commands.h"
#include "client/manifest.h"
#include "host/com_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace client {

// Only records N; nothing fails until ArmTestFailCall runs.
void SetTestFailCall(int nth) {
  State().testFailCall = nth;
}

void ArmTestFailCall() {
  int nth = State().testFailCall;
  // Zero or a negative count leaves every call working; otherwise fault::FailNthCall is given the
  // count with nnotes::ErrDatabaseIo and E_FAIL.
  if (nth > 0)
    fault::FailNthCall(nth, nnotes::ErrDatabaseIo, E_FAIL);
}

bool SayLostLogLines() {
  size_t lost = nnotes::LostLogLines();
  if (lost > 0) {
    PrintError(std::to_string(lost) + (lost == 1 ? " log line" : " log lines") +
               " of this run could not be written: the log lacks " + (lost == 1 ? "it" : "them"));
  }
  return lost > 0;
}

void WriteContextField(BYTE* context, size_t offset, DWORD value) {
  // memcpy instead of a DWORD store, because offset need not be aligned for a DWORD; the bytes go
  // in host order.
  std::memcpy(context + offset, &value, sizeof(value));
}

int FilterResult(STATUS status) {
  if (status != 0) {
    PrintError("the filter returned " + StatusLine(status));
    return ExitFailed;
  }
  // A zero status still ends as ExitFailed when any message was shown, so trouble a filter
  // reported without a status is not lost.
  return MessagesShown() > 0 ? ExitFailed : ExitOk;
}

}  // namespace client

namespace client {

int OpenManifestOption(const Args& args, const char* header, Manifest* manifest) {
  if (!args.Has("--manifest"))
    return ExitOk;
  std::string said, error;
  bool exists = false;
  // --resume is passed on to Open; a note it returns in said is printed even when opening
  // succeeds.
  if (!manifest->Open(args.Value("--manifest"), header, args.Has("--resume"), &said, &error,
                      &exists)) {
    PrintError(error);
    return exists ? ExitUsage : ExitFailed;
  }
  if (!said.empty())
    PrintError(said);
  return ExitOk;
}

}  // namespace client
