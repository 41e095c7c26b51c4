// Reading compound files, and what reading and writing share.
//
// A file is read whole into memory and its tree copied out of it. Every size the file states
// is checked against the file's own size before memory is taken for it, so a damaged or
// hostile file gives an error instead of a huge allocation. A file cut short (a copy that
// stopped, an export that was interrupted) is refused: its directory or allocation table
// would run past its end.
//
// The work is linear in the file's size: each storage's elements are collected by walking
// their tree once, with an explicit stack (a damaged file may link them as a list thousands
// long), and each stream's sectors are followed only as far as its size needs, so no sector
// is visited more often than the streams that own it. An element that cannot be placed (of
// an unknown type, larger than the file, or reached twice) is read past with the siblings
// that only it leads to, as other readers of .msg files do: real files from other writers
// carry such entries. A sector chain that loops or leads out of the file, or that ends before
// its stream does, fails the read.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/compound_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using cfb::EndOfChain;
using cfb::EntrySize;
using cfb::Get32;
using cfb::HeaderFatSlots;
using cfb::HeaderSize;
using cfb::LastRegularSector;

// Where everything of a file lies, as far as reading its elements needs.
struct Layout {
  const std::string* file = nullptr;
  uint64_t sectorSize = 512;
  uint64_t sectors = 0;             // whole sectors of the file, the header's included
  std::vector<uint32_t> fat;        // the allocation table
  std::vector<size_t> directory;    // where each sector of the directory lies
  uint32_t miniCutoff = 4096;       // streams below this size lie in the mini stream
  bool miniReady = false;           // the two below are read when the first small stream is
  std::vector<uint32_t> miniFat;    // the mini stream's allocation table
  std::vector<size_t> miniSectors;  // where each sector of the mini stream lies
  // Marks of the chain being followed, so that a loop is found without clearing a table
  // per chain: a sector marked with the current chain's number was visited before.
  std::vector<uint32_t> marks;
  uint32_t chain = 0;

  bool Fits(uint32_t sector) const {
    return sector <= LastRegularSector && uint64_t{sector} + 2 <= sectors;
  }
  size_t OffsetOf(uint32_t sector) const {
    return static_cast<size_t>((uint64_t{sector} + 1) * sectorSize);
  }
  size_t Entries() const { return directory.size() * static_cast<size_t>(sectorSize / EntrySize); }
  size_t EntryAt(uint32_t entry) const {
    const size_t perSector = static_cast<size_t>(sectorSize / EntrySize);
    return directory[entry / perSector] + (entry % perSector) * EntrySize;
  }
};

// Follows `count` sectors of the chain from `first` through `table` into `out` (their numbers
// in `table`'s terms); false when the chain loops, ends early or leads out of the table.
bool FollowChain(const std::vector<uint32_t>& table, uint32_t first, uint64_t count, Layout* layout,
                 std::vector<uint32_t>* out) {
  if (count > table.size())
    return false;
  if (layout->marks.size() < table.size())
    layout->marks.resize(table.size(), 0);
  const uint32_t chain = ++layout->chain;
  out->clear();
  uint32_t sector = first;
  for (uint64_t i = 0; i < count; ++i) {
    if (sector >= table.size() || layout->marks[sector] == chain)
      return false;
    layout->marks[sector] = chain;
    out->push_back(sector);
    sector = table[sector];
  }
  return true;
}

