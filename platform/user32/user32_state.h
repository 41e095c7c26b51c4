// The module state of the stand-in user32, in one place: the host's handler of MessageBoxW.
#ifndef ZARVO_PLATFORM_USER32_USER32_STATE_H_
#define ZARVO_PLATFORM_USER32_USER32_STATE_H_

#include <mutex>

#include "platform/user32/user32.h"

namespace user32 {

struct MessageBoxState {
  std::mutex mutex;           // guards the handler; not held while it runs
  MessageBoxHandler handler;  // empty: the default, standard error
};

// The process's message box state. Made on first use and never destroyed, so that a message
// box shown while the process exits still finds it.
MessageBoxState& MessageBoxes();

// For tests: the default handler back, as SetMessageBoxHandler(nullptr) does.
void ResetModuleState();

}  // namespace user32

#endif  // ZARVO_PLATFORM_USER32_USER32_STATE_H_
