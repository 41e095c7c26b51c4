// The list of unfinished files: a fixed table of path buffers, each published by an atomic
// state once its path is written, so that a signal handler that interrupts a change reads
// only whole paths and never allocates.
#include "platform/kernel32/unfinished_files.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kernel32 {
namespace {

constexpr int Slots = 16;
constexpr size_t PathBytes = 4096;

enum SlotState : int { Free = 0, Writing = 1, Listed = 2 };

struct Slot {
  std::atomic<int> state{Free};
  char path[PathBytes];
};

Slot Table[Slots];

static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");

}  // namespace

void NoteUnfinishedFile(const std::string& path) {
  if (path.empty() || path.size() >= PathBytes)
    return;
  for (Slot& slot : Table) {
    int expected = Free;
    if (slot.state.compare_exchange_strong(expected, Writing)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(Listed);
      return;
    }
  }
}

void NoteFinishedFile(const std::string& path) {
  for (Slot& slot : Table) {
    if (slot.state.load() == Listed && path == slot.path) {
      int expected = Listed;
      slot.state.compare_exchange_strong(expected, Free);
    }
  }
}

bool IsUnfinishedFile(const std::string& path) {
  for (Slot& slot : Table) {
    if (slot.state.load() == Listed && path == slot.path)
      return true;
  }
  return false;
}

void RemoveUnfinishedFiles() {
  for (Slot& slot : Table) {
    if (slot.state.load() == Listed)
      ::unlink(slot.path);
  }
}

}  // namespace kernel32
