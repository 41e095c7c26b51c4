// The handle table: a map from handle values to typed objects, guarded by one mutex.
#include "platform/nnotes/handles.h"

#include <mutex>
#include <unordered_map>

namespace nnotes {
namespace {

struct Entry {
  HandleKind kind;
  std::shared_ptr<void> object;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<DHANDLE, Entry> entries;
  DHANDLE next = 0x00010000;  // low values look like statuses and IDs; keep clear of them
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();
  return *table;
}

}  // namespace

DHANDLE AddHandle(HandleKind kind, std::shared_ptr<void> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.next == 0)
    return 0;  // wrapped: every value has been handed out
  DHANDLE handle = table.next;
  table.next += 0x10;  // handles of one process stay far apart
  table.entries.emplace(handle, Entry{kind, std::move(object)});
  return handle;
}

std::shared_ptr<void> LookupHandle(HandleKind kind, DHANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(handle);
  if (it == table.entries.end() || it->second.kind != kind)
    return nullptr;
  return it->second.object;
}

bool RemoveHandle(HandleKind kind, DHANDLE handle) {
  std::shared_ptr<void> released;  // destroyed outside the lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(handle);
  if (it == table.entries.end() || it->second.kind != kind)
    return false;
  released = std::move(it->second.object);
  table.entries.erase(it);
  return true;
}

DHANDLE NextHandle() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.next;
}

size_t LiveHandles(HandleKind kind) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  size_t live = 0;
  for (const auto& entry : table.entries) {
    if (entry.second.kind == kind)
      ++live;
  }
  return live;
}

}  // namespace nnotes
