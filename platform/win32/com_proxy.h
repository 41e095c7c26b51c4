// Guest-side proxies of native COM objects. A proxy is an 8-byte guest object (a vtable
// pointer and a proxy number) whose vtable holds one stub per slot of its interface; each
// bridged slot calls the native method with guest pointers translated, and every other slot
// stops the run naming the method ("IStream::Stat"). The proxy counts the guest's own
// references: it goes away when the guest has released every reference it was given, whatever
// count the native Release returns.
#ifndef ZARVO_PLATFORM_WIN32_COM_PROXY_H_
#define ZARVO_PLATFORM_WIN32_COM_PROXY_H_

#include <cstdint>

#include "host/windows_types.h"
#include "platform/win32/guest.h"

namespace win32 {

enum class Iface { Unknown, Malloc, Stream, Storage, Message, Converter };

// The interface an IID names, Iface::Unknown for IUnknown; false for one with no proxy.
bool IfaceOf(const GUID& iid, Iface* iface);

// A proxy for `native`, a pointer to interface `iface` that the guest now holds one
// reference of. The same native pointer always gets the same proxy. 0 for null.
uint32_t WrapCom(Guest& guest, void* native, Iface iface);

// The native interface pointer behind a guest proxy (null for 0). A guest pointer that is no
// proxy, or a proxy of another interface, stops the run.
void* UnwrapCom(Guest& guest, uint32_t proxy, Iface iface);

// How many proxies are alive, for tests: every one the guest released is gone. MAPI's
// default allocator is left out: MAPIGetDefaultMalloc gives no reference to release.
size_t LiveProxies();

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_COM_PROXY_H_
