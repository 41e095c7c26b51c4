// The handle table: a map from handle values to typed objects, guarded by one mutex (both in
// nnotes_state.h).
#include "platform/nnotes/handles.h"

#include <mutex>

#include "platform/nnotes/nnotes_state.h"

namespace nnotes {

DHANDLE AddHandle(HandleKind kind, std::shared_ptr<void> object) {
  NnotesState& state = State();
  std::lock_guard<std::mutex> lock(state.handlesMutex);
  if (state.nextHandle == 0)
    return 0;  // wrapped: every value has been handed out
  DHANDLE handle = state.nextHandle;
  state.nextHandle += 0x10;  // handles of one process stay far apart
  state.handles.emplace(handle, HandleEntry{kind, std::move(object)});
  return handle;
}

std::shared_ptr<void> LookupHandle(HandleKind kind, DHANDLE handle) {
  NnotesState& state = State();
  std::lock_guard<std::mutex> lock(state.handlesMutex);
  auto it = state.handles.find(handle);
  if (it == state.handles.end() || it->second.kind != kind)
    return nullptr;
  return it->second.object;
}

bool RemoveHandle(HandleKind kind, DHANDLE handle) {
  std::shared_ptr<void> released;  // destroyed outside the lock
  NnotesState& state = State();
  std::lock_guard<std::mutex> lock(state.handlesMutex);
  auto it = state.handles.find(handle);
  if (it == state.handles.end() || it->second.kind != kind)
    return false;
  released = std::move(it->second.object);
  state.handles.erase(it);
  return true;
}

DHANDLE NextHandle() {
  NnotesState& state = State();
  std::lock_guard<std::mutex> lock(state.handlesMutex);
  return state.nextHandle;
}

size_t LiveHandles(HandleKind kind) {
  NnotesState& state = State();
  std::lock_guard<std::mutex> lock(state.handlesMutex);
  size_t live = 0;
  for (const auto& entry : state.handles) {
    if (entry.second.kind == kind)
      ++live;
  }
  return live;
}

}  // namespace nnotes
