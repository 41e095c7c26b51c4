// A Windows filter DLL (zarvoexport.dll, zarvoimport.dll) loaded into this process's
// emulated 32-bit machine, its imports bridged to the stand-in platform: what the client
// uses to run the shipped DLLs as it runs the native filter libraries.
#ifndef ZARVO_PLATFORM_WIN32_FILTER_DLL_H_
#define ZARVO_PLATFORM_WIN32_FILTER_DLL_H_

#include <memory>
#include <string>

#include "host/windows_types.h"

namespace win32 {

struct Image;

class FilterDll {
 public:
  // Loads the DLL and runs its attach notifications. Null with *error on failure.
  static std::unique_ptr<FilterDll> Load(const std::string& path, std::string* error);
  // Runs the detach notifications.
  ~FilterDll();

  // True when the DLL exports `entry`.
  bool Exports(const std::string& entry) const;

  // Calls a filter entry point, `STATUS entry(context, 0, module, 0, path)`, with the
  // context's `contextSize` bytes copied into guest memory. A run that stops in the guest
  // (an import or a COM slot with no bridge, a guest fault) is said on standard error and
  // returns EmulationFailed.
  STATUS CallEntry(const std::string& entry, const void* context, size_t contextSize, DWORD arg2,
                   HMODULE module, DWORD arg4, const char* path);

  static constexpr STATUS EmulationFailed = 0x3FFF;

 private:
  FilterDll() = default;
  std::unique_ptr<Image> image_;
};

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_FILTER_DLL_H_
