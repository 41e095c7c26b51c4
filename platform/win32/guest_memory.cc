// Guest memory access, the guest heap and the table of native objects handed to the guest.
// The heap keeps one free list per power-of-two size class; a block's class sits in the 16
// bytes before it, so blocks stay 16-byte aligned as the mingw runtime's SSE code expects.
#include <cstdio>

#include "platform/win32/guest.h"

namespace win32 {
namespace {

constexpr uint32_t HandleBase = 0x7E000000;  // guest values of native objects
constexpr uint32_t BlockHeader = 16;
constexpr uint32_t BlockMagic = 0x5A48EA70;

int SizeClass(uint32_t size) {
  int sizeClass = 4;
  while ((1u << sizeClass) < size + BlockHeader)
    ++sizeClass;
  return sizeClass;
}

}  // namespace

// Resolves a guest address to host memory for `size` bytes. Address 0 gives null, so the readers
// below return 0 and the writers do nothing. The range test runs in this order so that `GuestSize
// - address` is only computed once `address < GuestSize` holds, and `address + size` can never
// wrap.
void* Guest::Ptr(uint32_t address, uint32_t size) {
  if (address == 0)
    return nullptr;
  if (address < StubBase || address >= GuestSize || size > GuestSize - address) {
    char text[80];
    std::snprintf(text, sizeof(text), "access outside guest memory at 0x%08x", address);
    Fail(text);
    return memory_ + GdtAddress + 0x800;  // a scratch area: the run is stopping anyway
  }
  return memory_ + address;
}

// Goes through Ptr, so an address outside guest memory reports the failure and reads the scratch
// area instead of faulting the host.
uint32_t Guest::Read32(uint32_t address) {
  uint32_t value = 0;
  if (void* p = Ptr(address, 4))
    std::memcpy(&value, p, 4);
  return value;
}

void Guest::Write32(uint32_t address, uint32_t value) {
  if (void* p = Ptr(address, 4))
    std::memcpy(p, &value, 4);
}

void Guest::Write16(uint32_t address, uint16_t value) {
  if (void* p = Ptr(address, 2))
    std::memcpy(p, &value, 2);
}

// A 64-bit argument takes two stack slots, low word at `index` and high word at `index + 1`.
uint64_t Guest::Arg64(uint32_t esp, int index) {
  return Arg(esp, index) | (uint64_t(Arg(esp, index + 1)) << 32);
}

// The inverse of Ptr: the offset of a host pointer from the start of guest memory, with null
// mapping back to 0.
uint32_t Guest::AddressOf(const void* host) const {
  if (host == nullptr)
    return 0;
  return static_cast<uint32_t>(static_cast<const uint8_t*>(host) - memory_);
}

// The 2^27 cap keeps the class at 28 or below. A free block of the class is reused last-in,
// first-out; otherwise the block is carved from heapTop_. The 64-bit sum stops that bump from
// wrapping.
uint32_t Guest::Alloc(uint32_t size) {
  if (size > (1u << 27))
    return 0;
  int sizeClass = SizeClass(size);
  uint32_t header;
  if (!freeLists_[sizeClass].empty()) {
    header = freeLists_[sizeClass].back();
    freeLists_[sizeClass].pop_back();
  } else {
    if (uint64_t(heapTop_) + (1u << sizeClass) > GuestSize)
      return 0;
    header = heapTop_;
    heapTop_ += 1u << sizeClass;
  }
  Write32(header, BlockMagic);
  Write32(header + 4, static_cast<uint32_t>(sizeClass));
  return header + BlockHeader;
}

void Guest::Free(uint32_t block) {
  if (block == 0)
    return;
  // Zeroing the magic makes a second Free or a Realloc of the same block fail the check above.
  uint32_t header = block - BlockHeader;
  if (block < HeapBase + BlockHeader || block >= heapTop_ || Read32(header) != BlockMagic) {
    char text[80];
    std::snprintf(text, sizeof(text), "free of 0x%08x, which is no heap block", block);
    Fail(text);
    return;
  }
  Write32(header, 0);
  freeLists_[Read32(header + 4)].push_back(header);
}

uint32_t Guest::Realloc(uint32_t block, uint32_t size) {
  if (block == 0)
    return Alloc(size);
  uint32_t header = block - BlockHeader;
  if (block < HeapBase + BlockHeader || block >= heapTop_ || Read32(header) != BlockMagic) {
    Fail("realloc of a block that is no heap block");
    return 0;
  }
  // For example, class 6 is a 64-byte block and holds 48 bytes, so any size up to 48 keeps the
  // block in place.
  uint32_t capacity = (1u << Read32(header + 4)) - BlockHeader;
  if (size <= capacity)
    return block;
  uint32_t moved = Alloc(size);
  if (moved == 0)
    return 0;
  // The new block is of a larger class, so all `capacity` bytes of the old one fit.
  std::memcpy(Ptr(moved, capacity), Ptr(block, capacity), capacity);
  Free(block);
  return moved;
}

uint32_t Guest::AllocString(const std::string& text) {
  uint32_t block = Alloc(static_cast<uint32_t>(text.size() + 1));
  if (block != 0)
    std::memcpy(Ptr(block, static_cast<uint32_t>(text.size() + 1)), text.c_str(), text.size() + 1);
  return block;
}

// Made on first request and kept afterwards; 0 means it has not been made yet.
uint32_t Guest::ErrnoAddress() {
  if (errno_ == 0)
    errno_ = Alloc(4);
  return errno_;
}

// Each native object gets one stable guest value, HandleBase + 4 × its slot, so the third object
// registered gets HandleBase + 8. Null and the all-ones pointer pass through unchanged, both here
// and in NativeFor.
uint32_t Guest::HandleFor(void* native) {
  if (native == nullptr)
    return 0;
  if (native == reinterpret_cast<void*>(intptr_t(-1)))
    return 0xFFFFFFFF;
  auto found = handleOf_.find(native);
  if (found != handleOf_.end())
    return found->second;
  uint32_t handle = HandleBase + 4 * static_cast<uint32_t>(handles_.size());
  handles_.push_back(native);
  handleOf_[native] = handle;
  return handle;
}

void* Guest::NativeFor(uint32_t handle) {
  if (handle == 0)
    return nullptr;
  if (handle == 0xFFFFFFFF)
    return reinterpret_cast<void*>(intptr_t(-1));
  uint32_t index = (handle - HandleBase) / 4;
  if (handle < HandleBase || index >= handles_.size() || handles_[index] == nullptr) {
    char text[80];
    std::snprintf(text, sizeof(text), "0x%08x is no handle the platform gave", handle);
    Fail(text);
    return nullptr;
  }
  return handles_[index];
}

// The slot is emptied but stays in handles_, so a dropped value is never given out again and
// NativeFor rejects it.
void Guest::DropHandle(uint32_t handle) {
  uint32_t index = (handle - HandleBase) / 4;
  if (handle < HandleBase || index >= handles_.size())
    return;
  handleOf_.erase(handles_[index]);
  handles_[index] = nullptr;
}

}  // namespace win32
