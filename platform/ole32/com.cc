// The COM runtime of the stand-in: per-thread initialisation, the class table and
// CoCreateInstance, and the task allocator. Their state is in ole32_state.h.
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/ole32/ole32.h"
#include "platform/ole32/ole32_state.h"
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

// The class object for `clsid` from its library, loaded on first use. REQUIRES: lock held.
HRESULT ClassObjectFromLibrary(ClassTable& table, REFCLSID clsid, IClassFactory** factory) {
  // Only clsids registered through RegisterClassLibrary are found here, and the map holds a file
  // name, not a path.
  auto entry = table.libraries.find(clsid);
  if (entry == table.libraries.end())
    return REGDB_E_CLASSNOTREG;
  const std::string& file = entry->second;
  // The handle is cached by file name, so several classes in one library share a single dlopen.
  // operator[] creates a null entry on first use.
  void*& handle = table.loaded[file];
  if (handle == nullptr) {
    // The file is looked for in the folder of the shared object that holds this code, not on the
    // loader's search path.
    std::string path = PlatformLibraryFolder() + "/" + file;
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than on a later call.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // The null entry is removed so that a later call tries to load the file again.
      table.loaded.erase(file);
      return REGDB_E_CLASSNOTREG;
    }
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectProc>(dlsym(handle, "DllGetClassObject"));
  // A library that loads but exports no DllGetClassObject is reported as an error in the library
  // rather than as an unregistered class.
  if (getClassObject == nullptr)
    return CO_E_ERRORINDLL;
  return getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

}  // namespace

void RegisterClassLibrary(REFCLSID clsid, const std::string& fileName) {
  std::lock_guard<std::mutex> lock(Classes().mutex);
  Classes().libraries[clsid] = fileName;
}

void UnregisterClassLibrary(REFCLSID clsid) {
  std::lock_guard<std::mutex> lock(Classes().mutex);
  Classes().libraries.erase(clsid);
}

// dladdr on this function's own address names the file it was loaded from. Without a name, or with
// no slash in it, the current folder is used.
std::string PlatformLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PlatformLibraryFolder), &info) == 0 ||
      info.dli_fname == nullptr) {
    return ".";
  }
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int ThreadInitializeCount() {
  return ThreadInitCount;
}

}  // namespace ole32

extern "C" HRESULT STDAPICALLTYPE CoInitialize(void* /*reserved*/) {
  int32_t injected;
  if (fault::Check("CoInitialize", &injected))
    return injected;
  // Only the first call, from a count of 0, gives S_OK. Every later one gives S_FALSE and still
  // raises the count, which CoUninitialize lowers one step at a time.
  return ole32::ThreadInitCount++ == 0 ? S_OK : S_FALSE;
}

// Returns nothing, so cannot fail: the seam counts and records the call, and a failure armed
// for it changes nothing.
extern "C" void STDAPICALLTYPE CoUninitialize() {
  fault::Check("CoUninitialize", nullptr);
  // The count never goes below 0, so extra calls leave it at 0.
  if (ole32::ThreadInitCount > 0)
    --ole32::ThreadInitCount;
}

extern "C" HRESULT STDAPICALLTYPE CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                   REFIID iid, void** object) {
  // The out pointer is cleared before the other checks, so every later failure, an injected one
  // included, leaves it null.
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  int32_t injected;
  if (fault::Check("CoCreateInstance", &injected))
    return injected;
  if (ole32::ThreadInitCount == 0)
    return CO_E_NOTINITIALIZED;
  // Only in-process servers exist here, so any context without that bit reads as an unregistered
  // class.
  if ((context & CLSCTX_INPROC_SERVER) == 0)
    return REGDB_E_CLASSNOTREG;
  if (outer != nullptr)
    return CLASS_E_NOAGGREGATION;

  com::ComPtr<IClassFactory> factory;
  HRESULT result = REGDB_E_CLASSNOTREG;
  {
    ole32::ClassTable& table = ole32::Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Objects registered with CoRegisterClassObject come before libraries, and the first one with
    // the clsid is asked for its factory.
    for (const ole32::RegisteredObject& registered : table.objects) {
      if (registered.clsid == clsid) {
        result = registered.object->QueryInterface(IID_IClassFactory,
                                                   reinterpret_cast<void**>(factory.put()));
        break;
      }
    }
    // Covers both the case of no registered object and that of one whose QueryInterface failed;
    // the library's result then replaces the earlier one.
    if (!factory)
      result = ole32::ClassObjectFromLibrary(table, clsid, factory.put());
  }
  // A success that produced no factory is reported as CO_E_ERRORINDLL.
  if (result != S_OK || !factory)
    return result != S_OK ? result : CO_E_ERRORINDLL;
  // The instance is created after the table's mutex is released, so a factory that calls back into
  // these functions does not wait on a mutex its own thread holds.
  return factory->CreateInstance(nullptr, iid, object);
}

extern "C" HRESULT STDAPICALLTYPE CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject,
                                                        DWORD /*context*/, DWORD /*flags*/,
                                                        DWORD* cookie) {
  if (classObject == nullptr || cookie == nullptr)
    return E_INVALIDARG;
  // Cookies come from a counter that only grows, so each registration gets its own. Context and
  // flags are not looked at.
  ole32::ClassTable& table = ole32::Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  *cookie = table.nextCookie++;
  table.objects.push_back({*cookie, clsid, com::ComPtr<IUnknown>::Share(classObject)});
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE CoRevokeClassObject(DWORD cookie) {
  com::ComPtr<IUnknown> revoked;  // released once the table is unlocked
  {
    ole32::ClassTable& table = ole32::Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.objects.begin(); it != table.objects.end(); ++it) {
      if (it->cookie == cookie) {
        // Only the first entry with the cookie is taken out. An unknown cookie leaves the table as
        // it was and gives E_INVALIDARG.
        revoked = std::move(it->object);
        table.objects.erase(it);
        break;
      }
    }
  }
  return revoked ? S_OK : E_INVALIDARG;
}

extern "C" void* STDAPICALLTYPE CoTaskMemAlloc(SIZE_T size) {
  // A zero size still asks for one byte, so malloc is never called with 0.
  return std::malloc(size == 0 ? 1 : size);
}

extern "C" void STDAPICALLTYPE CoTaskMemFree(void* block) {
  // Blocks from CoTaskMemAlloc go back to std::free, which ignores null.
  std::free(block);
}
