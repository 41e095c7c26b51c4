// Checks a compound file's directory trees from the file's bytes. Names are upper-cased with
// the C library's wide-character mapping in the C.UTF-8 locale (Unicode's simple mapping), not
// with ole32's own table, so that the two can disagree.
#include "platform/testing/directory_check.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace testhost {
namespace {

// None marks a missing left, right or child link. U32 also returns it for bytes past the file's
// end, so a cut-off file reads as absent links. End marks the end of a sector chain.
constexpr uint32_t None = 0xFFFFFFFF;
constexpr uint32_t End = 0xFFFFFFFE;

// Reads a little-endian 32-bit value.
uint32_t U32(const std::string& file, size_t at) {
  if (at + 4 > file.size())
    return None;
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(file[at + i]);
  return value;
}

// A surrogate keeps its value. Without the C.UTF-8 locale only a to z are mapped. An upper case
// above 0xFFFF leaves the unit as it is, because one unit cannot hold it.
char16_t UpperUnit(char16_t unit) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unit >= 0xD800 && unit <= 0xDFFF)
    return unit;  // half of a pair: compared as it is
  if (utf8 == static_cast<locale_t>(0))
    return unit >= u'a' && unit <= u'z' ? unit - 0x20 : unit;
  wint_t upper = towupper_l(unit, utf8);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

struct Entry {
  std::u16string key;  // the name upper-cased
  int type = 0;
  bool red = false;
  uint32_t left = None, right = None, child = None;
};

