// KERNEL32.dll for the filter DLLs. The filters' own operations (module lookup, temporary
// files, file handles, deletion) go to the stand-in kernel32 with guest pointers translated
// and native handles held in the guest's handle table. What the mingw runtime asks of the
// system is answered here: one thread, so critical sections, semaphores and waits do
// nothing; TLS slots and the last error live in the guest machine; no library is ever loaded;
// code pages are UTF-8 and the ANSI code page is taken as Latin-1. Not modelled: real Win32
// file semantics beyond the stand-in's, threads, structured exception handling.
#include <cstring>
#include <string>

#include "host/win32_api.h"
#include "platform/win32/bridges.h"

namespace win32 {
namespace {

#define ARG(i) g.Arg(esp, i)
#define STR(i) g.Str(g.Arg(esp, i))

uint64_t CloseHandleBridge(Guest& g, uint32_t esp) {
  uint32_t handle = ARG(0);
  if (handle >= 0x7E000000 && handle < 0x7F000000) {
    BOOL closed = CloseHandle(g.NativeFor(handle));
    g.DropHandle(handle);
    return static_cast<uint32_t>(closed);
  }
  return TRUE;  // the runtime's semaphores are no native objects
}

uint64_t CreateFileABridge(Guest& g, uint32_t esp) {
  return g.HandleFor(CreateFileA(STR(0), ARG(1), ARG(2), nullptr, ARG(4), ARG(5), nullptr));
}

uint64_t WriteFileBridge(Guest& g, uint32_t esp) {
  DWORD written = 0;
  BOOL ok = WriteFile(g.NativeFor(ARG(0)), g.Ptr(ARG(1), ARG(2)), ARG(2), &written, nullptr);
  if (ARG(3) != 0)
    g.Write32(ARG(3), written);
  return static_cast<uint32_t>(ok);
}

uint64_t GetTempPathABridge(Guest& g, uint32_t esp) {
  return GetTempPathA(ARG(0), static_cast<char*>(g.Ptr(ARG(1), ARG(0))));
}

uint64_t GetTempFileNameABridge(Guest& g, uint32_t esp) {
  return GetTempFileNameA(STR(0), STR(1), ARG(2), static_cast<char*>(g.Ptr(ARG(3), MAX_PATH)));
}

uint64_t GetModuleHandleBridge(Guest& g, const std::string& name, bool isNull) {
  return g.HandleFor(GetModuleHandleA(isNull ? nullptr : name.c_str()));
}

uint64_t GetModuleHandleWBridge(Guest& g, uint32_t esp) {
  std::string name;
  if (ARG(0) != 0) {
    for (const char16_t* w = static_cast<const char16_t*>(g.Ptr(ARG(0))); *w != 0; ++w)
      name += static_cast<char>(*w < 0x80 ? *w : '?');
  }
  return GetModuleHandleBridge(g, name, ARG(0) == 0);
}

uint64_t GetProcAddressBridge(Guest& g, uint32_t esp) {
  void* module = g.NativeFor(ARG(0));
  if (ARG(1) < 0x10000)  // by ordinal: the stand-in modules have no ordinals
    return 0;
  std::string name = STR(1);
  if (GetProcAddress(static_cast<HMODULE>(module), name.c_str()) == nullptr)
    return 0;
  // The stand-in's own nnotes.dll is the only module with procedures.
  return ImportStub(g, "nnotes.dll", name, 0);
}

uint64_t TlsAllocBridge(Guest& g, uint32_t) {
  for (uint32_t i = 0; i < 64; ++i) {
    if (!g.tlsUsed[i]) {
      g.tlsUsed[i] = true;
      g.tlsSlots[i] = 0;
      return i;
    }
  }
  return 0xFFFFFFFF;
}

uint64_t VirtualQueryBridge(Guest& g, uint32_t esp) {
  // MEMORY_BASIC_INFORMATION: the page, committed read-write-execute private memory.
  uint32_t info = ARG(1), page = ARG(0) & ~0xFFFu;
  if (info == 0 || ARG(2) < 28)
    return 0;
  uint32_t fields[7] = {page, page, 0x40, 0x1000, 0x1000, 0x40, 0x20000};
  std::memcpy(g.Ptr(info, 28), fields, 28);
  return 28;
}

// MultiByteToWideChar(codePage, flags, text, length, wide, wideLength).
uint64_t MultiByteToWideCharBridge(Guest& g, uint32_t esp) {
  const uint8_t* text = static_cast<const uint8_t*>(g.Ptr(ARG(2)));
  int32_t length = static_cast<int32_t>(ARG(3));
  if (text == nullptr)
    return 0;
  if (length < 0)
    length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text)) + 1);
  std::u16string wide;
  for (int32_t i = 0; i < length;) {
    uint32_t c = text[i++];
    if (ARG(0) == 65001 && c >= 0xC0) {  // UTF-8: two- and three-byte forms
      int more = c >= 0xE0 ? 2 : 1;
      c &= more == 2 ? 0x0F : 0x1F;
      for (; more > 0 && i < length; --more)
        c = (c << 6) | (text[i++] & 0x3F);
    }
    wide += static_cast<char16_t>(c);
  }
  if (ARG(5) == 0)
    return wide.size();
  if (wide.size() > ARG(5))
    return 0;
  std::memcpy(g.Ptr(ARG(4), ARG(5) * 2), wide.data(), wide.size() * 2);
  return wide.size();
}

