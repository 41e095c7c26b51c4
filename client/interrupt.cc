// The interrupt flag and the handler that raises it.
#include "client/interrupt.h"

#include <csignal>

namespace client {
namespace {

volatile std::sig_atomic_t Stop = 0;

void OnInterrupt(int) {
  Stop = 1;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
  return Stop != 0;
}

}  // namespace client
