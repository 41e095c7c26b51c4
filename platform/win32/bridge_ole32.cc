// ole32.dll and USER32.dll for the filter DLLs: COM start-up, object creation and the
// structured-storage operations, whose interface pointers reach the guest as proxies
// (com_proxy.h), and the message box, which the stand-in routes to the client.
#include <cstring>

#include "host/com_api.h"
#include "host/win32_api.h"
#include "platform/win32/bridges.h"
#include "platform/win32/com_proxy.h"

namespace win32 {
namespace {

// ARG(i) reads argument i of the guest call whose stack is at esp.
#define ARG(i) g.Arg(esp, i)

// This copies a 16-byte GUID out of guest memory. A null address gives a value-initialized GUID
// instead of failing.
GUID GuidAt(Guest& g, uint32_t address) {
  GUID guid{};
  if (address != 0)
    std::memcpy(&guid, g.Ptr(address, sizeof(GUID)), sizeof(GUID));
  return guid;
}

// CoCreateInstance(clsid, outer, context, iid, object).
uint64_t CoCreateInstanceBridge(Guest& g, uint32_t esp) {
  // Aggregation is refused before any native object is made, because an outer object in the guest
  // has no native counterpart.
  if (ARG(1) != 0) {
    g.Fail("CoCreateInstance with an outer object, which has no proxy");
    return static_cast<uint32_t>(CLASS_E_NOAGGREGATION);
  }
  GUID clsid = GuidAt(g, ARG(0)), iid = GuidAt(g, ARG(3));
  Iface iface;
  // The interface is checked before creation, so no native object is made that could not be
  // wrapped.
  if (!IfaceOf(iid, &iface)) {
    g.Fail("CoCreateInstance for an interface that has no proxy");
    return static_cast<uint32_t>(E_NOINTERFACE);
  }
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, ARG(2), iid, &object);
  // The out pointer is optional. On failure it receives 0, and on success the proxy's guest
  // address.
  if (ARG(4) != 0)
    g.Write32(ARG(4), SUCCEEDED(hr) ? WrapCom(g, object, iface) : 0);
  return static_cast<uint32_t>(hr);
}

uint64_t CreateStreamOnHGlobalBridge(Guest& g, uint32_t esp) {
  // Only the form that allocates its own memory (a null handle) is bridged. ARG(1), the
  // delete-on-release flag, is passed through.
  if (ARG(0) != 0) {
    g.Fail("CreateStreamOnHGlobal on a global memory handle, which is not modelled");
    return static_cast<uint32_t>(E_INVALIDARG);
  }
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, ARG(1), &stream);
  if (ARG(2) != 0)
    g.Write32(ARG(2), SUCCEEDED(hr) ? WrapCom(g, stream, Iface::Stream) : 0);
  return static_cast<uint32_t>(hr);
}

// StgCreateDocfile(name, mode, reserved, storage).
uint64_t StgCreateDocfileBridge(Guest& g, uint32_t esp) {
  IStorage* storage = nullptr;
  HRESULT hr =
      StgCreateDocfile(static_cast<const OLECHAR*>(g.Ptr(ARG(0))), ARG(1), ARG(2), &storage);
  if (ARG(3) != 0)
    g.Write32(ARG(3), SUCCEEDED(hr) ? WrapCom(g, storage, Iface::Storage) : 0);
  return static_cast<uint32_t>(hr);
}

// StgOpenStorage(name, priority, mode, exclude, reserved, storage).
uint64_t StgOpenStorageBridge(Guest& g, uint32_t esp) {
  if (ARG(3) != 0) {
    g.Fail("StgOpenStorage with names to exclude, which are not modelled");
    return static_cast<uint32_t>(E_INVALIDARG);
  }
  // A guest storage proxy is unwrapped to its native pointer. A 0 argument stays null, and a proxy
  // of another interface fails the run.
  auto* priority = static_cast<IStorage*>(UnwrapCom(g, ARG(1), Iface::Storage));
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(static_cast<const OLECHAR*>(g.Ptr(ARG(0))), priority, ARG(2), nullptr,
                              ARG(4), &storage);
  if (ARG(5) != 0)
    g.Write32(ARG(5), SUCCEEDED(hr) ? WrapCom(g, storage, Iface::Storage) : 0);
  return static_cast<uint32_t>(hr);
}

const BridgeEntry OleEntries[] = {
    {"CoInitialize", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The reserved argument is not read but is still popped, so the entry pops 4 bytes.
       return static_cast<uint32_t>(CoInitialize(nullptr));
     }},
    {"CoUninitialize", 0, 0,
     [](Guest&, uint32_t) -> uint64_t {
       CoUninitialize();
       return 0;
     }},
    {"CoCreateInstance", 0, 20, CoCreateInstanceBridge},
    {"CreateStreamOnHGlobal", 0, 12, CreateStreamOnHGlobalBridge},
    {"StgCreateDocfile", 0, 16, StgCreateDocfileBridge},
    {"StgOpenStorage", 0, 24, StgOpenStorageBridge},
    // Memory the guest would free with CoTaskMemFree must be guest memory: the guest heap.
    {"CoTaskMemAlloc", 0, 4, [](Guest& g, uint32_t esp) -> uint64_t { return g.Alloc(ARG(0)); }},
    {"CoTaskMemFree", 0, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The memory is returned to the guest heap that CoTaskMemAlloc drew from.
       g.Free(ARG(0));
       return 0;
     }},
};

const BridgeEntry UserEntries[] = {
    // MessageBoxW(owner, text, caption, type): the owner window is not modelled.
    {"MessageBoxW", 0, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The text and caption are translated from guest addresses, and the pressed button's code
       // is returned.
       return static_cast<uint32_t>(MessageBoxW(nullptr, static_cast<const WCHAR*>(g.Ptr(ARG(1))),
                                                static_cast<const WCHAR*>(g.Ptr(ARG(2))), ARG(3)));
     }},
};

}  // namespace

// The library names are lower case because ImportStub compares them with lowercased import names.
const BridgeTable Ole32Bridges = {"ole32.dll", OleEntries,
                                  sizeof(OleEntries) / sizeof(OleEntries[0])};
const BridgeTable User32Bridges = {"user32.dll", UserEntries,
                                   sizeof(UserEntries) / sizeof(UserEntries[0])};

}  // namespace win32
