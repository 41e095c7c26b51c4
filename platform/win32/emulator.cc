// The emulator core on Unicorn in 32-bit x86 mode: flat 32-bit code and data segments from a
// small GDT (Unicorn starts with a 16-bit stack segment), FS on a one-page thread block as
// the mingw runtime expects, and a code hook on the stub region that runs the bridges.
#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <cstdio>

#include "platform/win32/guest.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// A segment descriptor: base, limit (in pages), code or data, privilege level.
uint64_t Descriptor(uint32_t base, uint32_t limit, bool code, int dpl) {
  bool pages = limit > 0xFFFFF;
  if (pages)
    limit >>= 12;
  uint64_t access = (code ? 0xB : 0x3) | 0x10 | (dpl << 5) | 0x80;  // type, S, DPL, present
  uint64_t flags = 0x4 | (pages ? 0x8 : 0);                         // 32-bit, granularity
  return (limit & 0xFFFF) | (uint64_t(base & 0xFFFF) << 16) |
         (uint64_t((base >> 16) & 0xFF) << 32) | (access << 40) |
         (uint64_t(((limit >> 16) & 0xF) | (flags << 4)) << 48) | (uint64_t(base >> 24) << 56);
}

void StubHook(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* data) {
  static_cast<Guest*>(data)->OnStub(address);
}

}  // namespace

Guest* Guest::Instance() {
  MachineState& machine = Machine();
  if (!machine.guestTried) {
    machine.guestTried = true;
    Guest* made = new Guest();
    if (made->Start())
      machine.guest = made;
    else
      delete made;
  }
  return machine.guest;
}

Guest::~Guest() {
  if (uc_ != nullptr)
    uc_close(uc_);
  if (memory_ != nullptr)
    munmap(memory_, GuestSize);
}

bool Guest::Start() {
  void* memory = mmap(nullptr, GuestSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    std::fprintf(stderr, "zarvo: win32: cannot reserve the guest address space\n");
    return false;
  }
  memory_ = static_cast<uint8_t*>(memory);
  uc_err err = uc_open(UC_ARCH_X86, UC_MODE_32, &uc_);
  if (err == UC_ERR_OK)
    err = uc_mem_map_ptr(uc_, StubBase, GuestSize - StubBase, UC_PROT_ALL, memory_ + StubBase);
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "zarvo: win32: cannot start the emulator: %s\n", uc_strerror(err));
    return false;
  }
  // Selectors: 0x73 code and 0x7B data (ring 3 descriptors), 0x83 the thread block, 0x88 the
  // stack (a ring 0 data descriptor, as Unicorn requires for SS).
  uint64_t* gdt = static_cast<uint64_t*>(Ptr(GdtAddress, 32 * 8));
  gdt[14] = Descriptor(0, 0xFFFFF000, true, 3);
  gdt[15] = Descriptor(0, 0xFFFFF000, false, 3);
  gdt[16] = Descriptor(TebAddress, 0xFFF, false, 3);
  gdt[17] = Descriptor(0, 0xFFFFF000, false, 0);
  uc_x86_mmr gdtr = {0, GdtAddress, 32 * 8 - 1, 0};
  uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr);
  int ss = 0x88, cs = 0x73, ds = 0x7B, fs = 0x83;
  uc_reg_write(uc_, UC_X86_REG_SS, &ss);
  uc_reg_write(uc_, UC_X86_REG_CS, &cs);
  uc_reg_write(uc_, UC_X86_REG_DS, &ds);
  uc_reg_write(uc_, UC_X86_REG_ES, &ds);
  uc_reg_write(uc_, UC_X86_REG_FS, &fs);
  uc_reg_write(uc_, UC_X86_REG_GS, &ds);
  // The thread block: no exception chain, the stack bounds, itself at 0x18.
  Write32(TebAddress + 0x00, 0xFFFFFFFF);
  Write32(TebAddress + 0x04, StackTop);
  Write32(TebAddress + 0x08, StackLimit);
  Write32(TebAddress + 0x18, TebAddress);
  Write32(TebAddress + 0x20, 1);  // process ID
  Write32(TebAddress + 0x24, 1);  // thread ID
  uc_hook hook;
  err = uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&StubHook), this, StubBase,
                    StubLimit - 1);
  if (err != UC_ERR_OK) {
    std::fprintf(stderr, "zarvo: win32: cannot hook the stubs: %s\n", uc_strerror(err));
    return false;
  }
  // Where Call's guest callee returns to: a stub that does nothing (the run stops there).
  returnAddress_ = AddStub("(return to the host)", nullptr, 0);
  return true;
}

