// The folder listings and DOS folder resolutions that the stand-in kernel32 keeps (see
// path_cache.h).
//
// A listing is current while its folder is the same inode with the modification time it was
// read at, or that this process's last change of the folder (NoteFolderChange) left. That
// check has two blind spots, both accepted: a change another process makes in the same tick
// of the file system's clock as the listing's last read or update leaves the time as it was,
// and NoteFolderChange takes the folder's new time as the listing's, so a change another
// process made just before ours is not seen until the folder changes again. A name missed so
// is reported free; the exporter's probe-then-create has that race on Windows too, and its
// create cannot replace a file (StgCreateDocfile without STGM_CREATE takes the name with
// O_EXCL and fails with STG_E_FILEALREADYEXISTS when it is there).
#include "platform/kernel32/path_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <mutex>
#include <string>

#include "platform/kernel32/folder_listing.h"
#include "platform/kernel32/kernel32_state.h"

namespace kernel32 {
namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The coarse monotonic clock, which the kernel advances once a tick (a few milliseconds) and
// which is read without a system call.
timespec CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now;
}

std::string FolderOf(const std::string& posixPath) {
  size_t slash = posixPath.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : posixPath.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder + (folder == "/" ? "" : "/") + name;
}

// What a directory entry is. A symbolic link, which may point anywhere and change without its
// folder changing, is kUnknown.
Entry EntryOf(int folderFd, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat info {};
    if (::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
      return Entry::kUnknown;
    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
  }
  return type == DT_DIR ? Entry::kFolder : type == DT_LNK ? Entry::kUnknown : Entry::kFile;
}

// Reads the names of `folder` into `listing`; false when the folder cannot be read, or not
// listed whole (a name or text longer than a listing keeps).
bool ReadListing(const std::string& folder, FolderListing* listing) {
  PathCacheState& cache = PathCache();
  ++cache.counts.listingReads;
  listing->Clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  bool whole = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string key = FoldedKey(entry->d_name);
    if (ListedName* listed = listing->Find(key))
      listed->ambiguous = true;
    else
      whole = listing->Add(key, entry->d_name, EntryOf(::dirfd(dir), *entry), false) && whole;
  }
  ::closedir(dir);
  return whole;
}

// The listing of `folder`, made room for among the kept ones. REQUIRES: the path cache's
// mutex held.
FolderListing& ListingSlot(const std::string& folder) {
  PathCacheState& cache = PathCache();
  auto it = cache.listings.find(folder);
  if (it == cache.listings.end()) {
    if (cache.listings.size() >= ListingLimit) {
      auto oldest = cache.listings.begin();
      for (auto other = cache.listings.begin(); other != cache.listings.end(); ++other) {
        if (other->second.lastUsed < oldest->second.lastUsed)
          oldest = other;
      }
      cache.listings.erase(oldest);
    }
    it = cache.listings.emplace(folder, FolderListing()).first;
  }
  it->second.lastUsed = ++cache.useClock;
  return it->second;
}

// The current listing of `folder`, read again if the folder changed (or is another folder
// now); null when `folder` is no folder or cannot be read. REQUIRES: the path cache's
// mutex held.
FolderListing* CurrentListing(const std::string& folder) {
  PathCacheState& cache = PathCache();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    cache.listings.erase(folder);
    return nullptr;
  }
  FolderListing& listing = ListingSlot(folder);
  listing.probed = timespec{};
  if (listing.inode == info.st_ino && SameTime(listing.changed, info.st_mtim) && !listing.Empty()) {
    return &listing;
  }
  listing.inode = info.st_ino;
  listing.changed = info.st_mtim;
  if (!ReadListing(folder, &listing)) {
    cache.listings.erase(folder);
    return nullptr;
  }
  return &listing;
}

// Fills `found` for `name` in `folder`, of which `listing` holds `listed` (null: nothing
// under that folded name).
void Answer(const FolderListing& listing, const ListedName* listed, const std::string& folder,
            const std::string& name, PathLookup* found) {
  if (listed == nullptr) {
    found->posix = Join(folder, name);
    found->entry = Entry::kMissing;
    return;
  }
  found->posix = Join(folder, listing.Name(*listed));
  found->entry = listed->entry;
  found->readable = listed->readable;
  if (listed->ambiguous) {
    struct stat info {};
    std::string exact = Join(folder, name);
    if (::lstat(exact.c_str(), &info) == 0)
      found->posix = exact;
    found->entry = Entry::kUnknown;
    found->readable = false;
  }
}

}  // namespace

