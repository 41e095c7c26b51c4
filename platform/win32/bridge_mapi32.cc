// MAPI32.DLL for the filter DLLs, by ordinal. Sessions are native objects held in the
// guest's handle table, the default allocator and messages reach the guest as COM proxies,
// and the allocator functions the guest hands to OpenIMsgOnIStg (its own import thunks) are
// resolved to MAPI's native ones. A guest calling MAPIAllocateBuffer itself gets guest heap
// memory (blocks from MAPIAllocateMore are freed with their parent). Not modelled: a MAPI
// support object and the message-release callback (either stops the run).
#include <map>
#include <vector>

#include "host/mapi_api.h"
#include "platform/win32/bridges.h"
#include "platform/win32/com_proxy.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

#define ARG(i) g.Arg(esp, i)

std::map<uint32_t, std::vector<uint32_t>>& Children() {
  return Machine().mapiChildren;
}

uint64_t AllocateBuffer(Guest& g, uint32_t esp) {
  uint32_t block = g.Alloc(ARG(0));
  g.Write32(ARG(1), block);
  return block != 0 ? S_OK : static_cast<uint32_t>(MAPI_E_NOT_ENOUGH_MEMORY);
}

uint64_t AllocateMore(Guest& g, uint32_t esp) {
  uint32_t block = g.Alloc(ARG(0));
  g.Write32(ARG(2), block);
  if (block == 0)
    return static_cast<uint32_t>(MAPI_E_NOT_ENOUGH_MEMORY);
  Children()[ARG(1)].push_back(block);
  return S_OK;
}

uint64_t FreeBuffer(Guest& g, uint32_t esp) {
  auto found = Children().find(ARG(0));
  if (found != Children().end()) {
    for (uint32_t child : found->second)
      g.Free(child);
    Children().erase(found);
  }
  g.Free(ARG(0));
  return 0;
}

// The native function a guest allocator function pointer stands for, or null (said).
template <typename F>
F NativeAllocator(Guest& g, uint32_t function, const char* name, F native) {
  if (BridgeNameBehind(g, function) == name)
    return native;
  g.Fail(std::string("OpenIMsgOnIStg was given a function other than MAPI's ") + name);
  return nullptr;
}

// OpenIMsgOnIStg(session, allocateBuffer, allocateMore, freeBuffer, malloc, support, storage,
// release, callerData, flags, message).
uint64_t OpenIMsgOnIStgBridge(Guest& g, uint32_t esp) {
  auto allocate = NativeAllocator(g, ARG(1), "MAPIAllocateBuffer", &MAPIAllocateBuffer);
  auto more = NativeAllocator(g, ARG(2), "MAPIAllocateMore", &MAPIAllocateMore);
  auto free = NativeAllocator(g, ARG(3), "MAPIFreeBuffer", &MAPIFreeBuffer);
  auto* malloc = static_cast<IMalloc*>(UnwrapCom(g, ARG(4), Iface::Malloc));
  auto* storage = static_cast<IStorage*>(UnwrapCom(g, ARG(6), Iface::Storage));
  if (ARG(5) != 0 || ARG(7) != 0)
    g.Fail("OpenIMsgOnIStg with a support object or a release callback, which are not modelled");
  if (g.Failed())
    return static_cast<uint32_t>(MAPI_E_CALL_FAILED);
  IMessage* message = nullptr;
  SCODE sc = OpenIMsgOnIStg(static_cast<LPMSGSESS>(g.NativeFor(ARG(0))), allocate, more, free,
                            malloc, nullptr, storage, nullptr, ARG(8), ARG(9), &message);
  if (ARG(10) != 0)
    g.Write32(ARG(10), SUCCEEDED(sc) ? WrapCom(g, message, Iface::Message) : 0);
  return static_cast<uint32_t>(sc);
}

const BridgeEntry Entries[] = {
    {"MAPIAllocateBuffer", 13, 8, AllocateBuffer},
    {"MAPIAllocateMore", 15, 12, AllocateMore},
    {"MAPIFreeBuffer", 17, 4, FreeBuffer},
    {"MAPIInitialize", 21, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(0) != 0)
         g.Fail("MAPIInitialize with options, which are not modelled");
       return static_cast<uint32_t>(MAPIInitialize(nullptr));
     }},
    {"MAPIUninitialize", 23, 0,
     [](Guest&, uint32_t) -> uint64_t {
       MAPIUninitialize();
       return 0;
     }},
    {"MAPIGetDefaultMalloc", 59, 0,
     [](Guest& g, uint32_t) -> uint64_t {
       return WrapCom(g, MAPIGetDefaultMalloc(), Iface::Malloc);
     }},
    {"OpenIMsgSession", 196, 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       LPMSGSESS session = nullptr;
       SCODE sc = OpenIMsgSession(static_cast<IMalloc*>(UnwrapCom(g, ARG(0), Iface::Malloc)),
                                  ARG(1), &session);
       if (ARG(2) != 0)
         g.Write32(ARG(2), g.HandleFor(session));
       return static_cast<uint32_t>(sc);
     }},
    {"CloseIMsgSession", 197, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       CloseIMsgSession(static_cast<LPMSGSESS>(g.NativeFor(ARG(0))));
       g.DropHandle(ARG(0));
       return 0;
     }},
    {"OpenIMsgOnIStg", 198, 44, OpenIMsgOnIStgBridge},
};

}  // namespace

const BridgeTable Mapi32Bridges = {"mapi32.dll", Entries, sizeof(Entries) / sizeof(Entries[0])};

}  // namespace win32
