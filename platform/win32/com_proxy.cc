// The COM proxies: see com_proxy.h. Bridged slots: IUnknown on every interface; IStream's
// Read, Write, Seek, SetSize, CopyTo, Commit, Revert; IStorage's CreateStream, OpenStream,
// Commit, Revert, DestroyElement; IMessage's SaveChanges; every IConverterSession method but
// the placeholders. IMalloc is only passed through to the platform. Slots that would hand
// structures with pointers across (STATSTG, property values) are not bridged and stop the run.
#include "platform/win32/com_proxy.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/win32/bridges.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// ARG(i) reads argument i of the guest call at esp. Argument 0 of a method call is the guest
// object, `this`.
#define ARG(i) g.Arg(esp, i)

// The proxy list and the map from native pointer to list index live in the machine state, so every
// bridge in this file shares one registry.
std::vector<Proxy>& Proxies() {
  return Machine().proxies;
}
std::map<void*, size_t>& ProxyOf() {
  return Machine().proxyOf;
}

// The proxy `this` of a method call.
Proxy* This(Guest& g, uint32_t esp) {
  uint32_t object = ARG(0);
  uint32_t index = object != 0 ? g.Read32(object + 4) : 0xFFFFFFFF;
  if (index >= Proxies().size() || Proxies()[index].object != object) {
    g.Fail("a COM method was called on an object that is no live proxy");
    return nullptr;
  }
  return &Proxies()[index];
}

// The native pointer is cast to T unchecked, so each bridge must ask for the type of the interface
// whose vtable holds it.
template <typename T>
T* Self(Guest& g, uint32_t esp) {
  Proxy* proxy = This(g, esp);
  return proxy != nullptr ? static_cast<T*>(proxy->native) : nullptr;
}

// HRESULT is signed, so failure codes are negative. Casting to uint32_t stops them from being
// sign-extended into the 64-bit return.
uint64_t Result(HRESULT hr) {
  return static_cast<uint32_t>(hr);
}

// This writes an 8-byte value to guest memory and skips null out pointers.
void Out64(Guest& g, uint32_t address, uint64_t value) {
  if (address != 0)
    std::memcpy(g.Ptr(address, 8), &value, 8);
}

// A successful native QueryInterface returns a counted reference. If no proxy exists for the
// interface, that reference is released before failing. Otherwise the pointer is wrapped, and
// WrapCom reuses the proxy of a native pointer that is already known.
uint64_t QueryInterfaceBridge(Guest& g, uint32_t esp) {
  IUnknown* self = Self<IUnknown>(g, esp);
  if (self == nullptr || ARG(2) == 0)
    return Result(E_POINTER);
  GUID iid;
  std::memcpy(&iid, g.Ptr(ARG(1), sizeof(GUID)), sizeof(GUID));
  void* object = nullptr;
  HRESULT hr = self->QueryInterface(iid, &object);
  Iface iface;
  if (SUCCEEDED(hr) && !IfaceOf(iid, &iface)) {
    static_cast<IUnknown*>(object)->Release();
    g.Fail("QueryInterface for an interface that has no proxy");
    return Result(E_NOINTERFACE);
  }
  g.Write32(ARG(2), SUCCEEDED(hr) ? WrapCom(g, object, iface) : 0);
  return Result(hr);
}

// Both the proxy's count and the native count are raised, and the native count is returned to the
// guest.
uint64_t AddRefBridge(Guest& g, uint32_t esp) {
  Proxy* proxy = This(g, esp);
  if (proxy == nullptr)
    return 0;
  ++proxy->references;
  return static_cast<IUnknown*>(proxy->native)->AddRef();
}

// The native pointer and object are copied before the entry is changed. At a proxy count of zero,
// the guest object is freed and the map entry removed. The list entry stays, with object 0, so its
// index is never reused and calls through the freed address fail in This. The native Release still
// runs every time.
uint64_t ReleaseBridge(Guest& g, uint32_t esp) {
  Proxy* proxy = This(g, esp);
  if (proxy == nullptr)
    return 0;
  void* native = proxy->native;
  uint32_t object = proxy->object;
  if (--proxy->references == 0) {
    proxy->object = 0;
    ProxyOf().erase(native);
    g.Free(object);
  }
  return static_cast<IUnknown*>(native)->Release();
}

