// The interrupt handler. It does only what is async-signal-safe: it counts, writes a fixed
// line with write(2), and on the second signal walks the platform's fixed list of unfinished
// files with unlink(2) and ends with _exit(2). A run that ends so is like a killed one for
// the database (SQLite's journal takes care of it) and for --resume (the note under way was
// never recorded as exported).
#include "client/interrupt.h"

#include <unistd.h>

#include <csignal>

#include "client/client_host.h"
#include "platform/kernel32/unfinished_files.h"

namespace client {
namespace {

volatile std::sig_atomic_t Count = 0;
volatile std::sig_atomic_t FirstSignal = 0;
// Whether standard error is a terminal, where a progress bar may be drawn on the last line.
bool OnTerminal = false;

void Say(const char* text, size_t length) {
  ssize_t ignored = ::write(STDERR_FILENO, text, length);
  (void)ignored;
}

void OnInterrupt(int signal) {
  if (Count == 0) {
    FirstSignal = signal;
    Count = 1;
    static const char line[] =
        "\nzarvo: stopping after the one under way; interrupt again to stop at once\n";
    Say(line + (OnTerminal ? 0 : 1), sizeof(line) - (OnTerminal ? 1 : 2));  // below the bar
    return;
  }
  Count = 2;
  kernel32::RemoveUnfinishedFiles();
  static const char line[] = "\nzarvo: stopped at once; the one under way is not done\n";
  Say(line + (OnTerminal ? 0 : 1), sizeof(line) - (OnTerminal ? 1 : 2));
  ::_exit(FirstSignal == SIGHUP ? ExitHungUp : ExitInterrupted);
}

}  // namespace

void CatchInterrupts() {
  OnTerminal = ::isatty(STDERR_FILENO) == 1;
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
  return Count != 0;
}

int InterruptedExitStatus() {
  return FirstSignal == SIGHUP ? ExitHungUp : ExitInterrupted;
}

}  // namespace client
