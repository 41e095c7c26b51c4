// The module state of the stand-in kernel32, in one place: what the path cache remembers of
// the file system (see path_cache.h), the list of unfinished files (see unfinished_files.h),
// and the counter behind GetTempFileNameA's names. The path cache is guarded by its mutex; the
// list of unfinished files is published slot by slot through atomics, as a signal handler
// reads it; the counter is unguarded, as GetTempFileNameA is on Windows.
#ifndef ZARVO_PLATFORM_KERNEL32_KERNEL32_STATE_H_
#define ZARVO_PLATFORM_KERNEL32_KERNEL32_STATE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel32/folder_listing.h"
#include "platform/kernel32/path_cache.h"

namespace kernel32 {

// Folders whose listings are kept (the least recently used one is dropped for a new one),
// and DOS folders whose resolutions are kept (all are dropped when full).
constexpr size_t ListingLimit = 16;
constexpr size_t ResolutionLimit = 256;

struct PathCacheState {
  std::mutex mutex;       // guards everything below
  uint64_t useClock = 0;  // counts uses of listings, for dropping the least recently used
  PathCacheCounts counts;
  std::unordered_map<std::string, FolderListing> listings;   // by POSIX folder
  std::unordered_map<std::string, std::string> resolutions;  // DOS folder text to POSIX folder
};

// The process's path cache. Made on first use and never destroyed, so that a file written
// while the process exits still finds it.
PathCacheState& PathCache();

// One entry of the list of unfinished files: its path, readable while its state is kSlotListed.
constexpr int UnfinishedSlots = 16;
constexpr size_t UnfinishedPathBytes = 4096;
enum UnfinishedSlotState : int { kSlotFree = 0, kSlotWriting = 1, kSlotListed = 2 };
struct UnfinishedSlot {
  std::atomic<int> state{kSlotFree};
  char path[UnfinishedPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");
extern UnfinishedSlot UnfinishedFiles[UnfinishedSlots];

// The number GetTempFileNameA tries next for a name made without a number of the caller's; 0
// until its first such call, which starts it at the process's ID (taken then, so that a forked
// child starts at its own), so that two processes probe different names first.
extern unsigned TemporaryNameNumber;

// For tests: the path cache empty and its counts zero, the list of unfinished files empty
// (their files are left where they are), and GetTempFileNameA's numbers as at the start.
// REQUIRES: no other thread uses the file functions.
void ResetModuleState();

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_KERNEL32_STATE_H_
