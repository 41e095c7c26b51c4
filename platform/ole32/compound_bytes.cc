// Lays out a small compound file in memory without libgsf: the usual message file, whose
// streams hold some kilobytes each. libgsf makes a GObject with its own signals and sorting
// key for every element it writes, which cost more than the rest of writing a message file;
// here a file is one string, filled in one pass.
//
// The layout is the one the format describes for version 3 files (512-byte sectors): the
// header, then the sectors of the large streams (4,096 bytes and more), of the mini stream
// that holds the small ones in 64-byte pieces, of the mini stream's allocation table, of the
// directory, and of the allocation table last. Each storage's elements are linked as a list
// here; BalanceDirectory then relinks them into the trees the format asks for, as it does for
// the files libgsf writes.
#include <cstring>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/gsf_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using namespace cfb;  // the format's numbers, throughout this file

constexpr size_t SectorSize = 512;
constexpr size_t MiniSectorSize = 64;
constexpr size_t MiniStreamCutoff = 4096;

size_t Pieces(size_t size, size_t piece) {
  return (size + piece - 1) / piece;
}

// One directory entry to be written, in the order of the directory.
struct Entry {
  const StorageNode* node;
  uint32_t child = NoEntry;
  uint32_t right = NoEntry;
  uint32_t start = EndOfChain;
  bool mini = false;
};

// Numbers the elements below `node` depth first, each storage's children as a list.
void Collect(const StorageNode& node, uint32_t self, std::vector<Entry>* entries) {
  uint32_t previous = NoEntry;
  for (const std::shared_ptr<StorageNode>& child : node.children) {
    if (child == nullptr)
      continue;
    auto id = static_cast<uint32_t>(entries->size());
    entries->push_back(Entry{child.get()});
    if (previous == NoEntry)
      (*entries)[self].child = id;
    else
      (*entries)[previous].right = id;
    previous = id;
    if (!child->isStream)
      Collect(*child, id, entries);
  }
}

// Chains `count` sectors from `first` in the allocation table.
void Chain(std::vector<uint32_t>* fat, uint32_t first, size_t count) {
  for (size_t i = 0; i < count; ++i)
    (*fat)[first + i] = i + 1 < count ? first + static_cast<uint32_t>(i) + 1 : EndOfChain;
}

}  // namespace

