// Definitions of the stand-in user32's module state declared in user32_state.h, and its reset
// for tests.
#include "platform/user32/user32_state.h"

namespace user32 {

MessageBoxState& MessageBoxes() {
  static MessageBoxState* state = new MessageBoxState();
  return *state;
}

void ResetModuleState() {
  SetMessageBoxHandler(nullptr);
}

}  // namespace user32
