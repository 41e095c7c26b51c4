// Reading compound files, and what reading and writing share.
//
// A file's tree is read out of it in pieces: its allocation tables, its directory and its
// mini stream (the small streams) are read into memory, each large stream straight into the
// tree, so a large attachment is not held twice. Every size the file states is checked
// against the file's own size before memory is taken for it, so a damaged or hostile file
// gives an error instead of a huge allocation. A file cut short (a copy that stopped, an
// export that was interrupted) is refused: its directory or allocation table would run past
// its end.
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
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

using cfb::EndOfChain;
using cfb::EntrySize;
using cfb::Get32;
using cfb::HeaderFatSlots;
using cfb::HeaderSize;
using cfb::LastRegularSector;

// The file being read, read in pieces as they are needed: from a descriptor, or from bytes
// in memory when `memory` is set.
struct Source {
  int fd = -1;
  uint64_t size = 0;
  const char* memory = nullptr;
  mutable int error = 0;  // errno of a read that failed, not for lack of bytes

  // Reads `count` bytes at `offset` into `out`; false when they are not all in the file.
  bool Read(uint64_t offset, size_t count, char* out) const {
    if (offset > size || count > size - offset)
      return false;
    if (memory != nullptr) {
      std::memcpy(out, memory + offset, count);
      return true;
    }
    for (size_t have = 0; have < count;) {
      ssize_t got = fault::SystemCallFails("pread")
                        ? -1
                        : ::pread(fd, out + have, count - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0) {
        error = got < 0 ? errno : 0;
        return false;  // a failed read, or a file that became shorter
      }
      have += static_cast<size_t>(got);
    }
    return true;
  }
};

// Where everything of a file lies, as far as reading its elements needs, and what of it has
// been read: the allocation tables, the directory and the mini stream.
struct Layout {
  Source source;
  uint64_t sectorSize = 512;
  uint64_t sectors = 0;           // whole sectors of the file, the header's included
  std::vector<uint32_t> fat;      // the allocation table
  std::string entries;            // the directory, entry after entry
  uint32_t miniCutoff = 4096;     // streams below this size lie in the mini stream
  bool miniReady = false;         // the two below are read when the first small stream is
  std::vector<uint32_t> miniFat;  // the mini stream's allocation table
  std::string miniStream;         // the content of the root entry
  // Marks of the chain being followed, so that a loop is found without clearing a table
  // per chain: a sector marked with the current chain's number was visited before.
  std::vector<uint32_t> marks;
  uint32_t chain = 0;

