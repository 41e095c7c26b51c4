// Waiting for a database that another program holds locked. SQLite calls the busy handler
// each time it finds the file locked; the handler sleeps a little and asks again until the
// time allowed has passed. The first wait of a process is announced, so that a run held up by
// another program says so at once instead of waiting in silence; once a wait has run out the
// process gives up at once on every later lock, so that its total wait stays bounded.
#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/nnotes_state.h"

namespace nnotes {
void SetLockWait(int seconds) {
  std::lock_guard<std::mutex> lock(State().lockWaitMutex);
  State().lockWaitSeconds = std::max(seconds, 0);
}

void SetLockWaitListener(std::function<void(const std::string& path, int seconds)> onWait) {
  std::lock_guard<std::mutex> lock(State().lockWaitMutex);
  State().onLockWait = std::move(onWait);
}

int LockWaitSeconds() {
  std::lock_guard<std::mutex> lock(State().lockWaitMutex);
  return State().lockWaitSeconds;
}

bool LockWaitRanOut() {
  std::lock_guard<std::mutex> lock(State().lockWaitMutex);
  return State().lockWaitRanOut;
}

void LockWaiter::Attach(sqlite3* connection) {
  sqlite3_busy_handler(connection, &LockWaiter::OnBusy, this);
}

int LockWaiter::OnBusy(void* self, int count) {
  auto* waiter = static_cast<LockWaiter*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0)
    waiter->start_ = now;
  std::function<void(const std::string&, int)> announce;
  int seconds = 0;
  {
    NnotesState& state = State();
    std::lock_guard<std::mutex> lock(state.lockWaitMutex);
    seconds = state.lockWaitSeconds;
    if (state.lockWaitRanOut || now - waiter->start_ >= std::chrono::seconds(seconds)) {
      state.lockWaitRanOut = true;
      return 0;
    }
    if (!state.lockWaitAnnounced) {
      state.lockWaitAnnounced = true;
      announce = state.onLockWait;
    }
  }
  if (announce)
    announce(waiter->path_, seconds);
  // Short sleeps at first (a lock held for a moment), then a tenth of a second at a time.
  static const int Delays[] = {1, 2, 5, 10, 20, 50, 100};
  constexpr int Steps = sizeof(Delays) / sizeof(Delays[0]);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      waiter->start_ + std::chrono::seconds(seconds) - now);
  int delay = std::min<int>(Delays[std::min(count, Steps - 1)],
                            static_cast<int>(std::max<long long>(left.count(), 1)));
  sqlite3_sleep(delay);
  return 1;
}

}  // namespace nnotes