// Reads the header, the allocation table (and the sectors that list it) and where the
// directory lies; false when they do not lie whole inside the file, or the directory's chain
// loops. A file cut short fails here.
bool ReadLayout(const std::string& file, Layout* layout) {
  layout->file = &file;
  if (file.size() < HeaderSize)
    return false;
  unsigned shift = static_cast<unsigned char>(file[30]) | static_cast<unsigned char>(file[31]) << 8;
  if (shift < 7 || shift > 20)
    return false;
  const uint64_t sectorSize = uint64_t{1} << shift;
  layout->sectorSize = sectorSize;
  layout->sectors = file.size() / sectorSize;  // the header's sector included
  layout->miniCutoff = Get32(file, 0x38);
  const uint64_t sectors = layout->sectors;
  if (sectors < 1)
    return false;
  // Where the allocation table lies: 109 places in the header, the rest in a chain of sectors
  // whose last entry leads to the next.
  const uint32_t fatSectors = Get32(file, 44);
  if (fatSectors == 0 || fatSectors > sectors || Get32(file, 0x48) > sectors)
    return false;
  std::vector<uint32_t>& fat = layout->fat;
  fat.reserve(static_cast<size_t>(fatSectors * (sectorSize / 4)));
  const uint64_t perListSector = sectorSize / 4 - 1;
  uint32_t listSector = Get32(file, 68);
  for (uint32_t i = 0, inList = 0; i < fatSectors; ++i) {
    uint32_t sector;
    if (i < HeaderFatSlots) {
      sector = Get32(file, 76 + 4 * i);
    } else {
      if (!layout->Fits(listSector) || inList > sectors)
        return false;
      size_t index = (i - HeaderFatSlots) % perListSector;
      sector = Get32(file, layout->OffsetOf(listSector) + 4 * index);
      if (index + 1 == perListSector) {
        listSector = Get32(file, layout->OffsetOf(listSector) + 4 * perListSector);
        ++inList;
      }
    }
    if (!layout->Fits(sector))
      return false;
    for (uint64_t at = 0; at < sectorSize; at += 4)
      fat.push_back(Get32(file, layout->OffsetOf(sector) + static_cast<size_t>(at)));
  }
  // The directory: its chain through the table, each sector whole, no sector twice.
  uint32_t sector = Get32(file, 48);
  std::vector<bool> seen(fat.size(), false);
  while (sector != EndOfChain) {
    if (!layout->Fits(sector) || sector >= fat.size() || seen[sector])
      return false;
    seen[sector] = true;
    layout->directory.push_back(layout->OffsetOf(sector));
    sector = fat[sector];
  }
  return !layout->directory.empty();
}

// Reads the mini stream's allocation table and finds the sectors of the mini stream itself,
// the content of the root entry; false when either chain is damaged.
bool ReadMiniStream(Layout* layout) {
  layout->miniReady = true;
  const std::string& file = *layout->file;
  const size_t root = layout->EntryAt(0);
  const uint64_t perSector = layout->sectorSize / 4;
  std::vector<uint32_t> sectors;
  const uint32_t miniFatSectors = Get32(file, 0x40);
  if (!FollowChain(layout->fat, Get32(file, 0x3C), miniFatSectors, layout, &sectors))
    return false;
  layout->miniFat.reserve(static_cast<size_t>(sectors.size() * perSector));
  for (uint32_t sector : sectors) {
    if (!layout->Fits(sector))
      return false;
    for (uint64_t i = 0; i < perSector; ++i)
      layout->miniFat.push_back(Get32(file, layout->OffsetOf(sector) + static_cast<size_t>(4 * i)));
  }
  const uint64_t size = Get32(file, root + cfb::SizeAt);
  if (!FollowChain(layout->fat, Get32(file, root + cfb::StartAt),
                   (size + layout->sectorSize - 1) / layout->sectorSize, layout, &sectors)) {
    return false;
  }
  for (uint32_t sector : sectors) {
    if (sector > LastRegularSector)
      return false;
    layout->miniSectors.push_back(layout->OffsetOf(sector));  // within the file: see ReadStream
  }
  return true;
}