  bool Fits(uint32_t sector) const {
    return sector <= LastRegularSector && uint64_t{sector} + 2 <= sectors;
  }
  uint64_t OffsetOf(uint32_t sector) const { return (uint64_t{sector} + 1) * sectorSize; }
  size_t Entries() const { return entries.size() / EntrySize; }
  size_t EntryAt(uint32_t entry) const { return size_t{entry} * EntrySize; }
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

// Reads the first `bytes` of the sectors `chain` into `out`, sector i at i times the sector
// size, sectors that follow one another in the file in one read; false when those bytes are
// not all in the file. Only the bytes wanted must be there: a writer may leave the file's last
// sector short.
bool ReadSectors(const Layout& layout, const std::vector<uint32_t>& chain, uint64_t bytes,
                 char* out) {
  const uint64_t sectorSize = layout.sectorSize;
  for (size_t first = 0, last; first < chain.size() && first * sectorSize < bytes; first = last) {
    for (last = first + 1; last < chain.size() && chain[last] == chain[last - 1] + 1; ++last) {
    }
    const uint64_t at = first * sectorSize;
    const auto count =
        static_cast<size_t>(std::min<uint64_t>((last - first) * sectorSize, bytes - at));
    if (chain[first] > LastRegularSector ||
        !layout.source.Read(layout.OffsetOf(chain[first]), count, out + at)) {
      return false;
    }
  }
  return true;
}

// Appends the 32-bit numbers of sector `sector` to `table`; false when it is not whole in the
// file.
bool ReadTableSector(const Layout& layout, uint32_t sector, std::vector<uint32_t>* table) {
  if (!layout.Fits(sector))
    return false;
  std::string bytes(static_cast<size_t>(layout.sectorSize), '\0');
  if (!layout.source.Read(layout.OffsetOf(sector), bytes.size(), &bytes[0]))
    return false;
  for (size_t at = 0; at < bytes.size(); at += 4)
    table->push_back(Get32(bytes, at));
  return true;
}

// Reads the header into `header`, the allocation table (and the sectors that list it) and
// the directory; false when they do not lie whole inside the file, or the directory's chain
// loops. A file cut short fails here.
bool ReadLayout(Layout* layout, std::string* headerBytes) {
  const Source& source = layout->source;
  std::string& header = *headerBytes;
  header.assign(HeaderSize, '\0');
  if (!source.Read(0, HeaderSize, &header[0]))
    return false;
  unsigned shift = static_cast<unsigned char>(header[30]) | static_cast<unsigned char>(header[31])
                                                                << 8;
  if (shift < 7 || shift > 20)
    return false;
  const uint64_t sectorSize = uint64_t{1} << shift;
  layout->sectorSize = sectorSize;
  layout->sectors = source.size / sectorSize;  // the header's sector included
  layout->miniCutoff = Get32(header, 0x38);
  const uint64_t sectors = layout->sectors;
  if (sectors < 1)
    return false;
  // Where the allocation table lies: 109 places in the header, the rest in a chain of sectors
  // whose last entry leads to the next.
  const uint32_t fatSectors = Get32(header, 44);
  if (fatSectors == 0 || fatSectors > sectors || Get32(header, 0x48) > sectors)
    return false;
  std::vector<uint32_t>& fat = layout->fat;
  fat.reserve(static_cast<size_t>(fatSectors * (sectorSize / 4)));
  const uint64_t perListSector = sectorSize / 4 - 1;
  std::vector<uint32_t> list;  // the sector of the chain in hand
  uint32_t listSector = Get32(header, 68);
  for (uint32_t i = 0, inList = 0; i < fatSectors; ++i) {
    uint32_t sector;
    if (i < HeaderFatSlots) {
      sector = Get32(header, 76 + 4 * i);
    } else {
      size_t index = (i - HeaderFatSlots) % perListSector;
      if (index == 0) {
        list.clear();
        if (inList > sectors || !ReadTableSector(*layout, listSector, &list))
          return false;
        listSector = list.back();
        ++inList;
      }
      sector = list[index];
    }
    if (!ReadTableSector(*layout, sector, &fat))
      return false;
  }
  // The directory: its chain through the table, each sector whole, no sector twice.
  std::vector<uint32_t> directory;
  std::vector<bool> seen(fat.size(), false);
  for (uint32_t sector = Get32(header, 48); sector != EndOfChain; sector = fat[sector]) {
    if (!layout->Fits(sector) || sector >= fat.size() || seen[sector])
      return false;
    seen[sector] = true;
    directory.push_back(sector);
  }
  layout->entries.assign(static_cast<size_t>(directory.size() * sectorSize), '\0');
  return !directory.empty() &&
         ReadSectors(*layout, directory, layout->entries.size(), &layout->entries[0]);
}

// Reads the mini stream's allocation table and the mini stream itself, the content of the
// root entry; false when either chain is damaged or runs out of the file.
bool ReadMiniStream(Layout* layout, const std::string& header) {
  layout->miniReady = true;
  std::vector<uint32_t> sectors;
  if (!FollowChain(layout->fat, Get32(header, 0x3C), Get32(header, 0x40), layout, &sectors))
    return false;
  layout->miniFat.reserve(static_cast<size_t>(sectors.size() * (layout->sectorSize / 4)));
  for (uint32_t sector : sectors) {
    if (!ReadTableSector(*layout, sector, &layout->miniFat))
      return false;
  }
  const size_t root = layout->EntryAt(0);
  const uint64_t size = Get32(layout->entries, root + cfb::SizeAt);
  if (size > layout->source.size ||
      !FollowChain(layout->fat, Get32(layout->entries, root + cfb::StartAt),
                   (size + layout->sectorSize - 1) / layout->sectorSize, layout, &sectors)) {
    return false;
  }
  layout->miniStream.assign(static_cast<size_t>(size), '\0');
  return size == 0 || ReadSectors(*layout, sectors, size, &layout->miniStream[0]);
}

// Reads the content of the stream whose entry lies at `entry` into `content`; false when its
// sectors cannot be followed or are not in the file.
bool ReadStream(Layout* layout, const std::string& header, size_t entry, std::string* content) {
  const std::string& entries = layout->entries;
  const uint64_t size = Get32(entries, entry + cfb::SizeAt);
  content->assign(static_cast<size_t>(size), '\0');
  if (size == 0)
    return true;
  const uint32_t first = Get32(entries, entry + cfb::StartAt);
  std::vector<uint32_t> chain;
  if (size >= layout->miniCutoff) {
    const uint64_t sectorSize = layout->sectorSize;
    return FollowChain(layout->fat, first, (size + sectorSize - 1) / sectorSize, layout, &chain) &&
           ReadSectors(*layout, chain, size, &(*content)[0]);
  }
  if (!layout->miniReady && !ReadMiniStream(layout, header))
    return false;
  constexpr uint64_t MiniSize = 64;
  if (!FollowChain(layout->miniFat, first, (size + MiniSize - 1) / MiniSize, layout, &chain))
    return false;
  for (size_t i = 0; i < chain.size(); ++i) {
    const uint64_t from = uint64_t{chain[i]} * MiniSize;
    const uint64_t at = i * MiniSize;
    const uint64_t piece = std::min<uint64_t>(MiniSize, size - at);
    if (from + piece > layout->miniStream.size())
      return false;
    std::memcpy(&(*content)[static_cast<size_t>(at)], layout->miniStream.data() + from,
                static_cast<size_t>(piece));
  }
  return true;
}

// What reading a file's elements shares: its layout and header, the entries already placed,
// and the bytes left for stream content, which start at the file's size: in a sound file no
// two streams share a sector, so their sizes add up to less than the file's.
struct Reader {
  Layout layout;
  std::string header;
  std::vector<bool> placed;
  uint64_t budget = 0;
};

// The name of the entry at `at`, as far as its stated length goes and up to its first NUL.
std::u16string EntryName(const std::string& entries, size_t at) {
  size_t units = (static_cast<unsigned char>(entries[at + cfb::NameLengthAt]) |
                  static_cast<unsigned char>(entries[at + cfb::NameLengthAt + 1]) << 8) /
                 2;
  units = std::min<size_t>(units, MaxElementName + 1);
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(entries[at + 2 * i]) |
                                      static_cast<unsigned char>(entries[at + 2 * i + 1]) << 8);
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
  const std::string& file = reader->layout.entries;  // the directory's entries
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
    if (type == cfb::StreamType && Get32(file, at + cfb::SizeAt) > reader->layout.source.size)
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
      if (!ReadStream(&reader->layout, reader->header, at, &content))
        return STG_E_DOCFILECORRUPT;
      child->data = std::move(content);
    }
    node->children.push_back(std::move(child));
  }
  return S_OK;
}