// Stream and storage methods.
uint64_t StreamRead(Guest& g, uint32_t esp) {
  // The guest buffer ARG(1) is translated with byte count ARG(2), so the native stream reads into
  // guest memory. The count read goes to the optional pointer ARG(3).
  ULONG done = 0;
  HRESULT hr = Self<IStream>(g, esp)->Read(g.Ptr(ARG(1), ARG(2)), ARG(2), &done);
  if (ARG(3) != 0)
    g.Write32(ARG(3), done);
  return Result(hr);
}

uint64_t StreamWrite(Guest& g, uint32_t esp) {
  // This mirrors StreamRead: the native stream reads from the translated guest buffer, and the
  // count written goes to ARG(3) when it is nonzero.
  ULONG done = 0;
  HRESULT hr = Self<IStream>(g, esp)->Write(g.Ptr(ARG(1), ARG(2)), ARG(2), &done);
  if (ARG(3) != 0)
    g.Write32(ARG(3), done);
  return Result(hr);
}

uint64_t StreamSeek(Guest& g, uint32_t esp) {
  // The 64-bit offset passed by value fills stack slots 1 and 2, so the origin is ARG(3) and the
  // out pointer ARG(4). That gives 4 + 8 + 4 + 4 = 20 popped bytes.
  LARGE_INTEGER move{static_cast<LONGLONG>(g.Arg64(esp, 1))};
  ULARGE_INTEGER position{0};
  HRESULT hr = Self<IStream>(g, esp)->Seek(move, ARG(3), &position);
  Out64(g, ARG(4), position.QuadPart);
  return Result(hr);
}

uint64_t StreamCopyTo(Guest& g, uint32_t esp) {
  // The 64-bit count fills slots 2 and 3, so the out pointers are ARG(4) and ARG(5). That gives 4
  // + 4 + 8 + 4 + 4 = 24 popped bytes.
  IStream* target = static_cast<IStream*>(UnwrapCom(g, ARG(1), Iface::Stream));
  ULARGE_INTEGER read{0}, written{0};
  HRESULT hr =
      Self<IStream>(g, esp)->CopyTo(target, ULARGE_INTEGER{g.Arg64(esp, 2)}, &read, &written);
  Out64(g, ARG(4), read.QuadPart);
  Out64(g, ARG(5), written.QuadPart);
  return Result(hr);
}

uint64_t StorageOpenOrCreate(Guest& g, uint32_t esp, bool create) {
  IStream* stream = nullptr;
  // CreateStream takes (this, name, mode, reserved, reserved, out), and OpenStream takes (this,
  // name, reserved, mode, reserved, out). That is why the mode is ARG(2) or ARG(3) while the out
  // pointer is ARG(5) for both. The reserved arguments are passed as 0.
  const OLECHAR* name = static_cast<const OLECHAR*>(g.Ptr(ARG(1)));
  HRESULT hr = create ? Self<IStorage>(g, esp)->CreateStream(name, ARG(2), 0, 0, &stream)
                      : Self<IStorage>(g, esp)->OpenStream(name, nullptr, ARG(3), 0, &stream);
  if (ARG(5) != 0)
    g.Write32(ARG(5), SUCCEEDED(hr) ? WrapCom(g, stream, Iface::Stream) : 0);
  return Result(hr);
}

// Converter methods.
uint64_t MimeToMapi(Guest& g, uint32_t esp) {
  // Both arguments are unwrapped before Failed is checked, so a wrong proxy in either one ends the
  // call with E_FAIL. A 0 argument passes on as null.
  auto* mime = static_cast<IStream*>(UnwrapCom(g, ARG(1), Iface::Stream));
  auto* message = static_cast<IMessage*>(UnwrapCom(g, ARG(2), Iface::Message));
  if (g.Failed())
    return Result(E_FAIL);
  return Result(Self<IConverterSession>(g, esp)->MIMEToMAPI(mime, message, g.Str(ARG(3)), ARG(4)));
}

uint64_t MapiToMime(Guest& g, uint32_t esp) {
  auto* message = static_cast<IMessage*>(UnwrapCom(g, ARG(1), Iface::Message));
  auto* mime = static_cast<IStream*>(UnwrapCom(g, ARG(2), Iface::Stream));
  if (g.Failed())
    return Result(E_FAIL);
  return Result(Self<IConverterSession>(g, esp)->MAPIToMIMEStm(message, mime, ARG(3)));
}

// Each Slot is one vtable entry. argBytes counts `this`. A slot whose fn is null gets a stub with
// no function, which stops the run when called.
struct Slot {
  const char* name;
  int argBytes;
  BridgeFn fn;  // null: not bridged
};

