// The bridges from the filter DLLs' imports to the stand-in platform: one table per library
// the DLLs bind (by name, or by ordinal for nnotes.dll and MAPI32.DLL). A bridge reads its
// guest arguments, translates guest pointers into host pointers into guest memory, calls the
// stand-in and writes results back. An import found in no table is bound to a stub that
// stops the run naming it.
#ifndef ZARVO_PLATFORM_WIN32_BRIDGES_H_
#define ZARVO_PLATFORM_WIN32_BRIDGES_H_

#include <string>

#include "platform/win32/guest.h"

namespace win32 {

constexpr int Cdecl = -1;
// A data import: `fn` is called once, at binding, and returns the variable's guest address.
constexpr int DataImport = -2;

struct BridgeEntry {
  const char* name;  // the import's name (for ordinals, the operation it stands for)
  int ordinal;       // 0 when bound by name
  int argBytes;      // popped by the callee (stdcall), or Cdecl
  BridgeFn fn;
};

struct BridgeTable {
  const char* dll;  // lower case
  const BridgeEntry* entries;
  size_t count;
};

extern const BridgeTable Kernel32Bridges;
extern const BridgeTable MsvcrtBridges;
extern const BridgeTable Ole32Bridges;
extern const BridgeTable User32Bridges;
extern const BridgeTable Mapi32Bridges;
extern const BridgeTable NotesBridges;

// The stub for an import of `dll` by name (ordinal 0) or by ordinal; a failing stub named
// after it when no bridge exists. Stubs are made once per import.
uint32_t ImportStub(Guest& guest, const std::string& dll, const std::string& name, int ordinal);

// The native function that a guest function pointer stands for: a bridge's name when the
// pointer leads to a bridge's stub (directly or through an import thunk), else empty.
std::string BridgeNameBehind(Guest& guest, uint32_t function);

// The stub that stands for the host's message routine `native` (stdcall, two arguments).
uint32_t HostMessageStub(Guest& guest, void* native);

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_BRIDGES_H_
