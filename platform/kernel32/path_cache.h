// What the stand-in kernel32 remembers of the file system to map DOS paths quickly: the
// listing of each recently used folder (by folded name: the real name and what it is) and the
// POSIX folder each recently used DOS folder resolved to. Probing for a free name in a folder
// of thousands of files then costs one stat of the folder, not a lookup of every component and
// a read of the folder. Both caches sit behind one mutex and hold a bounded number of folders.
#ifndef ZARVO_PLATFORM_KERNEL32_PATH_CACHE_H_
#define ZARVO_PLATFORM_KERNEL32_PATH_CACHE_H_

#include <string>

#include "platform/kernel32/paths.h"

namespace kernel32 {

// Looks `name` up in the listing of the POSIX folder `folder`, read again when the folder's
// modification time differs from the listing's: one stat of the folder when it did not
// change. On success found->posix is the folder joined with the name as listed (matched
// case-insensitively; as given when not listed) and found->entry says what is there. False
// (found untouched) when `folder` is not a folder that can be listed.
bool LookUpInFolder(const std::string& folder, const std::string& name, PathLookup* found);

// LookUpInFolder in the POSIX folder that `dosFolder` (the text of a DOS path before its last
// name) resolved to last time, as current as `currency` asks. False when that resolution is
// not remembered, or when that folder is gone or cannot be listed (then the resolution is
// dropped).
bool LookUpInCachedFolder(const std::string& dosFolder, const std::string& name, Currency currency,
                          PathLookup* found);

// Remembers the resolution of `dosFolder`, which was just found to be a folder.
void RememberFolder(const std::string& dosFolder, const std::string& posixFolder);

// Counts of the slow steps since the process started, for tests: listings read from the
// file system and DOS folders resolved component by component.
struct PathCacheCounts {
  long listingReads = 0;
  long folderResolutions = 0;
};
PathCacheCounts PathCacheCountsNow();
void CountFolderResolution();

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_PATH_CACHE_H_
