// Gives the elements of a storage the shape the format describes for a directory: a red-black
// tree, ordered as the format orders names (shorter names first, then by UTF-16 units after
// the simple upper-case mapping), whose root the storage's child link names.
//
// A list (every element's right sibling the next, every entry black) is no red-black tree,
// and readers that walk the tree recursively (Python's olefile among them) run out of stack
// on a storage of a few thousand elements, which a message with that many recipients or
// attachments has. The tree here is as balanced as it can be: its depth is the logarithm of
// the number of elements.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

// Links `sorted[first, last)` into a tree whose subtrees differ in size by one at most, and
// returns its root. Every level but the deepest is then full: nodes on the full levels
// (`fullLevels` of them) are black and those below red, which gives every path the same
// number of black nodes and no red node a red child.
uint32_t LinkTree(const std::vector<uint32_t>& sorted, size_t first, size_t last, int depth,
                  int fullLevels, std::vector<TreeLinks>* links) {
  if (first == last)
    return cfb::NoEntry;
  size_t middle = first + (last - first) / 2;
  TreeLinks& node = (*links)[sorted[middle]];
  node.left = LinkTree(sorted, first, middle, depth + 1, fullLevels, links);
  node.right = LinkTree(sorted, middle + 1, last, depth + 1, fullLevels, links);
  node.red = depth > fullLevels;
  return sorted[middle];
}

}  // namespace

uint32_t LinkElementTree(std::vector<std::pair<std::u16string, uint32_t>> elements,
                         std::vector<TreeLinks>* links) {
  std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size())
      return a.first.size() < b.first.size();
    return a.first < b.first;  // char16_t compares as unsigned units
  });
  std::vector<uint32_t> sorted;
  sorted.reserve(elements.size());
  for (const auto& [key, id] : elements)
    sorted.push_back(id);
  int fullLevels = 0;  // floor(log2(n + 1))
  while ((size_t{2} << fullLevels) - 1 <= sorted.size())
    ++fullLevels;
  return LinkTree(sorted, 0, sorted.size(), 1, fullLevels, links);
}

}  // namespace ole32
