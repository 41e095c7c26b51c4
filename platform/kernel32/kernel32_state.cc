// Definitions of the stand-in kernel32's module state declared in kernel32_state.h, each with
// its initial value, and its reset for tests.
#include "platform/kernel32/kernel32_state.h"

namespace kernel32 {

PathCacheState& PathCache() {
  static PathCacheState* state = new PathCacheState();
  return *state;
}

UnfinishedSlot UnfinishedFiles[UnfinishedSlots];

unsigned TemporaryNameNumber = 0;

void ResetModuleState() {
  {
    PathCacheState& cache = PathCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.useClock = 0;
    cache.counts = PathCacheCounts();
    cache.listings.clear();
    cache.resolutions.clear();
  }
  for (UnfinishedSlot& slot : UnfinishedFiles)
    slot.state.store(kSlotFree);
  TemporaryNameNumber = 0;
}

}  // namespace kernel32
