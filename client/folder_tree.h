// Folders of a mail database as a tree of directories, both ways. A folder's name is a path
// nested at "\" ("Projects\2024"); its directory is that path with "/" under the export's
// root, each level made safe as a name on Windows and on POSIX, so that no folder name can
// reach outside the root or name a directory that cannot be made. `zarvo export --tree` writes
// each folder into its directory, `zarvo verify --tree` looks for it there, and `zarvo import
// --tree` turns each directory back into the folder of the same path.
#ifndef ZARVO_CLIENT_FOLDER_TREE_H_
#define ZARVO_CLIENT_FOLDER_TREE_H_

#include <string>
#include <vector>

#include "platform/nnotes/nnotes.h"

namespace client {

// `level` (one level of a folder name, between two "\") made safe as a directory name:
// each character Windows refuses in a name (< > : " / | ? * and the control characters
// 0x01 to 0x1F, 0x7F) becomes "_"; trailing points and blanks, which Windows drops, become
// "_"; a device name (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, in any case, as the
// part before the first point with trailing blanks left out) gets "_" after it; an empty
// level is "_". Points and hyphens inside the name are kept: "v1.2-old" stays as it is.
std::string SafeDirectoryName(const std::string& level);

// Where a folder's documents go under the export's root.
struct FolderDirectory {
  NOTEID folder = 0;
  std::string name;      // the folder's name, as the database holds it
  std::string relative;  // its directory under the root, levels joined with "/"
  bool changed = false;  // whether `relative` is not just `name` with "\" as "/"
};

// The directories of `folders`, in their order: each level made safe; two folders whose
// directories would be the same (also when they differ only in case, as on Windows) are told
// apart by "_2", "_3", ... after the last level of the later one, in the order the folders are
// given. The same folders in the same order always give the same directories, so that a
// later run finds what an earlier one wrote.
std::vector<FolderDirectory> FolderDirectories(const std::vector<nnotes::FolderInfo>& folders);

// The folder name for a directory `relative` to the import's root (levels joined with "/"):
// the levels joined with "\".
std::string FolderNameOf(const std::string& relative);

}  // namespace client

#endif  // ZARVO_CLIENT_FOLDER_TREE_H_
