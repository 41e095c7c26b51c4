// Running the zarvo binary from tests.
#include "client/run_zarvo.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace client {

std::string ZarvoBinary() {
  return ZARVO_BINARY;
}

namespace {

// The longest a run may take, far beyond any test's: a zarvo that never returns (a parser
// caught in a loop) is ended then and fails its test, rather than blocking the whole run.
constexpr unsigned MaxRunSeconds = 300;

// The command that runs zarvo with `args`: zarvo itself, or strace running it when `at`
// names a signal to send.
std::vector<std::string> ZarvoCommand(const std::vector<std::string>& args, const SignalAt* at) {
  std::vector<std::string> command;
  if (at != nullptr) {
    std::string call = at->call;
    // -f follows forked children and -o /dev/null discards the trace. -E hands zarvo ASAN_OPTIONS
    // with leak checks off.
    command = {"strace",
               "-f",
               "-qq",
               "-o",
               "/dev/null",
               "-E",
               LeakCheckOff(),
               "-e",
               "trace=" + call,
               "-e",
               "inject=" + call + ":signal=" + std::to_string(at->signal) +
                   ":when=" + std::to_string(at->nth)};
  }
  command.push_back(ZarvoBinary());
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// Replaces the child process by zarvo with `args` (under strace when `at` says), to be ended
// after MaxRunSeconds (a pending alarm outlives the exec).
[[noreturn]] void ExecZarvo(const std::vector<std::string>& args, const SignalAt* at) {
  std::vector<std::string> command = ZarvoCommand(args, at);
  std::vector<char*> argv;
  // argv points into `command`'s strings, which stay alive until execvp replaces the process.
  for (std::string& arg : command)
    argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  // A pending alarm survives the exec, so a run still going after MaxRunSeconds is ended by
  // SIGALRM.
  alarm(MaxRunSeconds);
  execvp(argv[0], argv.data());
  // Reached only when the exec fails; _exit leaves the parent's copied test state untouched.
  _exit(127);
}

// Waits for `pid` and fills in its exit status, run time from `start` and peak memory. A
// report of the sanitizers (a leak, or memory misuse) fails the calling test whatever the
// exit status: a test that expects zarvo to fail would otherwise take it as that failure.
void Reap(pid_t pid, std::chrono::steady_clock::time_point start, RunResult* result) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // CPU time is user plus system time of the child, with the microseconds added in as fractions of
  // a second.
  result->cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result->peakKb = usage.ru_maxrss;
  // A run ended by a signal, for example the alarm, has exitStatus -1.
  result->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (const char* report : {"ERROR: LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
    if (result->err.find(report) != std::string::npos)
      ADD_FAILURE() << "zarvo reported: " << report << "\n" << result->err;
  }
}

}  // namespace

RunResult RunZarvo(const std::vector<std::string>& args) {
  return RunZarvo(args, [](int, const std::string&) {});
}

RunResult RunZarvoAs(unsigned uid, const std::vector<std::string>& args) {
  return RunZarvo(
      args, [](int, const std::string&) {}, uid);
}

namespace {

RunResult RunPiped(const std::vector<std::string>& args,
                   const std::function<void(int pid, const std::string& err)>& watch, unsigned uid,
                   const SignalAt* at) {
  RunResult result;
  int out[2], err[2];
  // When a pipe cannot be made, nothing is run and an empty result comes back.
  if (pipe(out) != 0 || pipe(err) != 0)
    return result;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    // The switch happens only when running as root. Groups go first, then the group id (the same
    // number as `uid`), then the user id, since after setuid the others can no longer be changed.
    if (uid != AsSelf && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    ExecZarvo(args, at);
  }
  // The parent closes its copies of the write ends, or reading would never see end-of-file after
  // zarvo exits.
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0)
      break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, so a closed pipe gets its final read of zero and is dropped from the
      // loop.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
        continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, n);
        // Each time standard error grows, `watch` sees all of it so far; RunZarvoStoppedAt relies
        // on this.
        if (i == 1)
          watch(pid, result.err);
      }
    }
  }
  Reap(pid, start, &result);
  return result;
}

