// Loading the filter libraries: see filter_library.h. The Windows DLLs sit beside the
// platform library (installed, or copied there by the build); a build tree also has them in
// its windows folder, where the cross-build makes them.
#include "client/filter_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>

#include "client/client_host.h"
#include "platform/ole32/ole32.h"
#include "platform/win32/filter_dll.h"

namespace client {
namespace {

// The native export's signature; the lambda in LoadNative adapts it to FilterEntry, which passes
// the context as a BYTE pointer rather than void.
typedef STATUS(ZSTDCALL* NativeEntry)(const void* context, DWORD, HMODULE, DWORD, const char*);

FilterEntry LoadNative(const std::string& filter, const char* entry) {
  std::string path = ole32::PlatformLibraryFolder() + "/lib" + filter + ".so";
  // RTLD_NOW makes unresolved symbols fail here rather than at the first call, and RTLD_LOCAL
  // keeps the library's symbols from serving libraries loaded later.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    PrintError(std::string("cannot load the filter library: ") + dlerror());
    return nullptr;
  }
  auto proc = reinterpret_cast<NativeEntry>(dlsym(handle, entry));
  if (proc == nullptr) {
    PrintError("lib" + filter + ".so does not export " + entry);
    return nullptr;
  }
  // Only the function pointer is captured and the handle is not closed, so the library stays
  // mapped for as long as the returned function can be called.
  return [proc](const BYTE* context, DWORD a, HMODULE module, DWORD b, const char* target) {
    return proc(context, a, module, b, target);
  };
}

FilterEntry LoadWindows(const std::string& filter, const char* entry) {
  std::string folder = ole32::PlatformLibraryFolder();
  std::string path = folder + "/" + filter + ".dll";
  // The DLL beside the platform library comes first; when it is not readable there, the build
  // tree's windows folder is tried, and Load reports any failure for that second path.
  if (::access(path.c_str(), R_OK) != 0)
    path = folder + "/../windows/" + filter + ".dll";
  std::string error;
  std::shared_ptr<win32::FilterDll> dll = win32::FilterDll::Load(path, &error);
  if (dll == nullptr) {
    PrintError("cannot load the Windows filter: " + error);
    return nullptr;
  }
  if (!dll->Exports(entry)) {
    PrintError(filter + ".dll does not export " + entry);
    return nullptr;
  }
  std::string name = entry;
  // The captured shared_ptr keeps the DLL loaded while any copy of the function lives, and the
  // name is copied because entry need not outlive this call; 64 is the context block's size in
  // bytes.
  return [dll, name](const BYTE* context, DWORD a, HMODULE module, DWORD b, const char* target) {
    return dll->CallEntry(name, context, 64, a, module, b, target);
  };
}

}  // namespace

bool ParseFilterBuild(const std::string& text, bool* windows) {
  if (text != "native" && text != "windows")
    return false;
  *windows = text == "windows";
  return true;
}

FilterEntry LoadFilter(const std::string& filter, const char* entry, bool windows) {
  return windows ? LoadWindows(filter, entry) : LoadNative(filter, entry);
}

}  // namespace client
