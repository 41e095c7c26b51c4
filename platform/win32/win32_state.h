// The module state of the stand-in's Windows loader, in one place: the one guest machine of
// the process and everything made in it along the way (the stubs of bound imports, the COM
// proxies and their vtables, the C runtime's streams and strings, MAPI's allocation tree, the
// host's message routine, where the next image is placed). A guest address kept here means
// something only in the machine it was made in, so all of it goes together. Process-wide and
// unguarded: the guest runs on the calling thread, one call at a time.
#ifndef ZARVO_PLATFORM_WIN32_WIN32_STATE_H_
#define ZARVO_PLATFORM_WIN32_WIN32_STATE_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/notes_api.h"
#include "platform/win32/com_proxy.h"
#include "platform/win32/guest.h"

namespace win32 {

// A guest proxy of a native COM object (see com_proxy.h), numbered by its place in the list.
struct Proxy {
  void* native;
  Iface iface;
  uint32_t object;  // the guest object; 0 once released
  uint32_t references;
};

// The C runtime's guest FILE blocks and the host streams behind them.
struct GuestStreams {
  uint32_t iob = 0;  // _iob: stdin, stdout and stderr; 0 until a stream is first used
  std::map<uint32_t, FILE*> files;
};

struct MachineState {
  Guest* guest = nullptr;   // made on first use; null when it could not start
  bool guestTried = false;  // whether making it was tried (it is not tried twice)

  std::vector<Proxy> proxies;         // every proxy made, released ones too
  std::map<void*, size_t> proxyOf;    // native pointer to the number of its live proxy
  std::map<Iface, uint32_t> vtables;  // each interface's guest vtable, made on first use

  // The stub of each import bound, by lower-case library and name (or "#ordinal").
  std::map<std::pair<std::string, std::string>, uint32_t> importStubs;

  GuestStreams streams;
  std::map<std::string, uint32_t> strings;  // guest copies of the C runtime's constant texts
  uint32_t localeConv = 0;                  // localeconv's guest structure; 0 until asked for

  // The blocks MAPIAllocateMore gave, by the block from MAPIAllocateBuffer they go with.
  std::map<uint32_t, std::vector<uint32_t>> mapiChildren;

  HOSTMESSAGEPROC hostMessage = nullptr;  // the host's message routine the guest calls
  uint32_t hostMessageStub = 0;           // the stub that calls it; 0 until asked for

  uint32_t nextImageBase = ImageBase;  // where the next image loaded is placed
};

// The process's machine state. Made on first use and never destroyed, so that a DLL unloaded
// while the process exits still finds its machine.
MachineState& Machine();

// For tests: the guest machine closed and everything made in it dropped (streams the guest
// left open are closed), so that the next use starts a fresh machine. REQUIRES: no FilterDll
// loaded, no guest call under way, and no guest address or proxy of the old machine used again.
void ResetModuleState();

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_WIN32_STATE_H_