uint32_t Guest::AddStub(const std::string& name, BridgeFn fn, int argBytes) {
  uint32_t address = StubBase + 8 * static_cast<uint32_t>(stubs_.size());
  if (address + 8 > StubLimit) {
    Fail("too many stubs");
    return 0;
  }
  stubs_.push_back({name, fn, argBytes});
  uint8_t* code = static_cast<uint8_t*>(Ptr(address, 8));
  std::memset(code, 0x90, 8);
  if (argBytes > 0) {
    code[0] = 0xC2;  // ret argBytes
    code[1] = static_cast<uint8_t>(argBytes);
    code[2] = static_cast<uint8_t>(argBytes >> 8);
  } else {
    code[0] = 0xC3;  // ret
  }
  return address;
}

const std::string& Guest::StubName(uint32_t address) const {
  static const std::string none;
  uint32_t index = (address - StubBase) / 8;
  if (address < StubBase || index >= stubs_.size())
    return none;
  return stubs_[index].name;
}

uint32_t Guest::StubBehind(uint32_t function) {
  if (function >= StubBase && function < StubBase + 8 * stubs_.size())
    return function;
  if (function < ImageBase || function >= HeapBase)
    return 0;
  const uint8_t* code = static_cast<const uint8_t*>(Ptr(function, 6));
  if (code[0] != 0xFF || code[1] != 0x25)  // jmp dword ptr [iat]
    return 0;
  uint32_t slot;
  std::memcpy(&slot, code + 2, 4);
  uint32_t target = Read32(slot);
  return target >= StubBase && target < StubBase + 8 * stubs_.size() ? target : 0;
}

void Guest::OnStub(uint64_t address) {
  uint32_t index = static_cast<uint32_t>((address - StubBase) / 8);
  if (index >= stubs_.size() || address != StubBase + 8 * index)
    return;
  if (address == returnAddress_) {
    uc_emu_stop(uc_);
    return;
  }
  const Stub& stub = stubs_[index];
  if (stub.fn == nullptr) {
    Fail(stub.name + " has no bridge to the stand-in platform");
    return;
  }
  uint32_t esp = 0;
  uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
  uint64_t result = stub.fn(*this, esp);
  uint32_t eax = static_cast<uint32_t>(result), edx = static_cast<uint32_t>(result >> 32);
  uc_reg_write(uc_, UC_X86_REG_EAX, &eax);
  uc_reg_write(uc_, UC_X86_REG_EDX, &edx);
  if (failed_)
    uc_emu_stop(uc_);
}

uint32_t Guest::Call(uint32_t function, const std::vector<uint32_t>& args, bool* ok) {
  if (ok != nullptr)
    *ok = false;
  if (failed_)
    return 0;
  uc_context* saved = nullptr;
  uint32_t esp = StackTop - 16;
  if (depth_ > 0) {
    uc_context_alloc(uc_, &saved);
    uc_context_save(uc_, saved);
    uc_reg_read(uc_, UC_X86_REG_ESP, &esp);
    esp = (esp - 64) & ~15u;  // below the caller's frame
  }
  esp -= 4 * static_cast<uint32_t>(args.size());
  for (size_t i = 0; i < args.size(); ++i)
    Write32(esp + 4 * static_cast<uint32_t>(i), args[i]);
  esp -= 4;
  Write32(esp, returnAddress_);
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  ++depth_;
  uc_err err = uc_emu_start(uc_, function, 0, 0, 0);
  --depth_;
  uint32_t eax = 0, eip = 0;
  uc_reg_read(uc_, UC_X86_REG_EAX, &eax);
  uc_reg_read(uc_, UC_X86_REG_EIP, &eip);
  if (err != UC_ERR_OK) {
    char where[160];
    std::snprintf(where, sizeof(where), "the guest stopped at 0x%08x: %s", eip, uc_strerror(err));
    Fail(where);
  } else if (!failed_ && eip != returnAddress_) {
    Fail("the guest stopped before returning");
  }
  if (saved != nullptr) {
    uc_context_restore(uc_, saved);
    uc_context_free(saved);
  }
  if (ok != nullptr)
    *ok = !failed_;
  return eax;
}

void Guest::Fail(const std::string& what) {
  if (!failed_)
    std::fprintf(stderr, "zarvo: Error: windows filter: %s\n", what.c_str());
  failed_ = true;
  if (uc_ != nullptr)
    uc_emu_stop(uc_);
}

}  // namespace win32
