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

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/common/utf.h"
#include "platform/common/windows_case.h"

namespace kernel32 {
namespace {

// Folders whose listings are kept (the least recently used one is dropped for a new one),
// and DOS folders whose resolutions are kept (all are dropped when full).
constexpr size_t ListingLimit = 16;
constexpr size_t ResolutionLimit = 256;

// The key under which a name is matched: every character upper-cased as Windows compares
// file names.
std::string FoldedKey(const std::string& name) {
  const auto* data = reinterpret_cast<const unsigned char*>(name.data());
  std::string key;
  key.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    if (data[pos] < 0x80)  // the common case, spelled out: one byte, folded to one byte
      key.push_back(static_cast<char>(utf::WindowsUpperCase(data[pos++])));
    else
      utf::AppendUtf8(utf::WindowsUpperCase(utf::DecodeUtf8(data, name.size(), &pos)), &key);
  }
  return key;
}

// One name of a listing: where its text is in the listing's `text`, and what it is.
// `ambiguous` when the folder holds several names that fold alike (possible on POSIX only);
// then the exact name, if there, is what a lookup means. `readable` when this process made
// the file or opened it for reading since the listing was read.
struct ListedName {
  size_t offset = 0;
  uint32_t length = 0;
  Entry entry = Entry::kUnknown;
  bool ambiguous = false;
  bool readable = false;
};

// What a folder holds, as of the folder's inode and modification time. `probed` is the coarse
// clock's reading when a probe's stat of the folder last found the listing current and the
// probed name a file this process knows, zero once anything else of this process looked up or
// changed a name in it (a probe that finds nothing ends a run).
//
// A listing of a folder of 100,000 message files is kept for as long as an export or import
// writes or reads there, so it is kept small: every name's text once, one after another, and
// a table from the hash of its folded form to where it is. The table is keyed by hash alone;
// a name found under it is compared folded before it counts.
class FolderListing {
 public:
  ino_t inode = 0;
  timespec changed{};
  timespec probed{};
  uint64_t lastUsed = 0;

  bool Empty() const { return names_.empty(); }

  void Clear() {
    names_.clear();
    text_.clear();
    unused_ = 0;
  }

  std::string Name(const ListedName& listed) const {
    return text_.substr(listed.offset, listed.length);
  }

  // The name listed under the folded `key`, or null.
  ListedName* Find(const std::string& key) {
    auto range = names_.equal_range(Hash(key));
    for (auto it = range.first; it != range.second; ++it) {
      if (FoldedKey(Name(it->second)) == key)
        return &it->second;
    }
    return nullptr;
  }

  // Lists `name`, whose folded form `key` is not listed yet.
  ListedName& Add(const std::string& key, const std::string& name, Entry entry, bool readable) {
    ListedName listed;
    listed.offset = text_.size();
    listed.length = static_cast<uint32_t>(name.size());
    listed.entry = entry;
    listed.readable = readable;
    text_ += name;
    return names_.emplace(Hash(key), listed)->second;
  }

  // Takes out the name listed under the folded `key`, when there is one.
  void Remove(const std::string& key) {
    auto range = names_.equal_range(Hash(key));
    for (auto it = range.first; it != range.second; ++it) {
      if (FoldedKey(Name(it->second)) == key) {
        unused_ += it->second.length;
        names_.erase(it);
        break;
      }
    }
    // The text of names taken out (an exporter's temporary files come and go) is dropped once
    // it is most of the text.
    if (unused_ > (size_t{64} << 10) && unused_ > text_.size() / 2)
      Compact();
  }

 private:
  static uint64_t Hash(const std::string& key) { return std::hash<std::string>()(key); }

  void Compact() {
    std::string text;
    text.reserve(text_.size() - unused_);
    for (auto& [hash, listed] : names_) {
      size_t offset = text.size();
      text.append(text_, listed.offset, listed.length);
      listed.offset = offset;
    }
    text_.swap(text);
    unused_ = 0;
  }

