// Gives the directory of a compound file being written the shape the format describes: the
// elements of each storage form a red-black tree, ordered as the format orders names (shorter
// names first, then by UTF-16 units after the simple upper-case mapping), and the storage's
// child link names the tree's root.
//
// The writer links each storage's elements as a list; that is no red-black tree, and readers
// that walk the tree recursively (Python's olefile among them) run out of stack on a storage
// of a few thousand elements, which a message with that many recipients or attachments has.
// Only each entry's sibling links, child link and colour change here.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using namespace cfb;  // the format's numbers, throughout this file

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
  return S_OK;
}

}  // namespace

HRESULT BalanceEntries(std::string* entries) {
  return RelinkStorages(entries);
}

}  // namespace ole32
