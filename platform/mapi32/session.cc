// MAPIInitialize and MAPIUninitialize, MAPI's default allocator, and message sessions.
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/common/com_object.h"
#include "platform/mapi32/mapi32.h"
#include "platform/testing/fault.h"

// A message session: the allocator it was opened with. Messages opened on storages belong to
// a session; they outlive it only as long as their holders keep them.
struct MsgSession {
  IMalloc* allocator;
};

namespace mapi32 {
namespace {

std::atomic<int> InitializeCalls{0};
std::atomic<int> OpenSessions{0};

// IMalloc over the C heap. Blocks carry their size in a header so that GetSize answers. One
// instance for the process: reference counts do not apply.
class DefaultMalloc final : public com::StaticComObject<IMalloc, IID_IMalloc> {
 public:
  void* STDMETHODCALLTYPE Alloc(SIZE_T size) override {
    auto* block = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (block == nullptr)
      return nullptr;
    block->size = size;
    return block + 1;
  }
  void* STDMETHODCALLTYPE Realloc(void* memory, SIZE_T size) override {
    if (memory == nullptr)
      return Alloc(size);
    if (size == 0) {
      Free(memory);
      return nullptr;
    }
    auto* block = static_cast<Header*>(std::realloc(HeaderOf(memory), sizeof(Header) + size));
    if (block == nullptr)
      return nullptr;
    block->size = size;
    return block + 1;
  }
  void STDMETHODCALLTYPE Free(void* memory) override {
    if (memory != nullptr)
      std::free(HeaderOf(memory));
  }
  SIZE_T STDMETHODCALLTYPE GetSize(void* memory) override {
    return memory == nullptr ? static_cast<SIZE_T>(-1) : HeaderOf(memory)->size;
  }
  int STDMETHODCALLTYPE DidAlloc(void* memory) override { return -1; }  // cannot tell
  void STDMETHODCALLTYPE HeapMinimize() override {}

 private:
  struct alignas(std::max_align_t) Header {
    SIZE_T size;
  };
  static Header* HeaderOf(void* memory) { return static_cast<Header*>(memory) - 1; }
};

}  // namespace

int InitializeCount() {
  return InitializeCalls.load();
}
int OpenSessionCount() {
  return OpenSessions.load();
}

}  // namespace mapi32

extern "C" HRESULT STDAPICALLTYPE MAPIInitialize(void* /*init*/) {
  int32_t injected;
  if (fault::Check("MAPIInitialize", &injected))
    return injected;
  ++mapi32::InitializeCalls;
  return S_OK;
}

// The releases that return nothing cannot fail: their seams count and record the call, and a
// failure armed for one changes nothing, as no caller could see or answer it.
extern "C" void STDAPICALLTYPE MAPIUninitialize() {
  fault::Check("MAPIUninitialize", nullptr);
  if (mapi32::InitializeCalls.load() > 0)
    --mapi32::InitializeCalls;
}

extern "C" IMalloc* STDAPICALLTYPE MAPIGetDefaultMalloc() {
  if (fault::Check("MAPIGetDefaultMalloc", nullptr))
    return nullptr;
  static mapi32::DefaultMalloc* allocator = new mapi32::DefaultMalloc();
  return allocator;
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
  ++mapi32::OpenSessions;
  return S_OK;
}

extern "C" void STDAPICALLTYPE CloseIMsgSession(LPMSGSESS session) {
  fault::Check("CloseIMsgSession", nullptr);
  if (session == nullptr)
    return;
  delete session;
  --mapi32::OpenSessions;
}
