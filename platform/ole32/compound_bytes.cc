// Lays out a compound file of any size and hands its bytes, in order, to a sink: a string in
// memory or an open file. The streams and the directory go to the sink straight from the
// tree; what is held besides is some dozen bytes for every element and 4 bytes of allocation
// table for every sector. So a message of thousands of recipients and attachments costs a
// little for each of them beyond its own bytes, and a large attachment is not held twice.
//
// The layout is the one the format describes for version 3 files (512-byte sectors): the
// header, the large streams (4,096 bytes and more), then the sectors of the mini stream that
// holds the small ones in 64-byte pieces, of its allocation table, of the directory, of the
// allocation table and last of the sectors that list the allocation table's sectors beyond
// the 109 the header lists. Each storage's elements form a red-black tree in the format's
// name order (directory_tree.cc), as readers that search or walk the tree expect.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/compound_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using namespace cfb;  // the format's numbers, throughout this file

constexpr size_t SectorSize = 512;
constexpr size_t MiniSectorSize = 64;
constexpr size_t MiniStreamCutoff = 4096;
constexpr size_t PerSector = SectorSize / 4;            // allocation table entries in a sector
constexpr uint32_t DifatSector = 0xFFFFFFFC;            // marks a sector that lists FAT sectors
constexpr size_t ListedPerDifatSector = PerSector - 1;  // its last entry leads to the next

size_t Pieces(size_t size, size_t piece) {
  return (size + piece - 1) / piece;
}

// One directory entry to be written, in the order of the directory.
struct Entry {
  const StorageNode* node;
  uint32_t child = NoEntry;
  uint32_t start = EndOfChain;
  bool mini = false;
};

// Numbers the elements below `root` depth first, and links each storage's elements as a
// red-black tree into `links`; the storages are kept in a stack of their own, not in the C++
// stack.
void Collect(const StorageNode& root, std::vector<Entry>* entries, std::vector<TreeLinks>* links) {
  std::vector<uint32_t> storages = {0};
  entries->push_back(Entry{&root});
  std::vector<std::pair<std::u16string, uint32_t>> elements;
  while (!storages.empty()) {
    const uint32_t self = storages.back();
    storages.pop_back();
    elements.clear();
    for (const std::shared_ptr<StorageNode>& child : (*entries)[self].node->children) {
      if (child == nullptr)
        continue;
      auto id = static_cast<uint32_t>(entries->size());
      entries->push_back(Entry{child.get()});
      elements.emplace_back(FoldedElementName(child->name), id);
      if (!child->isStream)
        storages.push_back(id);
    }
    links->resize(entries->size());
    (*entries)[self].child = LinkElementTree(std::move(elements), links);
    elements = {};
  }
}

// Chains `count` sectors from `first` in the allocation table.
void Chain(std::vector<uint32_t>* fat, size_t first, size_t count) {
  for (size_t i = 0; i < count; ++i)
    (*fat)[first + i] = i + 1 < count ? static_cast<uint32_t>(first + i + 1) : EndOfChain;
}

void PutTable(const std::vector<uint32_t>& table, size_t at, std::string* bytes) {
  for (size_t i = 0; i < table.size(); ++i)
    Put32(bytes, at + 4 * i, table[i]);
}

}  // namespace

