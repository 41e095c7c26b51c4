// The emulated 32-bit x86 machine that runs the Windows filter DLLs in this process: one
// flat guest address space backed by a host buffer (a guest pointer is the buffer's base plus
// an offset), a guest heap, a stack, the stubs that stand for imported functions and COM
// methods, and tables that give native objects (handles, sessions) 32-bit guest values.
//
// Every bridge reaches the stand-in platform of this process. Threads are not modelled: the
// guest runs on the calling thread, and one guest machine serves the whole process.
#ifndef ZARVO_PLATFORM_WIN32_GUEST_H_
#define ZARVO_PLATFORM_WIN32_GUEST_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

struct uc_struct;

namespace win32 {

class Guest;

// A bridge: reads its arguments from the guest stack (esp points at the return address) and
// returns the guest's EAX (low half) and EDX (high half).
typedef uint64_t (*BridgeFn)(Guest& guest, uint32_t esp);

// The guest address space.
constexpr uint32_t StubBase = 0x00010000;  // one 8-byte stub per bridge
constexpr uint32_t StubLimit = 0x00020000;
constexpr uint32_t GdtAddress = 0x00020000;
constexpr uint32_t TebAddress = 0x00021000;
constexpr uint32_t StackLimit = 0x00100000;
constexpr uint32_t StackTop = 0x00400000;
constexpr uint32_t ImageBase = 0x00400000;  // images are placed from here up
constexpr uint32_t HeapBase = 0x04000000;
constexpr uint32_t GuestSize = 0x20000000;

class Guest {
 public:
  // The process's guest machine (kept in win32_state.h), made on first use. Null (after
  // saying why on standard error) when the emulator cannot start.
  static Guest* Instance();

  // Closes the emulator and gives back the guest address space.
  ~Guest();

  // Memory. Ptr(0) is null; an address outside guest memory stops the run.
  void* Ptr(uint32_t address, uint32_t size = 1);
  char* Str(uint32_t address) { return static_cast<char*>(Ptr(address)); }
  uint32_t Read32(uint32_t address);
  void Write32(uint32_t address, uint32_t value);
  void Write16(uint32_t address, uint16_t value);
  uint32_t Arg(uint32_t esp, int index) { return Read32(esp + 4 + 4 * index); }
  uint64_t Arg64(uint32_t esp, int index);  // two slots from `index`
  // The guest address of a host pointer into guest memory.
  uint32_t AddressOf(const void* host) const;

  // The guest heap: 16-byte aligned blocks; Alloc returns 0 when full.
  uint32_t Alloc(uint32_t size);
  uint32_t Realloc(uint32_t block, uint32_t size);
  void Free(uint32_t block);
  uint32_t AllocString(const std::string& text);  // NUL-terminated copy

  // Stubs: a guest address that runs `fn` when called. argBytes is what the callee pops
  // (stdcall), or -1 for cdecl. An unbridged stub (fn null) stops the run naming `name`.
  uint32_t AddStub(const std::string& name, BridgeFn fn, int argBytes);
  const std::string& StubName(uint32_t address) const;
  // The stub that a guest function pointer leads to: the stub itself or an import thunk
  // (`jmp [iat]`) of a loaded image. 0 when it is neither.
  uint32_t StubBehind(uint32_t function);

  // Calls guest code (stdcall or cdecl: the stack is restored either way) and returns EAX;
  // *ok (may be null) is false when the run stopped on a failure. Nests inside bridges.
  uint32_t Call(uint32_t function, const std::vector<uint32_t>& args, bool* ok = nullptr);

  // Stops the run: says `what` on standard error and makes every Call under way fail.
  void Fail(const std::string& what);
  bool Failed() const { return failed_; }
  void ClearFailure() { failed_ = false; }

  // Native objects as 32-bit guest values (0 stays 0, -1 stays -1).
  uint32_t HandleFor(void* native);
  void* NativeFor(uint32_t handle);
  void DropHandle(uint32_t handle);

  // Per-process values the C runtime keeps: errno, the last error, TLS slots.
  uint32_t ErrnoAddress();
  uint32_t lastError = 0;
  uint32_t tlsSlots[64] = {0};
  bool tlsUsed[64] = {false};

  uc_struct* engine() { return uc_; }
  void OnStub(uint64_t address);

 private:
  Guest() = default;
  bool Start();

  struct Stub {
    std::string name;
    BridgeFn fn;
    int argBytes;
  };
  uc_struct* uc_ = nullptr;
  uint8_t* memory_ = nullptr;
  std::vector<Stub> stubs_;
  uint32_t returnAddress_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  // The heap: a bump pointer and one free list per power-of-two size class.
  uint32_t heapTop_ = HeapBase;
  std::vector<uint32_t> freeLists_[32];
  std::vector<void*> handles_;
  std::map<void*, uint32_t> handleOf_;
  uint32_t errno_ = 0;
};

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_GUEST_H_
