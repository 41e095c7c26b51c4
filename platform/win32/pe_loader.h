// The loader of PE32 (i386) DLLs into guest memory, as Windows' loader does it: headers and
// sections mapped, base relocations applied, imports bound to bridges by name and by ordinal,
// exports found by name, static TLS set up, and the TLS callbacks and DllMain run on attach
// and on detach.
#ifndef ZARVO_PLATFORM_WIN32_PE_LOADER_H_
#define ZARVO_PLATFORM_WIN32_PE_LOADER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/guest.h"

namespace win32 {

struct Image {
  std::string name;  // the file name, as the module is known
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t entry = 0;  // DllMain (the runtime's start-up), 0 when none
  std::map<std::string, uint32_t> exports;
  std::vector<uint32_t> tlsCallbacks;
};

// Maps the DLL at `path` into guest memory and binds its imports. False with *error.
bool LoadImage(Guest& guest, const std::string& path, Image* image, std::string* error);

// Runs the TLS callbacks and DllMain with `reason` (1 attach, 0 detach). False when the
// guest failed or DllMain returned FALSE on attach.
bool NotifyImage(Guest& guest, const Image& image, uint32_t reason);

}  // namespace win32

#endif  // ZARVO_PLATFORM_WIN32_PE_LOADER_H_
