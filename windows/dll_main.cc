// The load and unload notifications of a filter DLL: nothing is set up at load time (every
// call sets up its own state), so each succeeds doing nothing.
#include "host/windows_types.h"

extern "C" BOOL WINAPI DllMain(void* /*instance*/, DWORD /*reason*/, void* /*reserved*/) {
  return TRUE;
}
