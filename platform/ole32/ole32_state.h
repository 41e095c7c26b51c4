// The module state of the stand-in ole32, in one place: the class table that CoCreateInstance
// serves from, each thread's count of CoInitialize calls, and the counter that keeps the names
// of a commit's temporary files apart. The class table is guarded by its own mutex; the counts
// belong to their threads; the counter is atomic.
#ifndef ZARVO_PLATFORM_OLE32_OLE32_STATE_H_
#define ZARVO_PLATFORM_OLE32_OLE32_STATE_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "platform/common/com_ptr.h"

namespace ole32 {

// A class object registered with CoRegisterClassObject, held until revoked.
struct RegisteredObject {
  DWORD cookie;
  CLSID clsid;
  com::ComPtr<IUnknown> object;
};

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const {
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
  }
};

// What CoCreateInstance looks a class up in: the class objects registered in this process
// first, then the library registered for the class.
struct ClassTable {
  std::mutex mutex;                                  // guards everything below
  std::map<CLSID, std::string, GuidLess> libraries;  // class to library file name
  std::map<std::string, void*> loaded;               // file name to dlopen handle; never unloaded
  std::vector<RegisteredObject> objects;             // in the order registered
  DWORD nextCookie = 1;                              // never reused, not even after a reset
};

// The process's class table, with Outlook's converter class registered to its library. Made
// on first use and never destroyed: a class object may still be revoked, and a class
// library's objects released, while the process exits.
ClassTable& Classes();

// CoInitialize calls on this thread not yet matched by CoUninitialize.
extern thread_local int ThreadInitCount;

// Numbers the temporary files that commits write beside their files, so that two commits of
// this process never pick the same name.
extern std::atomic<uint64_t> TemporaryNameCounter;

// For tests: the calling thread's CoInitialize count back to zero, and the class table as at
// the start (only the converter's library registered, every registered class object
// released). Libraries once loaded stay loaded, as code of theirs may still be referenced;
// cookies and the temporary files' numbers go on counting, so a cookie given before the reset
// revokes nothing after it. REQUIRES: no other thread uses COM.
void ResetModuleState();

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_OLE32_STATE_H_
