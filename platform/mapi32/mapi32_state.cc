// The stand-in MAPI32's module state and its reset.
#include "platform/mapi32/mapi32_state.h"

namespace mapi32 {

Mapi32State& State() {
  static Mapi32State* state = new Mapi32State();
  return *state;
}

void ResetModuleState() {
  State().initializeCalls = 0;
}

}  // namespace mapi32