RunResult RunOnTerminal(
    const std::vector<std::string>& args, unsigned short columns,
    const std::function<void(int pid, int terminal, const std::string& out)>& watch,
    const SignalAt* at) {
  RunResult result;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int terminal = -1;
  auto start = std::chrono::steady_clock::now();
  // The child gets a terminal of `columns` by 24 as its standard streams. Everything it shows
  // lands in result.err, and result.out stays empty.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0)
    return result;
  if (pid == 0)
    ExecZarvo(args, at);
  char buffer[65536];
  while (true) {
    ssize_t n = read(terminal, buffer, sizeof(buffer));
    if (n <= 0)
      break;  // EIO once the child and its terminal are gone
    result.err.append(buffer, n);
    // `watch` gets the terminal's descriptor as well as all output so far.
    watch(pid, terminal, result.err);
  }
  close(terminal);
  Reap(pid, start, &result);
  return result;
}

}  // namespace

RunResult RunZarvo(const std::vector<std::string>& args,
                   const std::function<void(int pid, const std::string& err)>& watch,
                   unsigned uid) {
  return RunPiped(args, watch, uid, nullptr);
}

RunResult RunZarvoStoppedAt(const std::string& pause, int signal,
                            const std::vector<std::string>& args, bool* sent,
                            const std::function<void(const std::string& err)>& atPause) {
  *sent = false;
  ::setenv("ZARVO_TEST_PAUSE", pause.c_str(), 1);
  RunResult result = RunZarvo(args, [&](int pid, const std::string& err) {
    // The signal goes out once, at the first "zarvo: stalled in " on standard error, after
    // `atPause` has seen the output.
    if (!*sent && err.find("zarvo: stalled in ") != std::string::npos) {
      if (atPause)
        atPause(err);
      ::kill(pid, signal);
      *sent = true;
    }
  });
  ::unsetenv("ZARVO_TEST_PAUSE");
  return result;
}

RunResult RunZarvoOnTerminal(
    const std::vector<std::string>& args, unsigned short columns,
    const std::function<void(int pid, int terminal, const std::string& out)>& watch) {
  return RunOnTerminal(args, columns, watch, nullptr);
}

bool CanTrace() {
  pid_t pid = fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    // strace can trace only when this run of "true" under it exits with status 0.
    execlp("strace", "strace", "-f", "-o", "/dev/null", "true", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string LeakCheckOff() {
  const char* options = std::getenv("ASAN_OPTIONS");
  // Options already set are kept: "halt_on_error=1" becomes
  // "ASAN_OPTIONS=halt_on_error=1:detect_leaks=0".
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") +
         "detect_leaks=0";
}

RunResult RunZarvoSignalled(const SignalAt& at, const std::vector<std::string>& args) {
  return RunPiped(
      args, [](int, const std::string&) {}, AsSelf, &at);
}

RunResult RunZarvoOnTerminalSignalled(const SignalAt& at, const std::vector<std::string>& args,
                                      unsigned short columns) {
  return RunOnTerminal(
      args, columns, [](int, int, const std::string&) {}, &at);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Splits at each line feed. A last line without one is kept, a final line feed adds no empty
  // line, "a\n\nb" gives "a", "", "b", and an empty text gives none.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one past each match, so overlaps count: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  // Errors are ignored, so a missing folder gives an empty set; only file names are kept.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

std::string ReportsMbox(int messages, size_t bodyBytes, int first) {
  std::string mbox;
  for (int i = first; i < first + messages; ++i) {
    mbox +=
        "From sender@example.org Tue Dec  1 09:15:00 2026\nFrom: sender@example.org\n"
        "To: x@example.org\nSubject: Report " +
        std::to_string(i) + "\n\n";
    // Each body line is 63 letters and a line feed, 64 bytes, with lines added while fewer than
    // bodyBytes bytes are written. A bodyBytes of 100 gives two lines (128 bytes), and 0 gives
    // none.
    for (size_t line = 0; line * 64 < bodyBytes; ++line)
      mbox += std::string(63, static_cast<char>('a' + (i + line) % 26)) + "\n";
    // The empty line that ends each message, so the next envelope line follows an empty line.
    mbox += "\n";
  }
  return mbox;
}

}  // namespace client