bool LayOutSmallCompoundFile(const StorageNode& root, std::string* bytes) {
  std::vector<Entry> entries = {Entry{&root}};
  Collect(root, 0, &entries);

  // Where every stream goes: large ones into sectors of their own, small ones into the mini
  // stream.
  size_t sectors = 0, miniSectors = 0;
  for (Entry& entry : entries) {
    const size_t size = entry.node->isStream ? entry.node->data.size() : 0;
    if (size == 0)
      continue;
    entry.mini = size < MiniStreamCutoff;
    entry.start = static_cast<uint32_t>(entry.mini ? miniSectors : sectors);
    (entry.mini ? miniSectors : sectors) += Pieces(size, entry.mini ? MiniSectorSize : SectorSize);
  }
  const size_t miniStreamAt = sectors;
  const size_t miniStreamSectors = Pieces(miniSectors * MiniSectorSize, SectorSize);
  const size_t miniFatAt = miniStreamAt + miniStreamSectors;
  const size_t miniFatSectors = Pieces(miniSectors * 4, SectorSize);
  const size_t directoryAt = miniFatAt + miniFatSectors;
  const size_t directorySectors = Pieces(entries.size() * EntrySize, SectorSize);
  const size_t fatAt = directoryAt + directorySectors;
  size_t fatSectors = 1;
  while (fatSectors * (SectorSize / 4) < fatAt + fatSectors)
    ++fatSectors;
  if (fatSectors > HeaderFatSlots)
    return false;  // needs a DIFAT: not a small file
  const size_t total = fatAt + fatSectors;

  bytes->assign(SectorSize * (1 + total), '\0');
  auto sectorAt = [](size_t sector) { return SectorSize * (1 + sector); };

  // The allocation tables.
  std::vector<uint32_t> fat(fatSectors * (SectorSize / 4), FreeSector);
  std::vector<uint32_t> miniFat(miniFatSectors * (SectorSize / 4), FreeSector);
  for (const Entry& entry : entries) {
    const size_t size = entry.node->isStream ? entry.node->data.size() : 0;
    if (size == 0)
      continue;
    if (entry.mini) {
      Chain(&miniFat, entry.start, Pieces(size, MiniSectorSize));
      std::memcpy(&(*bytes)[sectorAt(miniStreamAt) + entry.start * MiniSectorSize],
                  entry.node->data.data(), size);
    } else {
      Chain(&fat, entry.start, Pieces(size, SectorSize));
      std::memcpy(&(*bytes)[sectorAt(entry.start)], entry.node->data.data(), size);
    }
  }
  Chain(&fat, static_cast<uint32_t>(miniStreamAt), miniStreamSectors);
  Chain(&fat, static_cast<uint32_t>(miniFatAt), miniFatSectors);
  Chain(&fat, static_cast<uint32_t>(directoryAt), directorySectors);
  for (size_t i = 0; i < fatSectors; ++i)
    fat[fatAt + i] = FatSector;
  for (size_t i = 0; i < fat.size(); ++i)
    Put32(bytes, sectorAt(fatAt) + 4 * i, fat[i]);
  for (size_t i = 0; i < miniFat.size(); ++i)
    Put32(bytes, sectorAt(miniFatAt) + 4 * i, miniFat[i]);

  // The directory; entries past the last are unused, with empty links.
  for (size_t id = 0; id < directorySectors * (SectorSize / EntrySize); ++id) {
    const size_t at = sectorAt(directoryAt) + id * EntrySize;
    for (size_t link : {LeftAt, RightAt, ChildAt})
      Put32(bytes, at + link, NoEntry);
    if (id >= entries.size())
      continue;
    const Entry& entry = entries[id];
    const StorageNode& node = *entry.node;
    const std::u16string name = id == 0 ? u"Root Entry" : node.name;
    for (size_t i = 0; i < name.size(); ++i)
      Put16(bytes, at + 2 * i, name[i]);
    Put16(bytes, at + NameLengthAt, static_cast<uint16_t>(2 * (name.size() + 1)));
    (*bytes)[at + TypeAt] = id == 0 ? RootType : node.isStream ? StreamType : StorageType;
    (*bytes)[at + ColourAt] = Black;
    Put32(bytes, at + RightAt, entry.right);
    Put32(bytes, at + ChildAt, entry.child);
    if (!node.isStream) {
      unsigned char clsid[16];
      ClassIdToBytes(node.clsid, clsid);
      std::memcpy(&(*bytes)[at + ClassAt], clsid, sizeof clsid);
    }
    if (id == 0) {
      Put32(bytes, at + StartAt,
            miniSectors > 0 ? static_cast<uint32_t>(miniStreamAt) : EndOfChain);
      Put32(bytes, at + SizeAt, static_cast<uint32_t>(miniSectors * MiniSectorSize));
    } else if (node.isStream) {
      Put32(bytes, at + StartAt, entry.start);
      Put32(bytes, at + SizeAt, static_cast<uint32_t>(node.data.size()));
    }
  }

  // The header.
  static const unsigned char Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(&(*bytes)[0], Signature, sizeof Signature);
  Put16(bytes, 0x18, 0x003E);  // minor version
  Put16(bytes, 0x1A, 0x0003);  // major version: 512-byte sectors
  Put16(bytes, 0x1C, 0xFFFE);  // little-endian
  Put16(bytes, 0x1E, 9);       // sector shift
  Put16(bytes, 0x20, 6);       // mini sector shift
  Put32(bytes, 0x2C, static_cast<uint32_t>(fatSectors));
  Put32(bytes, 0x30, static_cast<uint32_t>(directoryAt));
  Put32(bytes, 0x38, MiniStreamCutoff);
  Put32(bytes, 0x3C, miniFatSectors > 0 ? static_cast<uint32_t>(miniFatAt) : EndOfChain);
  Put32(bytes, 0x40, static_cast<uint32_t>(miniFatSectors));
  Put32(bytes, 0x44, EndOfChain);  // no DIFAT sectors
  for (size_t i = 0; i < HeaderFatSlots; ++i)
    Put32(bytes, 0x4C + 4 * i, i < fatSectors ? static_cast<uint32_t>(fatAt + i) : FreeSector);
  return true;
}

}  // namespace ole32
