// Reading the sectors of a compound file (see compound_sectors.h): the header, the allocation
// tables and the directory, the mini stream, and streams by their chains. Sectors that
// follow one another in the file are read in one piece.
#include "platform/ole32/compound_sectors.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/testing/fault.h"

namespace ole32 {
namespace sectors {
namespace {

using cfb::EndOfChain;
using cfb::Get32;
using cfb::HeaderFatSlots;
using cfb::HeaderSize;
using cfb::LastRegularSector;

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

}  // namespace

bool Source::Read(uint64_t offset, size_t count, char* out) const {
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

}  // namespace sectors
}  // namespace ole32