bool LayOutCompoundFile(const StorageNode& root, CompoundSink* sink) {
  std::vector<Entry> entries;
  std::vector<TreeLinks> links;
  Collect(root, &entries, &links);

  // Where every stream goes: large ones into sectors of their own, small ones into the mini
  // stream.
  size_t bigSectors = 0, miniSectors = 0;
  for (Entry& entry : entries) {
    const size_t size = entry.node->isStream ? entry.node->data.size() : 0;
    if (size == 0)
      continue;
    entry.mini = size < MiniStreamCutoff;
    entry.start = static_cast<uint32_t>(entry.mini ? miniSectors : bigSectors);
    (entry.mini ? miniSectors : bigSectors) +=
        Pieces(size, entry.mini ? MiniSectorSize : SectorSize);
  }
  const size_t miniStreamAt = bigSectors;
  const size_t miniStreamSectors = Pieces(miniSectors * MiniSectorSize, SectorSize);
  const size_t miniFatAt = miniStreamAt + miniStreamSectors;
  const size_t miniFatSectors = Pieces(miniSectors * 4, SectorSize);
  const size_t directoryAt = miniFatAt + miniFatSectors;
  const size_t directorySectors = Pieces(entries.size() * EntrySize, SectorSize);
  const size_t fatAt = directoryAt + directorySectors;
  size_t fatSectors = 1, difatSectors = 0;
  for (;;) {
    difatSectors =
        fatSectors > HeaderFatSlots ? Pieces(fatSectors - HeaderFatSlots, ListedPerDifatSector) : 0;
    if (fatSectors * PerSector >= fatAt + fatSectors + difatSectors)
      break;
    ++fatSectors;
  }
  const size_t difatAt = fatAt + fatSectors;
  const size_t total = difatAt + difatSectors;
  if (total > LastRegularSector)
    return false;  // more than a version 3 file can number

  // The allocation tables. They come last in the file, so that a file cut short anywhere
  // misses some of them.
  std::vector<uint32_t> fat(fatSectors * PerSector, FreeSector);
  std::vector<uint32_t> miniFat(miniFatSectors * PerSector, FreeSector);
  for (const Entry& entry : entries) {
    const size_t size = entry.node->isStream ? entry.node->data.size() : 0;
    if (size > 0) {
      Chain(entry.mini ? &miniFat : &fat, entry.start,
            Pieces(size, entry.mini ? MiniSectorSize : SectorSize));
    }
  }
  Chain(&fat, miniStreamAt, miniStreamSectors);
  Chain(&fat, miniFatAt, miniFatSectors);
  Chain(&fat, directoryAt, directorySectors);
  for (size_t i = 0; i < fatSectors; ++i)
    fat[fatAt + i] = FatSector;
  for (size_t i = 0; i < difatSectors; ++i)
    fat[difatAt + i] = DifatSector;
  // The FAT sectors past the header's 109, listed in a chain of sectors whose last entry
  // leads to the next.
  std::vector<uint32_t> difat(difatSectors * PerSector, FreeSector);
  for (size_t i = HeaderFatSlots; i < fatSectors; ++i) {
    const size_t listed = i - HeaderFatSlots;
    difat[listed / ListedPerDifatSector * PerSector + listed % ListedPerDifatSector] =
        static_cast<uint32_t>(fatAt + i);
  }
  for (size_t i = 0; i < difatSectors; ++i) {
    difat[i * PerSector + ListedPerDifatSector] =
        i + 1 < difatSectors ? static_cast<uint32_t>(difatAt + i + 1) : EndOfChain;
  }

  // The header.
  std::string header(HeaderSize, '\0');
  static const unsigned char Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(&header[0], Signature, sizeof Signature);
  Put16(&header, 0x18, 0x003E);  // minor version
  Put16(&header, 0x1A, 0x0003);  // major version: 512-byte sectors
  Put16(&header, 0x1C, 0xFFFE);  // little-endian
  Put16(&header, 0x1E, 9);       // sector shift
  Put16(&header, 0x20, 6);       // mini sector shift
  Put32(&header, 0x2C, static_cast<uint32_t>(fatSectors));
  Put32(&header, 0x30, static_cast<uint32_t>(directoryAt));
  Put32(&header, 0x38, MiniStreamCutoff);
  Put32(&header, 0x3C, miniFatSectors > 0 ? static_cast<uint32_t>(miniFatAt) : EndOfChain);
  Put32(&header, 0x40, static_cast<uint32_t>(miniFatSectors));
  Put32(&header, 0x44, difatSectors > 0 ? static_cast<uint32_t>(difatAt) : EndOfChain);
  Put32(&header, 0x48, static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < HeaderFatSlots; ++i)
    Put32(&header, 0x4C + 4 * i, i < fatSectors ? static_cast<uint32_t>(fatAt + i) : FreeSector);

  // The header, the streams from the tree (the small ones each in whole pieces of the mini
  // stream), then the tables and the directory.
  static const char Padding[SectorSize] = {};
  auto pad = [&](size_t size, size_t piece) {
    return sink->Append(Padding, Pieces(size, piece) * piece - size);
  };
  auto table = [&](const std::vector<uint32_t>& values) {
    std::string bytes(4 * values.size(), '\0');
    PutTable(values, 0, &bytes);
    return sink->Append(bytes.data(), bytes.size());
  };
  if (!sink->Append(header.data(), header.size()))
    return false;
  for (bool mini : {false, true}) {
    for (const Entry& entry : entries) {
      const size_t size = entry.node->isStream ? entry.node->data.size() : 0;
      if (size == 0 || entry.mini != mini)
        continue;
      if (!sink->Append(entry.node->data.data(), size) ||
          !pad(size, mini ? MiniSectorSize : SectorSize)) {
        return false;
      }
    }
  }
  if (!pad(miniSectors * MiniSectorSize, SectorSize) || !table(miniFat))
    return false;
  // The directory, a sector at a time; entries past the last are unused, with empty links.
  std::string sector(SectorSize, '\0');
  for (size_t id = 0; id < directorySectors * (SectorSize / EntrySize); ++id) {
    const size_t at = id % (SectorSize / EntrySize) * EntrySize;
    std::fill(sector.begin() + at, sector.begin() + at + EntrySize, '\0');
    for (size_t link : {LeftAt, RightAt, ChildAt})
      Put32(&sector, at + link, NoEntry);
    if (id < entries.size()) {
      const Entry& entry = entries[id];
      const StorageNode& node = *entry.node;
      const std::u16string name = id == 0 ? u"Root Entry" : node.name;
      for (size_t i = 0; i < name.size(); ++i)
        Put16(&sector, at + 2 * i, name[i]);
      Put16(&sector, at + NameLengthAt, static_cast<uint16_t>(2 * (name.size() + 1)));
      sector[at + TypeAt] = id == 0 ? RootType : node.isStream ? StreamType : StorageType;
      sector[at + ColourAt] = links[id].red ? Red : Black;
      Put32(&sector, at + LeftAt, links[id].left);
      Put32(&sector, at + RightAt, links[id].right);
      Put32(&sector, at + ChildAt, entry.child);
      if (!node.isStream) {
        unsigned char clsid[16];
        ClassIdToBytes(node.clsid, clsid);
        std::memcpy(&sector[at + ClassAt], clsid, sizeof clsid);
      }
      if (id == 0) {
        Put32(&sector, at + StartAt,
              miniSectors > 0 ? static_cast<uint32_t>(miniStreamAt) : EndOfChain);
        Put32(&sector, at + SizeAt, static_cast<uint32_t>(miniSectors * MiniSectorSize));
      } else if (node.isStream) {
        Put32(&sector, at + StartAt, entry.start);
        Put32(&sector, at + SizeAt, static_cast<uint32_t>(node.data.size()));
      }
    }
    if (at + EntrySize == SectorSize && !sink->Append(sector.data(), sector.size()))
      return false;
  }
  return table(fat) && table(difat) && sink->Finish();
}

}  // namespace ole32