bool LookUpInFolder(const std::string& folder, const std::string& name, PathLookup* found) {
  PathCacheState& cache = PathCache();
  std::string key = FoldedKey(name);
  std::lock_guard<std::mutex> lock(cache.mutex);
  FolderListing* listing = CurrentListing(folder);
  if (listing == nullptr)
    return false;
  Answer(*listing, listing->Find(key), folder, name, found);
  return true;
}

bool LookUpInCachedFolder(const std::string& dosFolder, const std::string& name, Currency currency,
                          PathLookup* found) {
  PathCacheState& cache = PathCache();
  std::string key = FoldedKey(name);
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto resolved = cache.resolutions.find(dosFolder);
  if (resolved == cache.resolutions.end())
    return false;
  const std::string& folder = resolved->second;
  auto kept = cache.listings.find(folder);
  if (currency == Currency::kThisTick && kept != cache.listings.end() &&
      SameTime(kept->second.probed, CoarseNow())) {
    const ListedName* listed = kept->second.Find(key);
    if (listed != nullptr && listed->entry == Entry::kFile && listed->readable &&
        !listed->ambiguous) {
      kept->second.lastUsed = ++cache.useClock;
      Answer(kept->second, listed, folder, name, found);
      return true;
    }
  }
  FolderListing* listing = CurrentListing(folder);
  if (listing == nullptr) {
    cache.resolutions.erase(resolved);
    return false;
  }
  Answer(*listing, listing->Find(key), folder, name, found);
  if (currency == Currency::kThisTick && found->entry == Entry::kFile && found->readable)
    listing->probed = CoarseNow();  // a run of probes may go on from here
  return true;
}

void RememberFolder(const std::string& dosFolder, const std::string& posixFolder) {
  PathCacheState& cache = PathCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.resolutions.size() >= ResolutionLimit)
    cache.resolutions.clear();
  cache.resolutions[dosFolder] = posixFolder;
}

void ForgetFolderOf(const std::string& posixPath) {
  PathCacheState& cache = PathCache();
  std::string folder = FolderOf(posixPath);
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.listings.erase(folder);
  for (auto it = cache.resolutions.begin(); it != cache.resolutions.end();) {
    it = it->second == folder ? cache.resolutions.erase(it) : std::next(it);
  }
}

void NoteFolderChange(const std::string& posixPath, bool created) {
  PathCacheState& cache = PathCache();
  std::string folder = FolderOf(posixPath);
  size_t slash = posixPath.rfind('/');
  std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.listings.find(folder);
  if (it == cache.listings.end())
    return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_ino != it->second.inode) {
    cache.listings.erase(it);  // gone, or another folder now
    return;
  }
  std::string key = FoldedKey(name);
  FolderListing& listing = it->second;
  ListedName* listed = listing.Find(key);
  if (created && listed == nullptr) {
    if (!listing.Add(key, name, Entry::kFile, true)) {
      cache.listings.erase(it);  // read again, or not kept, at the next lookup
      return;
    }
  } else if (created) {  // replaced, or made beside a name that folds alike
    listed->ambiguous |= listing.Name(*listed) != name;
    listed->entry = Entry::kFile;
    listed->readable = true;
  } else if (listed != nullptr && listed->ambiguous) {
    cache.listings.erase(it);  // which of the names that fold alike remain is not known here
    return;
  } else if (listed != nullptr) {
    listing.Remove(key);
  }
  it->second.changed = info.st_mtim;
  it->second.probed = timespec{};
}

void NoteOpenedForReading(const std::string& posixPath) {
  PathCacheState& cache = PathCache();
  std::string folder = FolderOf(posixPath);
  std::string key = FoldedKey(posixPath.substr(posixPath.rfind('/') + 1));
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.listings.find(folder);
  if (it == cache.listings.end())
    return;
  ListedName* listed = it->second.Find(key);
  if (listed != nullptr && !listed->ambiguous)
    listed->readable = true;
}

PathCacheCounts PathCacheCountsNow() {
  PathCacheState& cache = PathCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.counts;
}

void CountFolderResolution() {
  PathCacheState& cache = PathCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  ++cache.counts.folderResolutions;
}

}  // namespace kernel32
