// The list of unfinished files: a fixed table of path buffers, each published by an atomic
// state once its path is written, so that a signal handler that interrupts a change reads
// only whole paths and never allocates. The table is in kernel32_state.h.
#include "platform/kernel32/unfinished_files.h"

#include <unistd.h>

#include <cstring>

#include "platform/kernel32/kernel32_state.h"

namespace kernel32 {

void NoteUnfinishedFile(const std::string& path) {
  if (path.empty() || path.size() >= UnfinishedPathBytes)
    return;
  for (UnfinishedSlot& slot : UnfinishedFiles) {
    int expected = kSlotFree;
    if (slot.state.compare_exchange_strong(expected, kSlotWriting)) {
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(kSlotListed);
      return;
    }
  }
}

void NoteFinishedFile(const std::string& path) {
  for (UnfinishedSlot& slot : UnfinishedFiles) {
    if (slot.state.load() == kSlotListed && path == slot.path) {
      int expected = kSlotListed;
      slot.state.compare_exchange_strong(expected, kSlotFree);
    }
  }
}

bool IsUnfinishedFile(const std::string& path) {
  for (UnfinishedSlot& slot : UnfinishedFiles) {
    if (slot.state.load() == kSlotListed && path == slot.path)
      return true;
  }
  return false;
}

void RemoveUnfinishedFiles() {
  for (UnfinishedSlot& slot : UnfinishedFiles) {
    if (slot.state.load() == kSlotListed)
      ::unlink(slot.path);
  }
}

}  // namespace kernel32
