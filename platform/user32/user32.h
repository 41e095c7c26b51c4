// The stand-in user32: MessageBoxW hands its text, caption and style to the host.
#ifndef ZARVO_PLATFORM_USER32_USER32_H_
#define ZARVO_PLATFORM_USER32_USER32_H_

#include <functional>
#include <string>

#include "host/win32_api.h"

namespace user32 {

// Receives what MessageBoxW would show and returns the button pressed (IDOK). An empty
// handler restores the default, which prints "CAPTION: TEXT" to standard error.
typedef std::function<int(const std::u16string& text, const std::u16string& caption, UINT style)>
    MessageBoxHandler;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace user32

#endif  // ZARVO_PLATFORM_USER32_USER32_H_