// Reads the content of the stream whose entry lies at `entry` into `content`; false when its
// sectors cannot be followed. Only the bytes the stream uses must lie in the file: a writer
// may leave the file's last sector short.
bool ReadStream(Layout* layout, size_t entry, std::string* content) {
  const std::string& file = *layout->file;
  const uint64_t size = Get32(file, entry + cfb::SizeAt);
  content->assign(static_cast<size_t>(size), '\0');
  if (size == 0)
    return true;
  const uint32_t first = Get32(file, entry + cfb::StartAt);
  std::vector<uint32_t> chain;
  if (size >= layout->miniCutoff) {
    const uint64_t sectorSize = layout->sectorSize;
    if (!FollowChain(layout->fat, first, (size + sectorSize - 1) / sectorSize, layout, &chain))
      return false;
    for (size_t i = 0; i < chain.size(); ++i) {
      const size_t at = static_cast<size_t>(i * sectorSize);
      const auto piece = static_cast<size_t>(std::min<uint64_t>(sectorSize, size - at));
      if (chain[i] > LastRegularSector || layout->OffsetOf(chain[i]) + piece > file.size())
        return false;
      std::memcpy(&(*content)[at], file.data() + layout->OffsetOf(chain[i]), piece);
    }
    return true;
  }
  if (!layout->miniReady && !ReadMiniStream(layout))
    return false;
  constexpr uint64_t MiniSize = 64;
  if (!FollowChain(layout->miniFat, first, (size + MiniSize - 1) / MiniSize, layout, &chain))
    return false;
  const uint64_t perSector = layout->sectorSize / MiniSize;
  for (size_t i = 0; i < chain.size(); ++i) {
    const uint64_t sector = chain[i] / perSector;
    if (sector >= layout->miniSectors.size())
      return false;
    const size_t at = static_cast<size_t>(i * MiniSize);
    const auto piece = static_cast<size_t>(std::min<uint64_t>(MiniSize, size - at));
    const size_t from = layout->miniSectors[sector] + (chain[i] % perSector) * MiniSize;
    if (from + piece > file.size())
      return false;
    std::memcpy(&(*content)[at], file.data() + from, piece);
  }
  return true;
}

// What reading a file's elements shares: its layout, the entries already placed, and the
// bytes left for stream content, which start at the file's size: in a sound file no two
// streams share a sector, so their sizes add up to less than the file's.
struct Reader {
  Layout layout;
  std::vector<bool> placed;
  uint64_t budget = 0;
};

// The name of the entry at `at`, as far as its stated length goes and up to its first NUL.
std::u16string EntryName(const std::string& file, size_t at) {
  size_t units = (static_cast<unsigned char>(file[at + cfb::NameLengthAt]) |
                  static_cast<unsigned char>(file[at + cfb::NameLengthAt + 1]) << 8) /
                 2;
  units = std::min<size_t>(units, MaxElementName + 1);
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(file[at + 2 * i]) |
                                      static_cast<unsigned char>(file[at + 2 * i + 1]) << 8);
    if (unit == 0)
      break;
    name.push_back(unit);
  }
  return name;
}

// Copies the elements below the storage entry `storage` into `node`, at nesting `depth`.
HRESULT ReadElements(Reader* reader, uint32_t storage, StorageNode* node, int depth) {
  if (depth > MaxStorageDepth)
    return STG_E_DOCFILECORRUPT;
  const std::string& file = *reader->layout.file;
  const size_t entries = reader->layout.Entries();
  // The storage's tree, each entry before its siblings; an entry that cannot be placed ends
  // its branch.
  std::vector<std::pair<std::u16string, uint32_t>> members;  // folded name, entry
  std::vector<uint32_t> pending = {Get32(file, reader->layout.EntryAt(storage) + cfb::ChildAt)};
  while (!pending.empty()) {
    const uint32_t entry = pending.back();
    pending.pop_back();
    if (entry >= entries || reader->placed[entry])
      continue;
    reader->placed[entry] = true;
    const size_t at = reader->layout.EntryAt(entry);
    const char type = file[at + cfb::TypeAt];
    if (type != cfb::StorageType && type != cfb::StreamType && type != cfb::RootType)
      continue;
    if (type == cfb::StreamType && Get32(file, at + cfb::SizeAt) > file.size())
      continue;
    members.emplace_back(FoldedElementName(EntryName(file, at)), entry);
    pending.push_back(Get32(file, at + cfb::RightAt));
    pending.push_back(Get32(file, at + cfb::LeftAt));
  }
  // In the order the format gives names, whatever order the tree was in.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size())
      return a.first.size() < b.first.size();
    return a.first < b.first;
  });
  // Only the entries are kept while the storages below are read.
  std::vector<uint32_t> order;
  order.reserve(members.size());
  for (const auto& member : members)
    order.push_back(member.second);
  std::vector<std::pair<std::u16string, uint32_t>>().swap(members);
  node->children.reserve(order.size());
  for (uint32_t entry : order) {
    const size_t at = reader->layout.EntryAt(entry);
    auto child = std::make_shared<StorageNode>();
    child->name = EntryName(file, at);
    if (file[at + cfb::TypeAt] != cfb::StreamType) {
      child->clsid =
          ClassIdFromBytes(reinterpret_cast<const unsigned char*>(&file[at + cfb::ClassAt]));
      HRESULT hr = ReadElements(reader, entry, child.get(), depth + 1);
      if (hr != S_OK)
        return hr;
    } else {
      child->isStream = true;
      const uint64_t size = Get32(file, at + cfb::SizeAt);
      if (size > reader->budget)
        return STG_E_DOCFILECORRUPT;
      reader->budget -= size;
      std::string content;
      if (!ReadStream(&reader->layout, at, &content))
        return STG_E_DOCFILECORRUPT;
      child->data = std::move(content);
    }
    node->children.push_back(std::move(child));
  }
  return S_OK;
}

