// Loading and calling a filter DLL: see filter_dll.h.
#include "platform/win32/filter_dll.h"

#include <cstring>

#include "platform/win32/guest.h"
#include "platform/win32/pe_loader.h"

namespace win32 {

std::unique_ptr<FilterDll> FilterDll::Load(const std::string& path, std::string* error) {
  Guest* guest = Guest::Instance();
  if (guest == nullptr) {
    *error = "the 32-bit emulator cannot start";
    return nullptr;
  }
  std::unique_ptr<FilterDll> dll(new FilterDll());
  dll->image_ = std::make_unique<Image>();
  if (!LoadImage(*guest, path, dll->image_.get(), error))
    return nullptr;
  if (!NotifyImage(*guest, *dll->image_, 1)) {
    *error = path + ": its DllMain failed";
    // Dropping the image before returning makes the destructor, which runs as dll goes out of
    // scope, skip the detach notification for a DLL whose attach failed.
    dll->image_.reset();
    return nullptr;
  }
  return dll;
}

FilterDll::~FilterDll() {
  Guest* guest = Guest::Instance();
  // A failed machine runs no guest code (Call returns 0 at once), so detach is skipped then.
  if (image_ != nullptr && guest != nullptr && !guest->Failed())
    NotifyImage(*guest, *image_, 0);
}

bool FilterDll::Exports(const std::string& entry) const {
  return image_->exports.count(entry) != 0;
}

STATUS FilterDll::CallEntry(const std::string& entry, const void* context, size_t contextSize,
                            DWORD arg2, HMODULE module, DWORD arg4, const char* path) {
  Guest& guest = *Guest::Instance();
  auto found = image_->exports.find(entry);
  if (found == image_->exports.end() || guest.Failed())
    return EmulationFailed;
  // The entry sees only guest values: the context and path are copied into the guest heap, and the
  // module becomes a guest handle.
  uint32_t guestContext = guest.Alloc(static_cast<uint32_t>(contextSize));
  std::memcpy(guest.Ptr(guestContext, static_cast<uint32_t>(contextSize)), context, contextSize);
  uint32_t guestPath = path != nullptr ? guest.AllocString(path) : 0;
  bool ok = false;
  uint32_t status = guest.Call(found->second,
                               {guestContext, arg2, guest.HandleFor(module), arg4, guestPath}, &ok);
  // Both blocks are freed whether or not the run succeeded.
  guest.Free(guestPath);
  guest.Free(guestContext);
  // When the run stopped on a failure, EAX holds no status, so EmulationFailed (0x3FFF) is
  // returned instead.
  return ok ? static_cast<STATUS>(status) : EmulationFailed;
}

}  // namespace win32
