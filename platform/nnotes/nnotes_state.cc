// The stand-in Notes library's module state and its reset.
#include "platform/nnotes/nnotes_state.h"

namespace nnotes {

NnotesState& State() {
  // The state is made once and never deleted, so it is still there for calls made from other
  // modules' static destructors; C++ makes the first initialization of a function-local static
  // thread-safe.
  static NnotesState* state = new NnotesState();
  return *state;
}

void ResetModuleState() {
  NnotesState& state = State();
  // A default-built NnotesState carries the header's initial values, so the reset follows them.
  const NnotesState initial;
  {
    std::lock_guard<std::mutex> lock(state.hostMutex);
    state.messageProc = initial.messageProc;
    state.hostStrings.clear();
  }
  {
    std::lock_guard<std::mutex> lock(state.logMutex);
    state.lostLogLines = initial.lostLogLines;
    state.recentLog.clear();
    state.logListener = nullptr;
  }
  // Set without a lock, as the host sets these only between calls.
  state.scanGate = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.lockWaitMutex);
    state.lockWaitSeconds = initial.lockWaitSeconds;
    state.onLockWait = nullptr;
    state.lockWaitAnnounced = initial.lockWaitAnnounced;
    state.lockWaitRanOut = initial.lockWaitRanOut;
  }
  state.newNoteListener = nullptr;
}

}  // namespace nnotes