// Header byte 0x1E holds the sector shift: 9 for 512-byte sectors, 12 for 4096-byte ones. Any
// other value, or a file under 512 bytes, means no compound file.
std::vector<Entry> ReadEntries(const std::string& file, DirectoryShape* shape) {
  std::vector<Entry> entries;
  unsigned shift = file.size() >= 512 ? static_cast<unsigned char>(file[0x1E]) : 0;
  if (shift != 9 && shift != 12) {
    shape->faults.push_back("layout: no compound file header");
    return entries;
  }
  const size_t sectorSize = size_t{1} << shift;
  // The header takes the first sector-sized block, so sector n starts at (n + 1) << shift. With
  // shift 9, sector 0 is at 512.
  auto offset = [&](uint32_t sector) { return (size_t{sector} + 1) << shift; };
  std::vector<uint32_t> fatSectors;
  for (uint32_t i = 0; i < 109; ++i)
    fatSectors.push_back(U32(file, 0x4C + 4 * i));
  // The first 109 FAT sector numbers are in the header. The rest come from the chain that starts
  // at 0x44, where each sector's last 4 bytes point to the next sector. The limit of 100000 ends a
  // chain that loops.
  for (uint32_t next = U32(file, 0x44), seen = 0; next < End && seen < 100000; ++seen) {
    for (size_t at = 0; at + 4 < sectorSize; at += 4)
      fatSectors.push_back(U32(file, offset(next) + at));
    next = U32(file, offset(next) + sectorSize - 4);
  }
  fatSectors.resize(std::min<size_t>(fatSectors.size(), U32(file, 0x2C)));
  std::vector<uint32_t> fat;
  for (uint32_t sector : fatSectors) {
    for (size_t at = 0; at < sectorSize; at += 4)
      fat.push_back(U32(file, offset(sector) + at));
  }
  std::string directory;
  // The directory's chain starts at 0x30 and follows the FAT. The size check ends a chain that
  // loops, since the directory can never be longer than the file.
  for (uint32_t sector = U32(file, 0x30); sector != End; sector = fat[sector]) {
    if (sector >= fat.size() || offset(sector) + sectorSize > file.size() ||
        directory.size() > file.size()) {
      shape->faults.push_back("layout: the directory's chain is broken");
      return {};
    }
    directory.append(file, offset(sector), sectorSize);
  }
  for (size_t at = 0; at + 128 <= directory.size(); at += 128) {
    Entry entry;
    // The name's length in bytes is at 0x40, capped at 64 bytes (32 units). The loop leaves out
    // the last unit, the terminating zero.
    size_t units = std::min<size_t>(64, U32(directory, at + 0x40) & 0xFFFF) / 2;
    for (size_t i = 0; i + 1 < units; ++i) {
      entry.key.push_back(UpperUnit(
          static_cast<char16_t>(static_cast<unsigned char>(directory[at + 2 * i]) |
                                static_cast<unsigned char>(directory[at + 2 * i + 1]) << 8)));
    }
    entry.type = directory[at + 0x42];
    // A colour byte of 0 means red; any other value means black.
    entry.red = directory[at + 0x43] == 0;
    entry.left = U32(directory, at + 0x44);
    entry.right = U32(directory, at + 0x48);
    entry.child = U32(directory, at + 0x4C);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The shorter name sorts first, and names of one length compare unit by unit: "Z" comes before
// "AB".
bool Less(const std::u16string& a, const std::u16string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// Walks each storage's child tree in order, starting from the root entry (type 5). It checks for a
// red root, a red entry with a red child, paths of different black heights, names out of order,
// and depth. Each storage (type 1) it finds is queued for its own walk.
DirectoryShape CheckDirectory(const std::string& file) {
  DirectoryShape shape;
  std::vector<Entry> entries = ReadEntries(file, &shape);
  if (entries.empty() || entries[0].type != 5) {
    shape.faults.push_back("layout: no root entry");
    return shape;
  }
  std::vector<bool> reached(entries.size(), false);
  reached[0] = true;
  std::vector<uint32_t> storages = {0};
  while (!storages.empty()) {
    uint32_t storage = storages.back();
    storages.pop_back();
    std::string where = "storage entry " + std::to_string(storage) + ": ";
    uint32_t root = entries[storage].child;
    if (root != None && root < entries.size() && entries[root].red)
      shape.faults.push_back("colour: " + where + "red root");
    // In-order walk, iterative: a list-shaped tree may be thousands of elements deep.
    struct Step {
      uint32_t id;
      size_t depth, blacks;
    };
    std::vector<Step> stack;
    uint32_t previous = None;
    size_t blackHeight = 0, elements = 0, treeDeepest = 0;
    bool heightSeen = false, broken = false;
    // This runs at each missing link, with the number of black entries on the way there. The first
    // call sets the height. The first mismatch is reported once per storage, and later ones are
    // not.
    auto endOfPath = [&](size_t blacks) {
      if (heightSeen && blacks != blackHeight && !broken)
        shape.faults.push_back("colour: " + where + "paths of different black heights");
      broken = broken || (heightSeen && blacks != blackHeight);
      heightSeen = true;
      blackHeight = blacks;
    };
    uint32_t at = root;
    size_t depth = 1, blacks = 0;
    while (at != None || !stack.empty()) {
      for (; at != None; ++depth) {
        // A link out of range, to an unused entry (type 0), or to an entry already reached means a
        // cycle or a shared entry. The check stops there.
        if (at >= entries.size() || reached[at] || entries[at].type == 0) {
          shape.faults.push_back("layout: " + where + "link to entry " + std::to_string(at));
          return shape;
        }
        reached[at] = true;
        blacks += entries[at].red ? 0 : 1;
        stack.push_back({at, depth, blacks});
        treeDeepest = std::max(treeDeepest, depth);
        if (entries[at].left == None)
          endOfPath(blacks);
        at = entries[at].left;
      }
      Step step = stack.back();
      stack.pop_back();
      const Entry& entry = entries[step.id];
      for (uint32_t kid : {entry.left, entry.right}) {
        if (entry.red && kid != None && kid < entries.size() && entries[kid].red)
          shape.faults.push_back("colour: " + where + "red entry " + std::to_string(step.id) +
                                 " has a red child");
      }
      // Names must strictly increase in order. Two names that are equal after upper-casing also
      // fault.
      if (previous != None && !Less(entries[previous].key, entry.key))
        shape.faults.push_back("order: " + where + "entry " + std::to_string(step.id) +
                               " follows one that is not smaller");
      previous = step.id;
      if (entry.type == 1)
        storages.push_back(step.id);
      ++elements;
      if (entry.right == None)
        endOfPath(step.blacks);
      at = entry.right;
      // The right subtree starts one level below the visited entry and with its black count.
      depth = step.depth + 1;
      blacks = step.blacks;
    }
    shape.widest = std::max(shape.widest, elements);
    shape.deepest = std::max(shape.deepest, treeDeepest);
    // Depth may be at most 2·log2(n + 1). With 7 elements the bound is 6, so a tree 7 deep faults.
    if (static_cast<double>(treeDeepest) > 2 * std::log2(static_cast<double>(elements) + 1))
      shape.faults.push_back("depth: " + where + std::to_string(elements) + " elements, " +
                             std::to_string(treeDeepest) + " deep");
  }
  // Counts the used entries and reports any that no storage's tree reached.
  for (size_t id = 0; id < entries.size(); ++id) {
    if (entries[id].type != 0)
      ++shape.entries;
    if (entries[id].type != 0 && !reached[id])
      shape.faults.push_back("unreached: entry " + std::to_string(id));
  }
  return shape;
}

// Matches the kind followed by ':'. "colour" matches "colour: storage entry 0: red root", but
// "col" does not.
bool HasFault(const DirectoryShape& shape, const std::string& kind) {
  for (const std::string& fault : shape.faults) {
    if (fault.compare(0, kind.size() + 1, kind + ":") == 0)
      return true;
  }
  return false;
}

}  // namespace testhost