// These three slots lead every vtable, so, for example, IStream's Read is slot 3.
const Slot UnknownSlots[] = {{"QueryInterface", 12, QueryInterfaceBridge},
                             {"AddRef", 4, AddRefBridge},
                             {"Release", 4, ReleaseBridge}};

// The guest calls methods by slot index, so this order must follow IStream's vtable after
// IUnknown, with ISequentialStream's Read and Write first.
const Slot StreamSlots[] = {
    {"Read", 16, StreamRead},
    {"Write", 16, StreamWrite},
    {"Seek", 20, StreamSeek},
    {"SetSize", 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IStream>(g, esp)->SetSize(ULARGE_INTEGER{g.Arg64(esp, 1)}));
     }},
    {"CopyTo", 24, StreamCopyTo},
    {"Commit", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IStream>(g, esp)->Commit(ARG(1)));
     }},
    {"Revert", 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return Result(Self<IStream>(g, esp)->Revert()); }},
    {"LockRegion", 0, nullptr},
    {"UnlockRegion", 0, nullptr},
    {"Stat", 0, nullptr},
    {"Clone", 0, nullptr},
};

const Slot StorageSlots[] = {
    {"CreateStream", 24,
     [](Guest& g, uint32_t esp) -> uint64_t { return StorageOpenOrCreate(g, esp, true); }},
    {"OpenStream", 24,
     [](Guest& g, uint32_t esp) -> uint64_t { return StorageOpenOrCreate(g, esp, false); }},
    {"CreateStorage", 0, nullptr},
    {"OpenStorage", 0, nullptr},
    {"CopyTo", 0, nullptr},
    {"MoveElementTo", 0, nullptr},
    {"Commit", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IStorage>(g, esp)->Commit(ARG(1)));
     }},
    {"Revert", 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return Result(Self<IStorage>(g, esp)->Revert()); }},
    {"EnumElements", 0, nullptr},
    {"DestroyElement", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(
           Self<IStorage>(g, esp)->DestroyElement(static_cast<const OLECHAR*>(g.Ptr(ARG(1)))));
     }},
    {"RenameElement", 0, nullptr},
    {"SetElementTimes", 0, nullptr},
    {"SetClass", 0, nullptr},
    {"SetStateBits", 0, nullptr},
    {"Stat", 0, nullptr},
};

// The order follows IMessage's vtable: the IMAPIProp methods, then IMessage's own.
const Slot MessageSlots[] = {
    {"GetLastError", 0, nullptr},
    {"SaveChanges", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IMessage>(g, esp)->SaveChanges(ARG(1)));
     }},
    {"GetProps", 0, nullptr},
    {"GetPropList", 0, nullptr},
    {"OpenProperty", 0, nullptr},
    {"SetProps", 0, nullptr},
    {"DeleteProps", 0, nullptr},
    {"CopyTo", 0, nullptr},
    {"CopyProps", 0, nullptr},
    {"GetNamesFromIDs", 0, nullptr},
    {"GetIDsFromNames", 0, nullptr},
    {"GetAttachmentTable", 0, nullptr},
    {"OpenAttach", 0, nullptr},
    {"CreateAttach", 0, nullptr},
    {"DeleteAttach", 0, nullptr},
    {"GetRecipientTable", 0, nullptr},
    {"ModifyRecipients", 0, nullptr},
    {"SubmitMessage", 0, nullptr},
    {"SetReadFlag", 0, nullptr},
};

const Slot ConverterSlots[] = {
    {"SetAdrBook", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The guest's address book would itself need a proxy, so only a null address book is
       // accepted.
       if (ARG(1) != 0) {
         g.Fail("IConverterSession::SetAdrBook with an address book, which has no proxy");
         return Result(E_FAIL);
       }
       return Result(Self<IConverterSession>(g, esp)->SetAdrBook(nullptr));
     }},
    {"SetEncoding", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IConverterSession>(g, esp)->SetEncoding(ARG(1)));
     }},
    {"PlaceHolder1", 0, nullptr},
    {"MIMEToMAPI", 20, MimeToMapi},
    {"MAPIToMIMEStm", 16, MapiToMime},
    {"PlaceHolder2", 0, nullptr},
    {"PlaceHolder3", 0, nullptr},
    {"PlaceHolder4", 0, nullptr},
    {"SetTextWrapping", 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IConverterSession>(g, esp)->SetTextWrapping(ARG(1), ARG(2)));
     }},
    {"SetSaveFormat", 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return Result(Self<IConverterSession>(g, esp)->SetSaveFormat(ARG(1)));
     }},
};

