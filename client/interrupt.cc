// The interrupt handler. It does only what is async-signal-safe: it counts, writes a fixed
// line with write(2), arms alarm(2) for the wait, and on the second signal (or the alarm)
// walks the platform's fixed list of unfinished files with unlink(2) and ends with _exit(2). A run
// that ends so is like a killed one for the database (SQLite's journal takes care of it) and for
// --resume (the note under way was never recorded as exported).
#include "client/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "client/client_host.h"
#include "platform/kernel32/unfinished_files.h"

namespace client {
namespace {

volatile std::sig_atomic_t Count = 0;
volatile std::sig_atomic_t FirstSignal = 0;
// Whether standard error is a terminal, where a progress bar may be drawn on the last line.
bool OnTerminal = false;
// How long the one under way may take after the first signal (0: as long as it takes), and
// the line that says it took longer, made before any signal comes.
unsigned WaitSeconds = DefaultStopWait;
char TooLongLine[160];

void Say(const char* text, size_t length) {
  ssize_t ignored = ::write(STDERR_FILENO, text, length);
  (void)ignored;
}

// Writes `line` (which starts with a line feed) on a line of its own: below the progress bar
// on a terminal.
void SayLine(const char* line, size_t length) {
  Say(line + (OnTerminal ? 0 : 1), length - (OnTerminal ? 0 : 1));
}

[[noreturn]] void StopAtOnce(const char* line, size_t length) {
  Count = 2;
  kernel32::RemoveUnfinishedFiles();
  SayLine(line, length);
  ::_exit(FirstSignal == SIGHUP ? ExitHungUp : ExitInterrupted);
}

void OnWaitOver(int) {
  size_t length = 0;
  while (TooLongLine[length] != '\0')
    ++length;
  StopAtOnce(TooLongLine, length);
}

void OnInterrupt(int signal) {
  if (Count == 0) {
    FirstSignal = signal;
    Count = 1;
    static const char line[] =
        "\nzarvo: stopping after the one under way; interrupt again to stop at once\n";
    SayLine(line, sizeof(line) - 1);
    if (WaitSeconds > 0) {
      // Armed only now, so that no alarm of anyone else's is taken over before.
      struct sigaction action {};
      action.sa_handler = &OnWaitOver;
      sigfillset(&action.sa_mask);
      sigaction(SIGALRM, &action, nullptr);
      ::alarm(WaitSeconds);
    }
    return;
  }
  static const char line[] = "\nzarvo: stopped at once; the one under way is not done\n";
  StopAtOnce(line, sizeof(line) - 1);
}

}  // namespace

void CatchInterrupts() {
  OnTerminal = ::isatty(STDERR_FILENO) == 1;
  WaitSeconds = DefaultStopWait;
  if (const char* wait = std::getenv("ZARVO_STOP_WAIT")) {
    char* end = nullptr;
    unsigned long seconds = std::strtoul(wait, &end, 10);
    if (end != wait && *end == '\0' && seconds <= 86400)
      WaitSeconds = static_cast<unsigned>(seconds);
  }
  std::snprintf(TooLongLine, sizeof(TooLongLine),
                "\nzarvo: the one under way did not finish within %u s of the interrupt; "
                "stopped at once\n",
                WaitSeconds);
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
