// MAPIInitialize and MAPIUninitialize, MAPI's default allocator, and message sessions. What
// they count, and the allocator, are the library's state (mapi32_state.h).
#include <atomic>
#include <new>

#include "platform/mapi32/mapi32.h"
#include "platform/mapi32/mapi32_state.h"
#include "platform/testing/fault.h"

// A message session: the allocator it was opened with. Messages opened on storages belong to
// a session; they outlive it only as long as their holders keep them.
struct MsgSession {
  IMalloc* allocator;
};

namespace mapi32 {

int InitializeCount() {
  return State().initializeCalls.load();
}
int OpenSessionCount() {
  return State().openSessions.load();
}

}  // namespace mapi32

extern "C" HRESULT STDAPICALLTYPE MAPIInitialize(void* /*init*/) {
  int32_t injected;
  if (fault::Check("MAPIInitialize", &injected))
    return injected;
  ++mapi32::State().initializeCalls;
  return S_OK;
}

// The releases that return nothing cannot fail: their seams count and record the call, and a
// failure armed for one changes nothing, as no caller could see or answer it.
extern "C" void STDAPICALLTYPE MAPIUninitialize() {
  fault::Check("MAPIUninitialize", nullptr);
  std::atomic<int>& calls = mapi32::State().initializeCalls;
  if (calls.load() > 0)
    --calls;
}

extern "C" IMalloc* STDAPICALLTYPE MAPIGetDefaultMalloc() {
  if (fault::Check("MAPIGetDefaultMalloc", nullptr))
    return nullptr;
  return &mapi32::State().defaultMalloc;
}

extern "C" SCODE STDAPICALLTYPE OpenIMsgSession(IMalloc* allocator, ULONG /*flags*/,
                                                LPMSGSESS* session) {
  if (session == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  int32_t injected;
  if (fault::Check("OpenIMsgSession", &injected))
    return injected;
  if (allocator == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *session = new (std::nothrow) MsgSession{allocator};
  if (*session == nullptr)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  ++mapi32::State().openSessions;
  return S_OK;
}

extern "C" void STDAPICALLTYPE CloseIMsgSession(LPMSGSESS session) {
  fault::Check("CloseIMsgSession", nullptr);
  if (session == nullptr)
    return;
  delete session;
  --mapi32::State().openSessions;
}
