// MAPI's default allocator: IMalloc over the C heap, the one MAPIGetDefaultMalloc gives and
// message sessions allocate through. It keeps nothing but its blocks.
#ifndef ZARVO_PLATFORM_MAPI32_DEFAULT_MALLOC_H_
#define ZARVO_PLATFORM_MAPI32_DEFAULT_MALLOC_H_

#include <cstddef>
#include <cstdlib>

#include "host/mapi_api.h"
#include "platform/common/com_object.h"

namespace mapi32 {

// Blocks carry their size in a header so that GetSize answers. One instance for the process
// (in mapi32_state.h): reference counts do not apply.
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

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_DEFAULT_MALLOC_H_
