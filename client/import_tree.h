// The directories of a tree of message files for `zarvo import --tree DIR`: each directory
// under DIR is the folder of the same path (folder_tree.h), the files directly in DIR go to
// the import's folder. The walk never leaves the tree by a symbolic link to a directory, nor
// enters a directory twice, so a link or a mount that leads back up cannot make it loop.
#ifndef ZARVO_CLIENT_IMPORT_TREE_H_
#define ZARVO_CLIENT_IMPORT_TREE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "client/import_files.h"
#include "host/windows_types.h"

namespace client {

struct TreeDirectory {
  std::string relative;  // under the root, levels joined with "/"; "" for the root itself
  // Its .msg files in name order, as a folder given to a flat import stands for them (regular
  // files, symbolic links to files followed), each refused with its cause as there; a
  // directory that cannot be read is one refused entry.
  ImportFileList files;
};

// The root `argument` (as given) first, then every directory under it, depth first in name
// order. A symbolic link to a directory is not followed and a directory met a second time (a
// bind mount of one above it) is not entered: each is said in a line of `said`. `others`
// counts the files left out for their names (not .msg), which a flat import leaves out too.
std::vector<TreeDirectory> TreeDirectories(const std::string& argument,
                                           std::vector<std::string>* said, size_t* others);

// A folder of the database and the files of its directory.
struct TreeFolder {
  NOTEID folder = 0;  // 0: it could not be made, and every file is refused for it
  std::string name;
  ImportFileList files;
};

// The folders for the tree at `root` (as given) in the database: for each directory under it
// the folder of the same path, found or made (a folder that cannot be made is said, and its
// files are refused for it), with the directory's files; the files directly in the root go
// into the folder `top`, left out when there are none and made when not there only with
// `createTop`. Says the links not followed, the files left out for their names and the
// folders made. False after saying so when `top` is needed and not there.
bool TreeFolders(DBHANDLE db, const std::string& root, const std::string& top, bool createTop,
                 std::vector<TreeFolder>* folders);

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_TREE_H_
