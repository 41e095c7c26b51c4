// The client's module state.
#include "client/client_state.h"

namespace client {

ClientState& State() {
  // Never destroyed: nothing hangs on the order of static destructors at exit.
  static ClientState* state = new ClientState();
  return *state;
}

}  // namespace client