// Reads the tree of the compound file `source`, whose signature has been checked, into
// `root`.
HRESULT ReadTree(const Source& source, StorageNode* root) {
  Reader reader;
  reader.layout.source = source;
  const uint64_t size = source.size;
  if (!ReadLayout(&reader.layout, &reader.header)) {
    return reader.layout.source.error != 0
               ? StorageErrorOf(reader.layout.source.error, STG_E_READFAULT)
               : STG_E_DOCFILECORRUPT;
  }
  reader.placed.assign(reader.layout.Entries(), false);
  reader.placed[0] = true;  // the root, which no storage holds; its own sibling links are void
  reader.budget = size;
  StorageNode tree;
  const size_t at = reader.layout.EntryAt(0);
  tree.clsid = ClassIdFromBytes(
      reinterpret_cast<const unsigned char*>(&reader.layout.entries[at + cfb::ClassAt]));
  HRESULT hr = ReadElements(&reader, 0, &tree, 0);
  if (hr == STG_E_DOCFILECORRUPT && reader.layout.source.error != 0)
    hr = StorageErrorOf(reader.layout.source.error, STG_E_READFAULT);
  if (hr != S_OK)
    return hr;
  root->isStream = false;
  root->data = buffer::SharedBytes();
  root->clsid = tree.clsid;
  root->children = std::move(tree.children);
  return S_OK;
}

// Checks the signature of `source` and reads its tree into `root`.
HRESULT ReadSource(const Source& source, StorageNode* root) {
  char signature[8];
  if (!source.Read(0, sizeof signature, signature)) {
    return source.error != 0 ? StorageErrorOf(source.error, STG_E_READFAULT) : STG_E_INVALIDHEADER;
  }
  if (std::memcmp(signature, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", sizeof signature) != 0)
    return STG_E_INVALIDHEADER;
  try {
    return ReadTree(source, root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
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
  if (!S_ISREG(info.st_mode))
    return STG_E_ACCESSDENIED;  // a folder, or a FIFO or device that may never end
  Source source;
  source.fd = fd;
  source.size = static_cast<uint64_t>(info.st_size);
  return ReadSource(source, root);
}

HRESULT ReadCompoundBytes(const std::string& bytes, StorageNode* root) {
  if (root == nullptr)
    return STG_E_INVALIDPOINTER;
  Source source;
  source.size = bytes.size();
  source.memory = bytes.data();
  return ReadSource(source, root);
}

HRESULT ReadCompoundFile(const std::string& path, StorageNode* root) {
  // Opened without waiting: the open of a FIFO that no one writes never returns.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return StorageErrorOf(errno, STG_E_FILENOTFOUND);
  HRESULT hr = ReadCompoundFd(fd, root);
  ::close(fd);
  return hr;
}

}  // namespace ole32
