// MAPI's linked allocations: MAPIAllocateBuffer makes a block, MAPIAllocateMore hangs further
// blocks on it, and MAPIFreeBuffer of the first block frees them all.
#include <cstdlib>
#include <cstring>

#include "host/mapi_api.h"
#include "platform/testing/fault.h"

namespace {

// Each header records which function made its block; MAPIAllocateMore and MAPIFreeBuffer refuse
// any pointer whose header does not carry BufferMagic, so a MAPIAllocateMore block cannot be a
// parent or be freed directly.
constexpr uint32_t BufferMagic = 0x4D415042;  // a block of MAPIAllocateBuffer
constexpr uint32_t MoreMagic = 0x4D41504D;    // a block of MAPIAllocateMore

// Sits just before the memory the caller sees. The alignment keeps that memory aligned for any
// type. On a root block, `more` heads the chain of its MAPIAllocateMore blocks.
struct alignas(std::max_align_t) BlockHeader {
  uint32_t magic;
  BlockHeader* more;  // the next block linked to the same buffer
};

// Valid only for a pointer that NewBlock returned: it steps back over one header.
BlockHeader* HeaderOf(void* block) {
  return static_cast<BlockHeader*>(block) - 1;
}

void* NewBlock(ULONG size, uint32_t magic) {
  // calloc gives the caller zero-filled memory, and a size of 0 still yields a header and a
  // distinct pointer.
  auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
  if (header == nullptr)
    return nullptr;
  header->magic = magic;
  header->more = nullptr;
  return header + 1;
}

}  // namespace

extern "C" SCODE STDAPICALLTYPE MAPIAllocateBuffer(ULONG size, void** buffer) {
  if (buffer == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  int32_t injected;
  // An injected fault returns its code with *buffer left null.
  if (fault::Check("MAPIAllocateBuffer", &injected))
    return injected;
  *buffer = NewBlock(size, BufferMagic);
  return *buffer != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

extern "C" SCODE STDAPICALLTYPE MAPIAllocateMore(ULONG size, void* parent, void** buffer) {
  if (buffer == nullptr || parent == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  BlockHeader* root = HeaderOf(parent);
  if (root->magic != BufferMagic)
    return MAPI_E_INVALID_PARAMETER;
  void* block = NewBlock(size, MoreMagic);
  if (block == nullptr)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  // The new block is pushed at the head of the root's chain, so the chain runs newest first and
  // linking costs the same for any count.
  HeaderOf(block)->more = root->more;
  root->more = HeaderOf(block);
  *buffer = block;
  return S_OK;
}

extern "C" ULONG STDAPICALLTYPE MAPIFreeBuffer(void* buffer) {
  if (buffer == nullptr)
    return S_OK;
  BlockHeader* root = HeaderOf(buffer);
  if (root->magic != BufferMagic)
    return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
  // Walks the chain freeing each linked block, reading `more` before the free, and frees the root
  // last; every magic is zeroed first.
  BlockHeader* next = root->more;
  while (next != nullptr) {
    BlockHeader* more = next->more;
    next->magic = 0;
    std::free(next);
    next = more;
  }
  root->magic = 0;
  std::free(root);
  return S_OK;
}
