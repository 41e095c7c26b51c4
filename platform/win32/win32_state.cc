// Definitions of the Windows loader's module state declared in win32_state.h, and its reset
// for tests.
#include "platform/win32/win32_state.h"

namespace win32 {

MachineState& Machine() {
  static MachineState* state = new MachineState();
  return *state;
}

void ResetModuleState() {
  MachineState& machine = Machine();
  for (const auto& [block, file] : machine.streams.files) {
    if (file != stdin && file != stdout && file != stderr)
      std::fclose(file);
  }
  delete machine.guest;
  machine = MachineState();
}

}  // namespace win32
