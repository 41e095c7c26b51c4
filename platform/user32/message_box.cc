// MessageBoxW: routed to the host's handler, or to standard error. The handler is in
// user32_state.h.
#include <cstdio>
#include <mutex>

#include "platform/common/utf.h"
#include "platform/testing/fault.h"
#include "platform/user32/user32.h"
#include "platform/user32/user32_state.h"

namespace user32 {

void SetMessageBoxHandler(MessageBoxHandler handler) {
  MessageBoxState& state = MessageBoxes();
  // Taken so that replacing the handler cannot race a MessageBoxW that is copying it.
  std::lock_guard<std::mutex> lock(state.mutex);
  state.handler = std::move(handler);
}

}  // namespace user32

extern "C" int WINAPI MessageBoxW(HWND /*owner*/, const WCHAR* text, const WCHAR* caption,
                                  UINT type) {
  int32_t injected;
  // An injected fault returns its value at once, before anything is shown or handled.
  if (fault::Check("MessageBoxW", &injected))
    return injected;
  std::u16string textCopy = text != nullptr ? text : u"";
  // A null text becomes empty and a null caption becomes "Error", so the handler always gets two
  // strings.
  std::u16string captionCopy = caption != nullptr ? caption : u"Error";
  user32::MessageBoxHandler handler;
  {
    user32::MessageBoxState& state = user32::MessageBoxes();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The handler is copied under the lock and run after the lock is released, so a handler may
    // call SetMessageBoxHandler or MessageBoxW itself without deadlocking.
    handler = state.handler;
  }
  if (handler)
    return handler(textCopy, captionCopy, type);
  // With no handler, "CAPTION: TEXT" is printed in UTF-8 and the box is answered as IDOK.
  std::fprintf(stderr, "%s: %s\n", utf::Utf16ToUtf8(captionCopy).c_str(),
               utf::Utf16ToUtf8(textCopy).c_str());
  return IDOK;
}
