// The module state of the stand-in MAPI32, in one place: the count of MAPIInitialize calls not
// yet matched, the count of open message sessions, and the default allocator, each field
// beside its initial value. The counts are atomic, as a host may start MAPI and open sessions
// on any thread; the allocator keeps nothing of its own to guard.
#ifndef ZARVO_PLATFORM_MAPI32_MAPI32_STATE_H_
#define ZARVO_PLATFORM_MAPI32_MAPI32_STATE_H_

#include <atomic>

#include "platform/mapi32/default_malloc.h"

namespace mapi32 {

struct Mapi32State {
  std::atomic<int> initializeCalls{0};  // MAPIInitialize calls not matched by MAPIUninitialize
  std::atomic<int> openSessions{0};     // message sessions opened and not yet closed
  DefaultMalloc defaultMalloc;          // the one MAPIGetDefaultMalloc gives
};

// The library's state. Made on first use and never destroyed: a message may free its blocks
// through the default allocator while the process exits.
Mapi32State& State();

// For tests: MAPIInitialize's count back to zero, as if MAPIUninitialize had matched every
// call. The count of open sessions stays, as each session is counted down when its holder
// closes it, and so does the default allocator, whose blocks may still be held.
// REQUIRES: no other thread uses MAPI.
void ResetModuleState();

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_MAPI32_STATE_H_
