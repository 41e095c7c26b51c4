// Gives the directory of a compound file that libgsf has just written the shape the format
// describes: the elements of each storage form a red-black tree, ordered as the format orders
// names (shorter names first, then by UTF-16 units after the simple upper-case mapping), and
// the storage's child link names the tree's root.
//
// libgsf links each storage's elements as a list through their right-sibling links, every
// entry black. That is no red-black tree, and readers that walk the tree recursively (Python's
// olefile among them) run out of stack on a storage of a few thousand elements, which a
// message with that many recipients or attachments has. libgsf offers no way to shape its
// directory, and writing the sectors here instead would repeat all of libgsf's allocation
// work, so the finished file is mended in place: only each entry's sibling links, child link
// and colour change. Where entries, sectors and allocation tables lie stays as libgsf put them,
// so the file's size and every stream's sectors are untouched.
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using namespace cfb;  // the format's numbers, throughout this file

// Where the directory is read and written: an open file, or a whole file's bytes in memory.
class SectorAccess {
 public:
  virtual ~SectorAccess() = default;
  // Reads `size` bytes at `offset` into `out`; false (errno set, or 0 at the end of the
  // file) when they are not all there.
  virtual bool Read(uint64_t offset, size_t size, std::string* out) = 0;
  virtual bool Write(uint64_t offset, const char* data, size_t size) = 0;
};

class FileAccess : public SectorAccess {
 public:
  explicit FileAccess(int fd) : fd_(fd) {}