// Reads the tree of `file`, whose signature has been checked, into `root`.
HRESULT ReadTree(const std::string& file, StorageNode* root) {
  Reader reader;
  if (!ReadLayout(file, &reader.layout))
    return STG_E_DOCFILECORRUPT;
  reader.placed.assign(reader.layout.Entries(), false);
  reader.placed[0] = true;  // the root, which no storage holds; its own sibling links are void
  reader.budget = file.size();
  StorageNode tree;
  const size_t at = reader.layout.EntryAt(0);
  tree.clsid = ClassIdFromBytes(reinterpret_cast<const unsigned char*>(&file[at + cfb::ClassAt]));
  HRESULT hr = ReadElements(&reader, 0, &tree, 0);
  if (hr != S_OK)
    return hr;
  root->isStream = false;
  root->data = buffer::SharedBytes();
  root->clsid = tree.clsid;
  root->children = std::move(tree.children);
  return S_OK;
}

}  // namespace

void ClassIdToBytes(const CLSID& id, unsigned char bytes[16]) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(id.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) {
    bytes[4 + i] = static_cast<unsigned char>(id.Data2 >> (8 * i));
    bytes[6 + i] = static_cast<unsigned char>(id.Data3 >> (8 * i));
  }
  std::memcpy(bytes + 8, id.Data4, 8);
}

CLSID ClassIdFromBytes(const unsigned char bytes[16]) {
  CLSID id{};
  for (int i = 0; i < 4; ++i)
    id.Data1 |= static_cast<DWORD>(bytes[i]) << (8 * i);
  id.Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
  id.Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
  std::memcpy(id.Data4, bytes + 8, 8);
  return id;
}

HRESULT StorageErrorOf(int error, HRESULT otherwise) {
  switch (error) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    case EWOULDBLOCK:
      return STG_E_LOCKVIOLATION;
    default:
      return otherwise;
  }
}

HRESULT ReadCompoundFd(int fd, StorageNode* root) {
  if (root == nullptr)
    return STG_E_INVALIDPOINTER;
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return StorageErrorOf(errno, STG_E_READFAULT);
  if (S_ISDIR(info.st_mode))
    return STG_E_ACCESSDENIED;
  std::string file;
  try {
    file.resize(static_cast<size_t>(info.st_size));
    size_t have = 0;
    while (have < file.size()) {
      ssize_t got = ::pread(fd, &file[have], file.size() - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return StorageErrorOf(errno, STG_E_READFAULT);
      if (got == 0)
        break;  // the file became shorter; what is there is all there is
      have += static_cast<size_t>(got);
    }
    file.resize(have);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (file.size() < 8 || file.compare(0, 8, signature, 8) != 0)
    return STG_E_INVALIDHEADER;
  try {
    return ReadTree(file, root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT ReadCompoundFile(const std::string& path, StorageNode* root) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return StorageErrorOf(errno, STG_E_FILENOTFOUND);
  HRESULT hr = ReadCompoundFd(fd, root);
  ::close(fd);
  return hr;
}

}  // namespace ole32
