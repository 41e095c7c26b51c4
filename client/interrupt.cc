// The interrupt handler. It does only what is async-signal-safe: it counts, writes a fixed
// line with write(2), arms alarm(2) for the wait, and on the second signal (or the alarm)
// walks the platform's fixed list of unfinished files with unlink(2) and ends with _exit(2). A run
// that ends so is like a killed one for the database (SQLite's journal takes care of it) and for
// --resume (the note under way was never recorded as exported). Its flags and settings are
// the client's state (InterruptState in client_state.h, which says what the handler may touch).
#include "client/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "client/client_host.h"
#include "client/client_state.h"
#include "platform/kernel32/unfinished_files.h"

namespace client {
namespace {

void Say(const char* text, size_t length) {
  ssize_t ignored = ::write(STDERR_FILENO, text, length);
  (void)ignored;
}

// Writes `line` (which starts with a line feed) on a line of its own: below the progress bar
// on a terminal.
void SayLine(const char* line, size_t length) {
  bool onTerminal = State().interrupt.onTerminal;
  Say(line + (onTerminal ? 0 : 1), length - (onTerminal ? 0 : 1));
}

[[noreturn]] void StopAtOnce(const char* line, size_t length) {
  InterruptState& interrupt = State().interrupt;
  interrupt.count = 2;
  kernel32::RemoveUnfinishedFiles();
  SayLine(line, length);
  ::_exit(interrupt.firstSignal == SIGHUP ? ExitHungUp : ExitInterrupted);
}

void OnWaitOver(int) {
  const char* line = State().interrupt.tooLongLine;
  size_t length = 0;
  while (line[length] != '\0')
    ++length;
  StopAtOnce(line, length);
}

void OnInterrupt(int signal) {
  InterruptState& interrupt = State().interrupt;
  if (interrupt.count == 0) {
    interrupt.firstSignal = signal;
    interrupt.count = 1;
    static const char line[] =
        "\nzarvo: stopping after the one under way; interrupt again to stop at once\n";
    SayLine(line, sizeof(line) - 1);
    if (interrupt.waitSeconds > 0) {
      // Armed only now, so that no alarm of anyone else's is taken over before.
      struct sigaction action {};
      action.sa_handler = &OnWaitOver;
      sigfillset(&action.sa_mask);
      sigaction(SIGALRM, &action, nullptr);
      ::alarm(interrupt.waitSeconds);
    }
    return;
  }
  static const char line[] = "\nzarvo: stopped at once; the one under way is not done\n";
  StopAtOnce(line, sizeof(line) - 1);
}

}  // namespace

void CatchInterrupts() {
  InterruptState& interrupt = State().interrupt;  // made here, before a handler can ask for it
  interrupt.onTerminal = ::isatty(STDERR_FILENO) == 1;
  interrupt.waitSeconds = DefaultStopWait;
  if (const char* wait = std::getenv("ZARVO_STOP_WAIT")) {
    char* end = nullptr;
    unsigned long seconds = std::strtoul(wait, &end, 10);
    if (end != wait && *end == '\0' && seconds <= 86400)
      interrupt.waitSeconds = static_cast<unsigned>(seconds);
  }
  std::snprintf(interrupt.tooLongLine, sizeof(interrupt.tooLongLine),
                "\nzarvo: the one under way did not finish within %u s of the interrupt; "
                "stopped at once\n",
                interrupt.waitSeconds);
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One at a time: a second signal waits until the handler of the first has returned.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

bool Interrupted() {
  return State().interrupt.count != 0;
}

int InterruptedExitStatus() {
  return State().interrupt.firstSignal == SIGHUP ? ExitHungUp : ExitInterrupted;
}

}  // namespace client