// WideCharToMultiByte(codePage, flags, wide, length, text, textLength, default, used).
uint64_t WideCharToMultiByteBridge(Guest& g, uint32_t esp) {
  const char16_t* wide = static_cast<const char16_t*>(g.Ptr(ARG(2)));
  int32_t length = static_cast<int32_t>(ARG(3));
  if (wide == nullptr)
    return 0;
  if (length < 0) {
    length = 1;
    while (wide[length - 1] != 0)
      ++length;
  }
  std::string text;
  for (int32_t i = 0; i < length; ++i) {
    uint32_t c = wide[i];
    if (ARG(0) == 65001 && c >= 0x80) {
      if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
      } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      }
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(c < 0x100 ? c : '?');
    }
  }
  if (ARG(5) == 0)
    return text.size();
  if (text.size() > ARG(5))
    return 0;
  std::memcpy(g.Ptr(ARG(4), ARG(5)), text.data(), text.size());
  return text.size();
}

const BridgeEntry Entries[] = {
    {"CloseHandle", 0, 4, CloseHandleBridge},
    {"CreateFileA", 0, 28, CreateFileABridge},
    {"WriteFile", 0, 20, WriteFileBridge},
    {"DeleteFileA", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return static_cast<uint32_t>(DeleteFileA(STR(0))); }},
    {"DeleteFileW", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return static_cast<uint32_t>(DeleteFileW(static_cast<const WCHAR*>(g.Ptr(ARG(0)))));
     }},
    {"GetTempPathA", 0, 8, GetTempPathABridge},
    {"GetTempFileNameA", 0, 16, GetTempFileNameABridge},
    {"GetModuleHandleA", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return GetModuleHandleBridge(g, ARG(0) != 0 ? STR(0) : "", ARG(0) == 0);
     }},
    {"GetModuleHandleW", 0, 4, GetModuleHandleWBridge},
    {"GetProcAddress", 0, 8, GetProcAddressBridge},
    {"LoadLibraryA", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"LoadLibraryW", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"FreeLibrary", 0, 4, [](Guest&, uint32_t) -> uint64_t { return TRUE; }},
    {"InitializeCriticalSection", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"DeleteCriticalSection", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"EnterCriticalSection", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"LeaveCriticalSection", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"CreateSemaphoreW", 0, 16, [](Guest&, uint32_t) -> uint64_t { return 0x7F000004; }},
    {"ReleaseSemaphore", 0, 12, [](Guest&, uint32_t) -> uint64_t { return TRUE; }},
    {"WaitForSingleObject", 0, 8, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"Sleep", 0, 4, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"GetCurrentProcessId", 0, 0,
     [](Guest&, uint32_t) -> uint64_t { return GetCurrentProcessId(); }},
    {"GetCurrentThreadId", 0, 0, [](Guest&, uint32_t) -> uint64_t { return 1; }},
    {"GetLastError", 0, 0, [](Guest& g, uint32_t) -> uint64_t { return g.lastError; }},
    {"SetLastError", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       g.lastError = ARG(0);
       return 0;
     }},
    {"TlsAlloc", 0, 0, TlsAllocBridge},
    {"TlsFree", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(0) >= 64)
         return FALSE;
       g.tlsUsed[ARG(0)] = false;
       return TRUE;
     }},
    {"TlsGetValue", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return ARG(0) < 64 ? g.tlsSlots[ARG(0)] : 0; }},
    {"TlsSetValue", 0, 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(0) >= 64)
         return FALSE;
       g.tlsSlots[ARG(0)] = ARG(1);
       return TRUE;
     }},
    {"VirtualProtect", 0, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(3) != 0)
         g.Write32(ARG(3), 0x40);  // guest memory is all read-write-execute
       return TRUE;
     }},
    {"VirtualQuery", 0, 12, VirtualQueryBridge},
    {"IsDBCSLeadByteEx", 0, 8, [](Guest&, uint32_t) -> uint64_t { return FALSE; }},
    {"MultiByteToWideChar", 0, 24, MultiByteToWideCharBridge},
    {"WideCharToMultiByte", 0, 32, WideCharToMultiByteBridge},
};

}  // namespace

const BridgeTable Kernel32Bridges = {"kernel32.dll", Entries, sizeof(Entries) / sizeof(Entries[0])};

}  // namespace win32