  std::string text_;   // the text of every name listed, one after another
  size_t unused_ = 0;  // bytes of text_ whose names were taken out since
  std::unordered_multimap<uint64_t, ListedName> names_;
};

// Guards everything below.
std::mutex ListingMutex;
uint64_t UseClock = 0;
PathCacheCounts Counts;

std::unordered_map<std::string, FolderListing>& Listings() {
  static auto* listings = new std::unordered_map<std::string, FolderListing>();
  return *listings;
}

// DOS folder text to the POSIX folder it resolved to.
std::unordered_map<std::string, std::string>& Resolutions() {
  static auto* resolutions = new std::unordered_map<std::string, std::string>();
  return *resolutions;
}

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

// Reads the names of `folder` into `listing`; false when the folder cannot be read.
bool ReadListing(const std::string& folder, FolderListing* listing) {
  ++Counts.listingReads;
  listing->Clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return false;
  while (dirent* entry = ::readdir(dir)) {
    std::string key = FoldedKey(entry->d_name);
    if (ListedName* listed = listing->Find(key))
      listed->ambiguous = true;
    else
      listing->Add(key, entry->d_name, EntryOf(::dirfd(dir), *entry), false);
  }
  ::closedir(dir);
  return true;
}

// The listing of `folder`, made room for among the kept ones. REQUIRES: ListingMutex held.
FolderListing& ListingSlot(const std::string& folder) {
  auto it = Listings().find(folder);
  if (it == Listings().end()) {
    if (Listings().size() >= ListingLimit) {
      auto oldest = Listings().begin();
      for (auto other = Listings().begin(); other != Listings().end(); ++other) {
        if (other->second.lastUsed < oldest->second.lastUsed)
          oldest = other;
      }
      Listings().erase(oldest);
    }
    it = Listings().emplace(folder, FolderListing()).first;
  }
  it->second.lastUsed = ++UseClock;
  return it->second;
}

// The current listing of `folder`, read again if the folder changed (or is another folder
// now); null when `folder` is no folder or cannot be read. REQUIRES: ListingMutex held.
FolderListing* CurrentListing(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    Listings().erase(folder);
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
    Listings().erase(folder);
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
  std::string key = FoldedKey(name);
  std::lock_guard<std::mutex> lock(ListingMutex);
  FolderListing* listing = CurrentListing(folder);
  if (listing == nullptr)
    return false;
  Answer(*listing, listing->Find(key), folder, name, found);
  return true;
}

bool LookUpInCachedFolder(const std::string& dosFolder, const std::string& name, Currency currency,
                          PathLookup* found) {
  std::string key = FoldedKey(name);
  std::lock_guard<std::mutex> lock(ListingMutex);
  auto resolved = Resolutions().find(dosFolder);
  if (resolved == Resolutions().end())
    return false;
  const std::string& folder = resolved->second;
  auto kept = Listings().find(folder);
  if (currency == Currency::kThisTick && kept != Listings().end() &&
      SameTime(kept->second.probed, CoarseNow())) {
    const ListedName* listed = kept->second.Find(key);
    if (listed != nullptr && listed->entry == Entry::kFile && listed->readable &&
        !listed->ambiguous) {
      kept->second.lastUsed = ++UseClock;
      Answer(kept->second, listed, folder, name, found);
      return true;
    }
  }
  FolderListing* listing = CurrentListing(folder);
  if (listing == nullptr) {
    Resolutions().erase(resolved);
    return false;
  }
  Answer(*listing, listing->Find(key), folder, name, found);
  if (currency == Currency::kThisTick && found->entry == Entry::kFile && found->readable)
    listing->probed = CoarseNow();  // a run of probes may go on from here
  return true;
}

void RememberFolder(const std::string& dosFolder, const std::string& posixFolder) {
  std::lock_guard<std::mutex> lock(ListingMutex);
  if (Resolutions().size() >= ResolutionLimit)
    Resolutions().clear();
  Resolutions()[dosFolder] = posixFolder;
}

void ForgetFolderOf(const std::string& posixPath) {
  std::string folder = FolderOf(posixPath);
  std::lock_guard<std::mutex> lock(ListingMutex);
  Listings().erase(folder);
  for (auto it = Resolutions().begin(); it != Resolutions().end();) {
    it = it->second == folder ? Resolutions().erase(it) : std::next(it);
  }
}

void NoteFolderChange(const std::string& posixPath, bool created) {
  std::string folder = FolderOf(posixPath);
  size_t slash = posixPath.rfind('/');
  std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
  std::lock_guard<std::mutex> lock(ListingMutex);
  auto it = Listings().find(folder);
  if (it == Listings().end())
    return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_ino != it->second.inode) {
    Listings().erase(it);  // gone, or another folder now
    return;
  }
  std::string key = FoldedKey(name);
  FolderListing& listing = it->second;
  ListedName* listed = listing.Find(key);
  if (created && listed == nullptr) {
    listing.Add(key, name, Entry::kFile, true);
  } else if (created) {  // replaced, or made beside a name that folds alike
    listed->ambiguous |= listing.Name(*listed) != name;
    listed->entry = Entry::kFile;
    listed->readable = true;
  } else if (listed != nullptr && listed->ambiguous) {
    Listings().erase(it);  // which of the names that fold alike remain is not known here
    return;
  } else if (listed != nullptr) {
    listing.Remove(key);
  }
  it->second.changed = info.st_mtim;
  it->second.probed = timespec{};
}

void NoteOpenedForReading(const std::string& posixPath) {
  std::string folder = FolderOf(posixPath);
  std::string key = FoldedKey(posixPath.substr(posixPath.rfind('/') + 1));
  std::lock_guard<std::mutex> lock(ListingMutex);
  auto it = Listings().find(folder);
  if (it == Listings().end())
    return;
  ListedName* listed = it->second.Find(key);
  if (listed != nullptr && !listed->ambiguous)
    listed->readable = true;
}

PathCacheCounts PathCacheCountsNow() {
  std::lock_guard<std::mutex> lock(ListingMutex);
  return Counts;
}

void CountFolderResolution() {
  std::lock_guard<std::mutex> lock(ListingMutex);
  ++Counts.folderResolutions;
}

}  // namespace kernel32
