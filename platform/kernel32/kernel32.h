// The stand-in kernel32: module lookup among the stand-in libraries already in the process.
// What the host side needs beyond the bound operations of host/win32_api.h.
#ifndef ZARVO_PLATFORM_KERNEL32_KERNEL32_H_
#define ZARVO_PLATFORM_KERNEL32_KERNEL32_H_

#include "host/win32_api.h"

namespace kernel32 {

struct ProcEntry {
  const char* name;
  FARPROC proc;
};

// The module handle of the program itself, as GetModuleHandleA(NULL) gives it: the module
// whose string table the host registers with the Notes library.
HMODULE ProcessModule();

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_KERNEL32_H_
