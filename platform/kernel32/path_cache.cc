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

// One name of a listing: the hash of its folded form, where its text is in the listing's
// text, and what it is. `ambiguous` when the folder holds several names that fold alike
// (possible on POSIX only); then the exact name, if there, is what a lookup means. `readable`
// when this process made the file or opened it for reading since the listing was read. A slot
// of the listing's table that holds no name has length 0.
struct ListedName {
  uint64_t hash = 0;
  uint32_t offset = 0;
  uint8_t length = 0;  // a name is at most NAME_MAX (255) bytes
  Entry entry = Entry::kUnknown;
  bool ambiguous = false;
  bool readable = false;
};

static_assert(sizeof(ListedName) == 16, "a listing keeps 16 bytes a name besides its text");

// What a folder holds, as of the folder's inode and modification time. `probed` is the coarse
// clock's reading when a probe's stat of the folder last found the listing current and the
// probed name a file this process knows, zero once anything else of this process looked up or
// changed a name in it (a probe that finds nothing ends a run).
//
// A listing of a folder of 100,000 message files is kept for as long as an export or import
// writes or reads there, so it is kept small: every name's text once, one after another, and
// an open-addressing table of 16-byte slots from the hash of the folded name to where its
// text is. A name found under its hash is compared folded before it counts.
class FolderListing {
 public:
  ino_t inode = 0;
  timespec changed{};
  timespec probed{};
  uint64_t lastUsed = 0;

  bool Empty() const { return used_ == 0; }

  void Clear() {
    std::vector<ListedName>().swap(slots_);
    std::string().swap(text_);
    used_ = removed_ = 0;
    unused_ = 0;
  }

  std::string Name(const ListedName& listed) const {
    return text_.substr(listed.offset, listed.length);
  }

  // The name listed under the folded `key`, or null.
  ListedName* Find(const std::string& key) {
    if (slots_.empty())
      return nullptr;
    uint64_t hash = Hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      ListedName& slot = slots_[i];
      if (slot.length == 0 && slot.offset != Removed)
        return nullptr;
      if (slot.length != 0 && slot.hash == hash && FoldedKey(Name(slot)) == key)
        return &slot;
    }
  }

  // Lists `name`, whose folded form `key` is not listed yet. False, nothing listed, for a name
  // longer than a file system allows or text beyond what the table can point into.
  bool Add(const std::string& key, const std::string& name, Entry entry, bool readable) {
    if (name.empty() || name.size() > 255 || text_.size() + name.size() > UINT32_MAX)
      return false;
    if ((used_ + removed_ + 1) * 4 > slots_.size() * 3)
      Rehash();
    uint64_t hash = Hash(key);
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].length != 0)
      i = (i + 1) & mask;
    if (slots_[i].offset == Removed)
      --removed_;
    ListedName& slot = slots_[i];
    slot.hash = hash;
    slot.offset = static_cast<uint32_t>(text_.size());
    slot.length = static_cast<uint8_t>(name.size());
    slot.entry = entry;
    slot.ambiguous = false;
    slot.readable = readable;
    text_ += name;
    ++used_;
    return true;
  }

  // Takes out `listed`, a name of this listing.
  void Remove(ListedName* listed) {
    unused_ += listed->length;
    *listed = ListedName();
    listed->offset = Removed;
    --used_;
    ++removed_;
    // The text of names taken out (an exporter's temporary files come and go) is dropped once
    // it is most of the text.
    if (unused_ > (size_t{64} << 10) && unused_ > text_.size() / 2)
      Rehash();
  }

 private:
  static constexpr uint32_t Removed = 1;  // the offset of a slot whose name was taken out

  static uint64_t Hash(const std::string& key) { return std::hash<std::string>()(key); }

  // Makes the table anew, room for twice its names, without the slots of names taken out;
  // and the text without theirs, when there are any.
  void Rehash() {
    size_t size = 16;
    while (size < (used_ + 1) * 2)
      size *= 2;
    std::vector<ListedName> slots(size);
    std::string text;
    if (unused_ > 0)
      text.reserve(text_.size() - unused_);
    for (const ListedName& old : slots_) {
      if (old.length == 0)
        continue;
      size_t i = old.hash & (size - 1);
      while (slots[i].length != 0)
        i = (i + 1) & (size - 1);
      slots[i] = old;
      if (unused_ > 0) {
        slots[i].offset = static_cast<uint32_t>(text.size());
        text.append(text_, old.offset, old.length);
      }
    }
    slots_.swap(slots);
    if (unused_ > 0)
      text_.swap(text);
    removed_ = 0;
    unused_ = 0;
  }

  std::vector<ListedName> slots_;  // a power of two of them, at most three quarters used
  std::string text_;               // the text of every name listed, one after another
  size_t used_ = 0;                // slots holding a name
  size_t removed_ = 0;             // slots whose name was taken out
  size_t unused_ = 0;              // bytes of text_ whose names were taken out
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
    listing.Remove(listed);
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
