// The stand-in MAPI32: start-up, the default allocator and message sessions. What the host
// side and tests can observe beyond the bound operations of host/mapi_api.h.
#ifndef ZARVO_PLATFORM_MAPI32_MAPI32_H_
#define ZARVO_PLATFORM_MAPI32_MAPI32_H_

#include "host/mapi_api.h"

namespace mapi32 {

// How many MAPIInitialize calls are not yet matched by MAPIUninitialize.
int InitializeCount();

// How many message sessions are open.
int OpenSessionCount();

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_MAPI32_H_