  bool Read(uint64_t offset, size_t size, std::string* out) override {
    out->resize(size);
    for (size_t have = 0; have < size;) {
      ssize_t got = ::pread(fd_, &(*out)[have], size - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }

  bool Write(uint64_t offset, const char* data, size_t size) override {
    for (size_t done = 0; done < size;) {
      ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  int fd_;
};

class MemoryAccess : public SectorAccess {
 public:
  explicit MemoryAccess(std::string* bytes) : bytes_(bytes) {}

  bool Read(uint64_t offset, size_t size, std::string* out) override {
    if (offset > bytes_->size() || size > bytes_->size() - offset) {
      errno = 0;
      return false;
    }
    out->assign(*bytes_, static_cast<size_t>(offset), size);
    return true;
  }

  bool Write(uint64_t offset, const char* data, size_t size) override {
    if (offset > bytes_->size() || size > bytes_->size() - offset) {
      errno = 0;
      return false;
    }
    bytes_->replace(static_cast<size_t>(offset), size, data, size);
    return true;
  }

 private:
  std::string* bytes_;
};

// The file as far as the directory needs it: its sector size, allocation table and the
// sectors of the directory, in order.
struct Layout {
  unsigned shift = 9;
  std::vector<uint32_t> fat;
  std::vector<uint32_t> directory;

  uint64_t Offset(uint32_t sector) const { return (uint64_t{sector} + 1) << shift; }
};

// Follows the chain from `first` through `fat` into `sectors`; false when it loops or leads
// out of the table.
bool FollowChain(const std::vector<uint32_t>& fat, uint32_t first, std::vector<uint32_t>* sectors) {
  for (uint32_t sector = first; sector != EndOfChain; sector = fat[sector]) {
    if (sector >= fat.size() || sectors->size() >= fat.size())
      return false;
    sectors->push_back(sector);
  }
  return true;
}

// Reads the header, the allocation table and where the directory lies. STG_E_WRITEFAULT
// when the file is not laid out as libgsf writes files.
HRESULT ReadLayout(SectorAccess& file, Layout* layout) {
  std::string header;
  if (!file.Read(0, HeaderSize, &header))
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  layout->shift = static_cast<unsigned char>(header[0x1E]);
  if (layout->shift != 9 && layout->shift != 12)
    return STG_E_WRITEFAULT;
  const size_t sectorSize = size_t{1} << layout->shift;
  const uint32_t fatSectors = Get32(header, 0x2C);
  std::vector<uint32_t> fatAt;
  for (uint32_t i = 0; i < std::min(fatSectors, HeaderFatSlots); ++i)
    fatAt.push_back(Get32(header, 0x4C + 4 * i));
  // Further FAT sectors are listed in a chain of sectors, each ending with the next's number.
  std::string sector;
  for (uint32_t next = Get32(header, 0x44), seen = 0; fatAt.size() < fatSectors; ++seen) {
    if (next >= EndOfChain || seen > fatSectors ||
        !file.Read(layout->Offset(next), sectorSize, &sector))
      return STG_E_WRITEFAULT;
    for (size_t at = 0; at + 4 < sectorSize && fatAt.size() < fatSectors; at += 4)
      fatAt.push_back(Get32(sector, at));
    next = Get32(sector, sectorSize - 4);
  }
  layout->fat.reserve(fatAt.size() * (sectorSize / 4));
  for (uint32_t at : fatAt) {
    if (at >= EndOfChain || !file.Read(layout->Offset(at), sectorSize, &sector))
      return STG_E_WRITEFAULT;
    for (size_t i = 0; i < sectorSize; i += 4)
      layout->fat.push_back(Get32(sector, i));
  }
  layout->directory.clear();
  if (!FollowChain(layout->fat, Get32(header, 0x30), &layout->directory) ||
      layout->directory.empty())
    return STG_E_WRITEFAULT;
  return S_OK;
}

// Calls `run(offset, bytes of the directory from, size)` for each stretch of the directory
// that lies in consecutive sectors, so that it is read and written in few calls.
template <typename Run>
bool ForEachStretch(const Layout& layout, Run run) {
  const size_t sectorSize = size_t{1} << layout.shift;
  for (size_t first = 0, last; first < layout.directory.size(); first = last) {
    for (last = first + 1;
         last < layout.directory.size() && layout.directory[last] == layout.directory[last - 1] + 1;
         ++last) {
    }
    if (!run(layout.Offset(layout.directory[first]), first * sectorSize,
             (last - first) * sectorSize))
      return false;
  }
  return true;
}

// The entries that the tree below `root` holds, each once; false when an entry is reached
// twice or lies outside the directory.
bool TreeMembers(const std::string& entries, uint32_t root, std::vector<bool>* reached,
                 std::vector<uint32_t>* members) {
  const size_t count = entries.size() / EntrySize;
  std::vector<uint32_t> pending = {root};
  while (!pending.empty()) {
    uint32_t id = pending.back();
    pending.pop_back();
    if (id == NoEntry)
      continue;
    if (id >= count || (*reached)[id] || entries[id * EntrySize + TypeAt] == Unused)
      return false;
    (*reached)[id] = true;
    members->push_back(id);
    pending.push_back(Get32(entries, id * EntrySize + LeftAt));
    pending.push_back(Get32(entries, id * EntrySize + RightAt));
  }
  return true;
}

// The name of an entry, upper-cased as names compare.
std::u16string SortKey(const std::string& entries, uint32_t id) {
  const size_t at = id * EntrySize;
  size_t units = (static_cast<unsigned char>(entries[at + NameLengthAt]) |
                  static_cast<unsigned char>(entries[at + NameLengthAt + 1]) << 8) /
                 2;
  units = std::min(units > 0 ? units - 1 : 0, MaxElementName);  // the length counts the NUL
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    name.push_back(static_cast<char16_t>(static_cast<unsigned char>(entries[at + 2 * i]) |
                                         static_cast<unsigned char>(entries[at + 2 * i + 1]) << 8));
  }
  return FoldedElementName(name);
}

// Links `sorted[first, last)` into a tree whose subtrees differ in size by one at most, and
// returns its root. Every level but the deepest is then full: nodes on the full levels
// (`fullLevels` of them) are black and those below red, which gives every path the same
// number of black nodes and no red node a red child.
uint32_t LinkTree(const std::vector<uint32_t>& sorted, size_t first, size_t last, int depth,
                  int fullLevels, std::string* entries) {
  if (first == last)
    return NoEntry;
  size_t middle = first + (last - first) / 2;
  size_t at = sorted[middle] * EntrySize;
  Put32(entries, at + LeftAt, LinkTree(sorted, first, middle, depth + 1, fullLevels, entries));
  Put32(entries, at + RightAt, LinkTree(sorted, middle + 1, last, depth + 1, fullLevels, entries));
  (*entries)[at + ColourAt] = depth > fullLevels ? Red : Black;
  return sorted[middle];
}

// Relinks the elements of every storage in `entries` (the whole directory) as a red-black tree.
HRESULT RelinkStorages(std::string* entries) {
  const size_t count = entries->size() / EntrySize;
  if (count == 0 || (*entries)[TypeAt] != RootType)
    return STG_E_WRITEFAULT;
  std::vector<bool> reached(count, false);
  reached[0] = true;
  std::vector<uint32_t> storages = {0};
  while (!storages.empty()) {
    const uint32_t storage = storages.back();
    storages.pop_back();
    std::vector<uint32_t> members;
    if (!TreeMembers(*entries, Get32(*entries, storage * EntrySize + ChildAt), &reached, &members))
      return STG_E_WRITEFAULT;
    std::vector<std::pair<std::u16string, uint32_t>> keyed;
    keyed.reserve(members.size());
    for (uint32_t id : members) {
      keyed.emplace_back(SortKey(*entries, id), id);
      if ((*entries)[id * EntrySize + TypeAt] == StorageType)
        storages.push_back(id);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.first.size() != b.first.size())
        return a.first.size() < b.first.size();
      return a.first < b.first;  // char16_t compares as unsigned units
    });
    std::vector<uint32_t> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, id] : keyed)
      sorted.push_back(id);
    int fullLevels = 0;  // floor(log2(n + 1))
    while ((size_t{2} << fullLevels) - 1 <= sorted.size())
      ++fullLevels;
    uint32_t root = LinkTree(sorted, 0, sorted.size(), 1, fullLevels, entries);
    Put32(entries, storage * EntrySize + ChildAt, root);
  }
  (*entries)[ColourAt] = Black;  // the root entry, a tree of one
  // Unused entries: libgsf pads with zeros, the format wants their links empty.
  for (size_t id = 1; id < count; ++id) {
    if (!reached[id] && (*entries)[id * EntrySize + TypeAt] == Unused) {
      for (size_t field : {LeftAt, RightAt, ChildAt})
        Put32(entries, id * EntrySize + field, NoEntry);
    }
  }
  return S_OK;
}

HRESULT Balance(SectorAccess& file) {
  Layout layout;
  HRESULT hr = ReadLayout(file, &layout);
  if (hr != S_OK)
    return hr;
  std::string entries(layout.directory.size() << layout.shift, '\0');
  std::string stretch;
  errno = 0;
  bool read = ForEachStretch(layout, [&](uint64_t offset, size_t from, size_t size) {
    if (!file.Read(offset, size, &stretch))
      return false;
    entries.replace(from, size, stretch);
    return true;
  });
  if (!read)
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  hr = RelinkStorages(&entries);
  if (hr != S_OK)
    return hr;
  errno = 0;
  bool written = ForEachStretch(layout, [&](uint64_t offset, size_t from, size_t size) {
    return file.Write(offset, entries.data() + from, size);
  });
  return written ? S_OK : StorageErrorOf(errno, STG_E_WRITEFAULT);
}

}  // namespace

HRESULT BalanceDirectory(int fd) {
  FileAccess file(fd);
  return Balance(file);
}

HRESULT BalanceDirectory(std::string* bytes) {
  MemoryAccess file(bytes);
  return Balance(file);
}

}  // namespace ole32
