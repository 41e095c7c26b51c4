// The Notes log of the stand-in: NotesLogText stamps each line with the local time, keeps the
// most recent lines in memory and hands each to the host's listener as it is written. The
// text is taken literally: a per-cent sign in a line is not a format directive.
#include <ctime>
#include <mutex>

#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace {

std::string LocalTimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

void SetLogListener(std::function<void(const LogEntry&)> listener) {
  std::lock_guard<std::mutex> lock(State().logMutex);
  State().logListener = std::move(listener);
}

std::vector<LogEntry> RecentLogEntries() {
  std::lock_guard<std::mutex> lock(State().logMutex);
  return std::vector<LogEntry>(State().recentLog.begin(), State().recentLog.end());
}

size_t LostLogLines() {
  std::lock_guard<std::mutex> lock(State().logMutex);
  return State().lostLogLines;
}

void ClearRecentLog() {
  std::lock_guard<std::mutex> lock(State().logMutex);
  State().recentLog.clear();
}

}  // namespace nnotes

extern "C" void ZCDECL NotesLogText(const char* text, STATUS /*additional*/, ...) {
  if (fault::Check("NotesLogText", nullptr)) {
    std::lock_guard<std::mutex> lock(nnotes::State().logMutex);
    ++nnotes::State().lostLogLines;
    return;
  }
  nnotes::LogEntry entry{nnotes::LocalTimeText(), text != nullptr ? text : ""};
  std::function<void(const nnotes::LogEntry&)> listener;
  {
    nnotes::NnotesState& state = nnotes::State();
    std::lock_guard<std::mutex> lock(state.logMutex);
    state.recentLog.push_back(entry);
    if (state.recentLog.size() > nnotes::LogMemoryLines)
      state.recentLog.pop_front();
    listener = state.logListener;
  }
  // Outside the lock: the listener may write the log elsewhere or print it.
  if (listener)
    listener(entry);
}
