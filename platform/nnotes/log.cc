// The Notes log of the stand-in: NotesLogText stamps each line with the local time, keeps the
// most recent lines in memory and hands each to the host's listener as it is written. The
// text is taken literally: a per-cent sign in a line is not a format directive.
#include <ctime>
#include <deque>
#include <mutex>

#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace {

struct Log {
  std::mutex mutex;
  size_t lost = 0;  // lines not written
  std::deque<LogEntry> recent;
  std::function<void(const LogEntry&)> listener;
};

Log& TheLog() {
  static Log* log = new Log();
  return *log;
}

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
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  TheLog().listener = std::move(listener);
}

std::vector<LogEntry> RecentLogEntries() {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  return std::vector<LogEntry>(TheLog().recent.begin(), TheLog().recent.end());
}

size_t LostLogLines() {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  return TheLog().lost;
}

void ClearRecentLog() {
  std::lock_guard<std::mutex> lock(TheLog().mutex);
  TheLog().recent.clear();
}

}  // namespace nnotes

extern "C" void ZCDECL NotesLogText(const char* text, STATUS /*additional*/, ...) {
  if (fault::Check("NotesLogText", nullptr)) {
    std::lock_guard<std::mutex> lock(nnotes::TheLog().mutex);
    ++nnotes::TheLog().lost;
    return;
  }
  nnotes::LogEntry entry{nnotes::LocalTimeText(), text != nullptr ? text : ""};
  std::function<void(const nnotes::LogEntry&)> listener;
  {
    nnotes::Log& log = nnotes::TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.recent.push_back(entry);
    if (log.recent.size() > nnotes::LogMemoryLines)
      log.recent.pop_front();
    listener = log.listener;
  }
  // Outside the lock: the listener may write the log elsewhere or print it.
  if (listener)
    listener(entry);
}
