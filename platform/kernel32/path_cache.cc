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
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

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

// What a listing keeps of one name, in its blocks of text just before the name's bytes.
// `ambiguous` when the folder holds several names that fold alike (possible on POSIX only);
// then the exact name, if there, is what a lookup means. `readable` when this process made
// the file or opened it for reading since the listing was read.
struct ListedName {
  uint8_t length = 0;  // of the name: at most NAME_MAX (255) bytes
  Entry entry = Entry::kUnknown;
  bool ambiguous = false;
  bool readable = false;
};

static_assert(sizeof(ListedName) == 4 && alignof(ListedName) == 1,
              "a name's ListedName stands among the bytes of the listing's text");

// What a folder holds, as of the folder's inode and modification time. `probed` is the coarse
// clock's reading when a probe's stat of the folder last found the listing current and the
// probed name a file this process knows, zero once anything else of this process looked up or
// changed a name in it (a probe that finds nothing ends a run).
//
// A listing of a folder of 100,000 message files is kept for as long as an export or import
// writes or reads there, so it is kept small, and grows without copies of itself: each name
// is its ListedName and its bytes, one after another in blocks of 64 KiB, and an
// open-addressing table of 8-byte slots (where the name is, and 32 bits of the hash of its
// folded form) finds it. A name found under its hash is compared folded before it counts.
class FolderListing {
 public:
  ino_t inode = 0;
  timespec changed{};
  timespec probed{};
  uint64_t lastUsed = 0;

  bool Empty() const { return used_ == 0; }

  void Clear() {
    std::vector<Slot>().swap(slots_);
    std::vector<std::unique_ptr<char[]>>().swap(blocks_);
    tail_ = BlockBytes;
    used_ = removed_ = 0;
    unused_ = live_ = 0;
  }

  static std::string Name(const ListedName& listed) {
    return std::string(reinterpret_cast<const char*>(&listed) + sizeof(ListedName), listed.length);
  }

  // The name listed under the folded `key`, or null.
  ListedName* Find(const std::string& key) {
    size_t i = FindSlot(key, Hash(key));
    return i == NotFound ? nullptr : At(slots_[i].offset);
  }

  // Lists `name`, whose folded form `key` is not listed yet. False, nothing listed, for a name
  // longer than a file system allows or more text than a listing can point into.
  bool Add(const std::string& key, const std::string& name, Entry entry, bool readable) {
    if (name.empty() || name.size() > 255)
      return false;
    uint32_t offset = Store(name, entry, readable);
    if (offset == 0)
      return false;
    if ((used_ + removed_ + 1) * 4 > slots_.size() * 3)
      Rehash();
    uint64_t hash = Hash(key);
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].offset > Removed)
      i = (i + 1) & mask;
    if (slots_[i].offset == Removed)
      --removed_;
    slots_[i] = {offset, static_cast<uint32_t>(hash >> 32)};
    ++used_;
    return true;
  }

  // Takes out the name listed under the folded `key`, when there is one.
  void Remove(const std::string& key) {
    size_t i = FindSlot(key, Hash(key));
    if (i == NotFound)
      return;
    size_t bytes = sizeof(ListedName) + At(slots_[i].offset)->length;
    unused_ += bytes;
    live_ -= bytes;
    slots_[i].offset = Removed;
    --used_;
    ++removed_;
    // The text of names taken out is dropped once it is most of the text.
    if (unused_ > BlockBytes && unused_ > live_)
      Compact();
  }

 private:
  struct Slot {
    uint32_t offset = 0;  // of the name's ListedName in the blocks; 0: free
    uint32_t tag = 0;     // the upper half of the hash of the folded name
  };
  static constexpr uint32_t Removed = 1;  // the offset of a slot whose name was taken out
  static constexpr size_t BlockBytes = 64 << 10;
  static constexpr size_t NotFound = static_cast<size_t>(-1);

  static uint64_t Hash(const std::string& key) { return std::hash<std::string>()(key); }

  ListedName* At(uint32_t offset) {
    return reinterpret_cast<ListedName*>(blocks_[offset / BlockBytes].get() + offset % BlockBytes);
  }

  size_t FindSlot(const std::string& key, uint64_t hash) {
    if (slots_.empty())
      return NotFound;
    size_t mask = slots_.size() - 1;
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      if (slots_[i].offset == 0)
        return NotFound;
      if (slots_[i].offset != Removed && slots_[i].tag == tag &&
          FoldedKey(Name(*At(slots_[i].offset))) == key) {
        return i;
      }
    }
  }

  // Writes a name's ListedName and bytes after the others; its offset, or 0 when the blocks
  // are as many as an offset can reach. The first block starts past the offsets 0 and 1.
  uint32_t Store(const std::string& name, Entry entry, bool readable) {
    size_t bytes = sizeof(ListedName) + name.size();
    if (tail_ + bytes > BlockBytes) {
      if (blocks_.size() >= UINT32_MAX / BlockBytes)
        return 0;
      blocks_.emplace_back(new char[BlockBytes]);
      tail_ = blocks_.size() == 1 ? 2 : 0;
    }
    uint32_t offset = static_cast<uint32_t>((blocks_.size() - 1) * BlockBytes + tail_);
    char* at = blocks_.back().get() + tail_;
    new (at) ListedName{static_cast<uint8_t>(name.size()), entry, false, readable};
    std::memcpy(at + sizeof(ListedName), name.data(), name.size());
    tail_ += bytes;
    live_ += bytes;
    return offset;
  }

  // Makes the table anew, room for twice its names, without the slots of names taken out.
  void Rehash() {
    size_t size = 16;
    while (size < (used_ + 1) * 2)
      size *= 2;
    std::vector<Slot> slots(size);
    for (const Slot& old : slots_) {
      if (old.offset <= Removed)
        continue;
      size_t i = (FoldedHash(old.offset)) & (size - 1);
      while (slots[i].offset != 0)
        i = (i + 1) & (size - 1);
      slots[i] = old;
    }
    slots_.swap(slots);
    removed_ = 0;
  }

  // The hash of the folded name at `offset`, of which the slot keeps only the upper half.
  uint64_t FoldedHash(uint32_t offset) { return Hash(FoldedKey(Name(*At(offset)))); }

  // Writes the names that stay into new blocks, and the table anew.
  void Compact() {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.swap(blocks_);
    std::vector<Slot> slots;
    slots.swap(slots_);
    tail_ = BlockBytes;
    used_ = removed_ = 0;
    unused_ = live_ = 0;
    for (const Slot& old : slots) {
      if (old.offset <= Removed)
        continue;
      const ListedName& listed = *reinterpret_cast<const ListedName*>(
          blocks[old.offset / BlockBytes].get() + old.offset % BlockBytes);
      std::string name = Name(listed);
      if (Add(FoldedKey(name), name, listed.entry, listed.readable) && listed.ambiguous)
        Find(FoldedKey(name))->ambiguous = true;
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most three quarters used
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t tail_ = BlockBytes;  // bytes used of the last block
  size_t used_ = 0;           // slots holding a name
  size_t removed_ = 0;        // slots whose name was taken out
  size_t live_ = 0;           // bytes of the names listed
  size_t unused_ = 0;         // bytes of the names taken out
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

// Reads the names of `folder` into `listing`; false when the folder cannot be read, or not
// listed whole (a name or text longer than a listing keeps).
bool ReadListing(const std::string& folder, FolderListing* listing) {
  ++Counts.listingReads;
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
    if (!listing.Add(key, name, Entry::kFile, true)) {
      Listings().erase(it);  // read again, or not kept, at the next lookup
      return;
    }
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
