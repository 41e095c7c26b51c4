// Test support: runs the zarvo binary and captures its exit status and output.
#ifndef ZARVO_CLIENT_RUN_ZARVO_H_
#define ZARVO_CLIENT_RUN_ZARVO_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace client {

struct RunResult {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
  double seconds = 0;     // wall time from start to exit
  double cpuSeconds = 0;  // processor time it took, user and system: what load elsewhere leaves
  long peakKb = 0;        // the child's peak resident memory (ru_maxrss), in KiB
};

// Runs the zarvo binary built beside the tests with `args`. A run still going after five
// minutes is ended (exitStatus -1).
RunResult RunZarvo(const std::vector<std::string>& args);
// The same as the user `uid` when the tests run as root (as themselves otherwise): what a
// user who is not root may not do is then refused to zarvo.
RunResult RunZarvoAs(unsigned uid, const std::vector<std::string>& args);

// As RunZarvo; `watch` is called with the child's process ID and the standard error read so
// far, each time more of it arrives (to signal the child at a chosen point of its run). A
// `uid` other than AsSelf runs it as that user, as RunZarvoAs does.
constexpr unsigned AsSelf = static_cast<unsigned>(-1);
RunResult RunZarvo(const std::vector<std::string>& args,
                   const std::function<void(int pid, const std::string& err)>& watch,
                   unsigned uid = AsSelf);

// As RunZarvo, the run waiting in the platform call `pause` names ("OPERATION", or
// "OPERATION#N" for its Nth call, as ZARVO_TEST_PAUSE takes it) until zarvo says so on standard
// error; it then gets `signal`, once. *sent says whether it came (the run may end before it
// reaches that call). `atPause`, when given, sees the standard error read up to that point.
RunResult RunZarvoStoppedAt(const std::string& pause, int signal,
                            const std::vector<std::string>& args, bool* sent,
                            const std::function<void(const std::string& err)>& atPause = nullptr);

// Runs zarvo with standard output and error on a new pseudo-terminal of `columns` columns,
// the terminal being its controlling one. `watch` is called with the child's process ID,
// the terminal's master descriptor (to resize it) and everything read so far, as more
// arrives. The output is in RunResult::err.
RunResult RunZarvoOnTerminal(
    const std::vector<std::string>& args, unsigned short columns,
    const std::function<void(int pid, int terminal, const std::string& out)>& watch);

// A signal that strace sends zarvo when zarvo enters the `nth` system call `call` ("pwrite64")
// of its run: a stop at an exact point of its work, whatever the load of the machine.
struct SignalAt {
  const char* call;
  int nth;
  int signal;
};

// Whether strace can trace processes here (it is installed and ptrace is permitted): a test
// that stops zarvo at a system call skips, saying so, where it cannot.
bool CanTrace();

// ASAN_OPTIONS as this process has it, with leak detection off, as "ASAN_OPTIONS=...": for
// runs under strace, where LeakSanitizer cannot run (those runs that are not traced check
// leaks).
std::string LeakCheckOff();

// As RunZarvo and RunZarvoOnTerminal, zarvo running under strace, which sends it the signal
// `at` says. A run that a signal ended has exitStatus -1.
RunResult RunZarvoSignalled(const SignalAt& at, const std::vector<std::string>& args);
RunResult RunZarvoOnTerminalSignalled(const SignalAt& at, const std::vector<std::string>& args,
                                      unsigned short columns);

// The path of the zarvo binary.
std::string ZarvoBinary();

// Splits output into lines, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// Whether `text` holds `part`, and how many times (overlapping ones counted).
bool Contains(const std::string& text, const std::string& part);
size_t Count(const std::string& text, const std::string& part);

// Every name in `folder`, hidden ones too (none when it cannot be read).
std::set<std::string> Names(const std::string& folder);

// An mbox of `messages` received messages with the subjects "Report FIRST", "Report
// FIRST+1", ..., each with a body of about `bodyBytes` (lines of one letter, the letter
// differing from message to message).
std::string ReportsMbox(int messages, size_t bodyBytes, int first = 0);

}  // namespace client

#endif  // ZARVO_CLIENT_RUN_ZARVO_H_
