// An independent check of a compound file's directory, for tests: whether the elements of
// every storage form a red-black tree in the order the format gives names, as readers that
// search or walk the tree expect. It reads the file's bytes itself, sharing no code with the
// compound-file code of ole32.
#ifndef ZARVO_PLATFORM_TESTING_DIRECTORY_CHECK_H_
#define ZARVO_PLATFORM_TESTING_DIRECTORY_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

struct DirectoryShape {
  // One line per fault, starting with its kind: "layout" (the file or directory cannot be
  // followed), "order" (a tree's elements out of name order), "colour" (a red root, a red
  // element with a red child, or paths with different numbers of black elements), "depth" (a
  // tree deeper than 2 * log2(elements + 1)), "unreached" (an entry in use that no tree holds).
  std::vector<std::string> faults;
  size_t deepest = 0;  // the most elements on one path from a storage into its tree
  size_t widest = 0;   // the most elements of one storage
  size_t entries = 0;  // entries in use, the root's included
};

// The shape of the directory of the compound file `file` (its whole content).
DirectoryShape CheckDirectory(const std::string& file);

// Whether `shape` has a fault of `kind`.
bool HasFault(const DirectoryShape& shape, const std::string& kind);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_DIRECTORY_CHECK_H_
