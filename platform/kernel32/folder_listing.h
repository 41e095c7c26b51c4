// The listing of one folder that the stand-in kernel32's path cache keeps (see path_cache.h):
// every name the folder holds, found by its folded form, with what it is.
//
// A listing of a folder of 100,000 message files is kept for as long as an export or import
// writes or reads there, so it is kept small, and grows without copies of itself: each name
// is its ListedName and its bytes, one after another in blocks of 64 KiB, and an
// open-addressing table of 8-byte slots (where the name is, and 32 bits of the hash of its
// folded form) finds it. A name found under its hash is compared folded before it counts.
#ifndef ZARVO_PLATFORM_KERNEL32_FOLDER_LISTING_H_
#define ZARVO_PLATFORM_KERNEL32_FOLDER_LISTING_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"

namespace kernel32 {

// The key under which a name is matched: every character upper-cased as Windows compares
// file names.
std::string FoldedKey(const std::string& name);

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
class FolderListing {
 public:
  ino_t inode = 0;
  timespec changed{};
  timespec probed{};
  uint64_t lastUsed = 0;

  bool Empty() const { return used_ == 0; }

  // Drops every name and the memory that held them.
  void Clear();

  static std::string Name(const ListedName& listed) {
    return std::string(reinterpret_cast<const char*>(&listed) + sizeof(ListedName), listed.length);
  }

  // The name listed under the folded `key`, or null.
  ListedName* Find(const std::string& key);

  // Lists `name`, whose folded form `key` is not listed yet. False, nothing listed, for a name
  // longer than a file system allows or more text than a listing can point into.
  bool Add(const std::string& key, const std::string& name, Entry entry, bool readable);

  // Takes out the name listed under the folded `key`, when there is one.
  void Remove(const std::string& key);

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

  // The slot of the name listed under `key`, whose hash is `hash`, or NotFound.
  size_t FindSlot(const std::string& key, uint64_t hash);

  // Writes a name's ListedName and bytes after the others; its offset, or 0 when the blocks
  // are as many as an offset can reach. The first block starts past the offsets 0 and 1.
  uint32_t Store(const std::string& name, Entry entry, bool readable);

  // Makes the table anew, room for twice its names, without the slots of names taken out.
  void Rehash();

  // The hash of the folded name at `offset`, of which the slot keeps only the upper half.
  uint64_t FoldedHash(uint32_t offset) { return Hash(FoldedKey(Name(*At(offset)))); }

  // Writes the names that stay into new blocks, and the table anew.
  void Compact();

  std::vector<Slot> slots_;  // a power of two of them, at most three quarters used
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t tail_ = BlockBytes;  // bytes used of the last block
  size_t used_ = 0;           // slots holding a name
  size_t removed_ = 0;        // slots whose name was taken out
  size_t live_ = 0;           // bytes of the names listed
  size_t unused_ = 0;         // bytes of the names taken out
};

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_FOLDER_LISTING_H_
