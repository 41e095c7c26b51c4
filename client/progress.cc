// The progress bar. A resize (SIGWINCH) only raises a flag; the next redraw reads the new
// width and clears the line, so the bar never wraps into one line per update. The bar's state
// is the client's (ProgressState in client_state.h).
#include "client/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "client/client_state.h"
#include "client/visible_text.h"

namespace client {
namespace {

// How often the byte bar is redrawn at most: its steps are many and small.
constexpr std::chrono::milliseconds ByteRedraw{100};

// The bar was begun, and the state made, before this was installed: State() only reads.
void OnResize(int) {
  State().progress.resized = 1;
}

void ClearBar() {
  if (State().progress.active)
    std::fprintf(stderr, "\r\033[K");
}

void DrawBar() {
  ProgressState& bar = State().progress;
  if (!bar.active)
    return;
  if (bar.resized) {
    bar.resized = 0;
    bar.columns = TerminalColumns();
    ClearBar();
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
  std::string line = bar.bytes
                         ? ByteProgressLine(bar.done, bar.total, bar.stored, seconds, bar.columns)
                         : ProgressLine(bar.done, bar.total, seconds, bar.columns);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  bar.drawn = std::chrono::steady_clock::now();
}

// `text` behind a bar filled `done` of `total`, fitted to `columns` as ProgressLine says.
std::string FittedLine(std::string line, size_t done, size_t total, int columns) {
  constexpr int WidestBar = 30;
  constexpr int NarrowestBar = 10;
  int room = columns - 1;
  int bar = std::min(WidestBar, room - static_cast<int>(line.size()) - 3);  // "[", "] "
  if (bar >= NarrowestBar) {
    int filled = static_cast<int>(bar * std::min(done, total) / std::max<size_t>(total, 1));
    line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + line;
  }
  if (room < 0)
    room = 0;
  if (line.size() > static_cast<size_t>(room))
    line.resize(room);
  return line;
}

void StartBar(size_t total, bool bytes) {
  ProgressState& bar = State().progress;
  bar.active = total > 0 && ::isatty(2);
  bar.total = total;
  bar.done = 0;
  bar.bytes = bytes;
  bar.stored = 0;
  bar.start = std::chrono::steady_clock::now();
  if (bar.active) {
    bar.columns = TerminalColumns();
    struct sigaction action {};
    action.sa_handler = &OnResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
  }
  DrawBar();
}

}  // namespace

int TerminalColumns() {
  winsize size{};
  if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  const char* columns = std::getenv("COLUMNS");
  int value = columns != nullptr ? std::atoi(columns) : 0;
  return value > 0 ? value : 80;
}

std::string ProgressLine(size_t done, size_t total, double seconds, int columns) {
  double rate = seconds > 0 ? done / seconds : 0;
  double left = rate > 0 && total > done ? (total - done) / rate : 0;
  char text[128];
  std::snprintf(text, sizeof(text), "%zu of %zu  %.0f/s  %d:%02d left", done, total, rate,
                static_cast<int>(left) / 60, static_cast<int>(left) % 60);
  return FittedLine(text, done, total, columns);
}

std::string ByteProgressLine(size_t bytes, size_t totalBytes, size_t stored, double seconds,
                             int columns) {
  double rate = seconds > 0 ? stored / seconds : 0;
  double byteRate = seconds > 0 ? bytes / seconds : 0;
  double left = byteRate > 0 && totalBytes > bytes ? (totalBytes - bytes) / byteRate : 0;
  // The unit the total is best read in; what was read is shown in the same one.
  const char* unit = "KB";
  double scale = 1024.0;
  if (totalBytes >= (size_t{1} << 30)) {
    unit = "GB";
    scale = 1024.0 * 1024 * 1024;
  } else if (totalBytes >= (size_t{1} << 20)) {
    unit = "MB";
    scale = 1024.0 * 1024;
  }
  char text[160];
  std::snprintf(text, sizeof(text), "%zu stored  %.1f of %.1f %s  %.0f/s  %d:%02d left", stored,
                bytes / scale, totalBytes / scale, unit, rate, static_cast<int>(left) / 60,
                static_cast<int>(left) % 60);
  return FittedLine(text, bytes, totalBytes, columns);
}

void BeginProgress(size_t total) {
  StartBar(total, false);
}

void StepProgress() {
  SetProgress(State().progress.done + 1);
}

void SetProgress(size_t done) {
  ProgressState& bar = State().progress;
  bar.done = std::min(done, bar.total);
  DrawBar();
}

void BeginByteProgress(size_t totalBytes) {
  StartBar(totalBytes, true);
}

void SetByteProgress(size_t bytes, size_t stored) {
  ProgressState& bar = State().progress;
  bar.stored = stored;
  bar.done = std::min(bytes, bar.total);
  if (bar.done == bar.total || std::chrono::steady_clock::now() - bar.drawn >= ByteRedraw) {
    DrawBar();
  }
}

size_t ProgressDone() {
  return State().progress.done;
}

void EndProgress() {
  ClearBar();
  State().progress.active = false;
  std::fflush(stderr);
}

void PrintAboveProgress(const std::string& line) {
  ClearBar();
  std::fprintf(stderr, "%s\n", Visible(line).c_str());
  DrawBar();
  std::fflush(stderr);
}

void PrintOutputAboveProgress(const std::string& line) {
  ProgressState& bar = State().progress;
  bool above = bar.active && ::isatty(STDOUT_FILENO);
  if (above) {
    ClearBar();
    std::fflush(stderr);
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  if (above)
    DrawBar();
}

}  // namespace client