const Slot MallocSlots[] = {{"Alloc", 0, nullptr},    {"Realloc", 0, nullptr},
                            {"Free", 0, nullptr},     {"GetSize", 0, nullptr},
                            {"DidAlloc", 0, nullptr}, {"HeapMinimize", 0, nullptr}};

// This appends one stub per slot, in order, named "Interface::Method".
template <size_t N>
void AddSlots(Guest& g, const std::string& iface, const Slot (&slots)[N],
              std::vector<uint32_t>* table) {
  for (const Slot& slot : slots)
    table->push_back(g.AddStub(iface + "::" + slot.name, slot.fn, slot.argBytes));
}

// The guest vtable of an interface, made on first use.
uint32_t VTable(Guest& g, Iface iface) {
  // Each interface's table is built once and cached in the machine state, so its stubs are made
  // only on first use.
  std::map<Iface, uint32_t>& made = Machine().vtables;
  auto found = made.find(iface);
  if (found != made.end())
    return found->second;
  static const char* const names[] = {"IUnknown", "IMalloc",  "IStream",
                                      "IStorage", "IMessage", "IConverterSession"};
  // The names are indexed by the Iface value, so this array must follow the enumerators' order.
  std::string name = names[static_cast<int>(iface)];
  std::vector<uint32_t> slots;
  AddSlots(g, name, UnknownSlots, &slots);
  if (iface == Iface::Malloc)
    AddSlots(g, name, MallocSlots, &slots);
  if (iface == Iface::Stream)
    AddSlots(g, name, StreamSlots, &slots);
  if (iface == Iface::Storage)
    AddSlots(g, name, StorageSlots, &slots);
  if (iface == Iface::Message)
    AddSlots(g, name, MessageSlots, &slots);
  if (iface == Iface::Converter)
    AddSlots(g, name, ConverterSlots, &slots);
  // The guest table gets 4 bytes per slot. For example, IStream has 3 + 11 = 14 slots, so its
  // table is 56 bytes.
  uint32_t table = g.Alloc(static_cast<uint32_t>(4 * slots.size()));
  for (size_t i = 0; i < slots.size(); ++i)
    g.Write32(table + 4 * static_cast<uint32_t>(i), slots[i]);
  return made[iface] = table;
}

}  // namespace

// ISequentialStream maps to the Stream proxy because IStream's vtable begins with its slots. When
// false is returned, *iface is left unset.
bool IfaceOf(const GUID& iid, Iface* iface) {
  if (iid == IID_IUnknown)
    *iface = Iface::Unknown;
  else if (iid == IID_IStream || iid == IID_ISequentialStream)
    *iface = Iface::Stream;
  else if (iid == IID_IStorage)
    *iface = Iface::Storage;
  else if (iid == IID_IMessage)
    *iface = Iface::Message;
  else if (iid == IID_IConverterSession)
    *iface = Iface::Converter;
  else if (iid == IID_IMalloc)
    *iface = Iface::Malloc;
  else
    return false;
  return true;
}

// A native pointer that is already known gets its proxy count raised and its existing guest object
// returned, so one native object keeps one guest address. A new proxy is an 8-byte guest object
// holding the vtable and then the list index.
uint32_t WrapCom(Guest& g, void* native, Iface iface) {
  if (native == nullptr)
    return 0;
  auto found = ProxyOf().find(native);
  if (found != ProxyOf().end()) {
    ++Proxies()[found->second].references;
    return Proxies()[found->second].object;
  }
  uint32_t object = g.Alloc(8);
  size_t index = Proxies().size();
  Proxies().push_back({native, iface, object, 1});
  ProxyOf()[native] = index;
  g.Write32(object, VTable(g, iface));
  g.Write32(object + 4, static_cast<uint32_t>(index));
  return object;
}

// A 0 object gives null without failing. Otherwise the index must be in range, and the entry must
// belong to this object and to the interface the caller expects.
void* UnwrapCom(Guest& g, uint32_t object, Iface iface) {
  if (object == 0)
    return nullptr;
  uint32_t index = g.Read32(object + 4);
  if (index >= Proxies().size() || Proxies()[index].object != object ||
      Proxies()[index].iface != iface) {
    g.Fail("a COM object handed to the platform is no proxy of the interface it takes");
    return nullptr;
  }
  return Proxies()[index].native;
}

// The count covers the proxies still in the map, whose guest objects have not been released, and
// leaves out IMalloc proxies.
size_t LiveProxies() {
  size_t live = 0;
  for (const auto& [native, index] : ProxyOf())
    live += Proxies()[index].iface != Iface::Malloc ? 1 : 0;
  return live;
}

}  // namespace win32
