// Operations that this stand-in declares but does not provide yet. Each says so loudly on
// standard error when called and fails with ErrNotImplemented; none is silently absent.
#include <cstdio>

#include "host/notes_api.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace {

STATUS NotProvided(const char* operation) {
  std::fprintf(stderr, "nnotes stand-in: %s is not provided\n", operation);
  return nnotes::ErrNotImplemented;
}

}  // namespace

extern "C" STATUS LNPUBLIC MIMEConvertCDParts(NOTEHANDLE, BOOL, DWORD, DHANDLE) {
  int32_t injected;
  if (fault::Check("MIMEConvertCDParts", &injected))
    return static_cast<STATUS>(injected);
  return NotProvided("MIMEConvertCDParts");
}
