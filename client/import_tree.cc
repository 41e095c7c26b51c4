// The walk over an import's tree; see import_tree.h.
#include "client/import_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/client_host.h"
#include "client/folder_tree.h"
#include "client/visible_text.h"

namespace client {

// Walks with an explicit stack rather than recursion; one std::error_code is shared by the root's
// resolution and every directory listing, and is cleared after each listing that fails.
std::vector<TreeDirectory> TreeDirectories(const std::string& argument,
                                           std::vector<std::string>* said, size_t* others) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::absolute(argument, error).lexically_normal();
  // A trailing slash leaves an empty filename: "/x/out/" becomes "/x/out", while "/" stays itself.
  if (!root.has_filename() && root != root.root_path())
    root = root.parent_path();  // "out/" is the folder "out"
  // Messages use the argument as the user spelled it, so relative paths stay relative in what is
  // said.
  std::filesystem::path shownRoot(argument);
  std::vector<TreeDirectory> directories;
  // A (device, inode) pair already seen means a bind mount has led back to a directory already
  // entered.
  std::set<std::pair<dev_t, ino_t>> entered;
  // Depth first: the directories still to walk, the next one last.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    std::string relative = std::move(pending.back());
    pending.pop_back();
    std::filesystem::path path = relative.empty() ? root : root / relative;
    std::string shown = (relative.empty() ? shownRoot : shownRoot / relative).string();
    struct stat info {};
    // When stat fails, the directory is still entered; its listing then fails and is reported as a
    // refused entry below.
    if (::stat(path.c_str(), &info) == 0 && !entered.insert({info.st_dev, info.st_ino}).second) {
      said->push_back(shown + ": the same folder as one above it (a mount), not entered again");
      continue;
    }
    TreeDirectory directory{relative, {}};
    // The directory's files go straight into its list, each by its name alone: a directory
    // of a whole mailbox's 100,000 files holds no copy of their paths.
    directory.files.AddFolder(shown, path.string());
    std::vector<std::string> below;
    std::filesystem::directory_iterator walk(path, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      std::error_code kind;
      std::string name = walk->path().filename().string();
      std::string under = relative.empty() ? name : relative + "/" + name;
      // is_directory follows the link and is_symlink does not, so this test must come before the
      // plain directory test; otherwise linked directories would be walked.
      if (walk->is_directory(kind) && walk->is_symlink(kind)) {
        said->push_back((shownRoot / under).string() +
                        ": a symbolic link to a folder, not followed");
      } else if (walk->is_directory(kind)) {
        below.push_back(under);
      } else if (walk->is_regular_file(kind) && IsMessageFileName(name)) {
        directory.files.AddUnderFolder(name);
      } else {
        // Counts every other entry: regular files not named as messages, but also sockets, devices
        // and entries whose kind could not be read.
        ++*others;
      }
    }
    directory.files.SortFrom(0);
    // Refusals are set only after sorting, so each refusal stays with its own file.
    for (size_t i = 0; i < directory.files.size(); ++i)
      directory.files.SetRefusal(i, NotAMessageFile(directory.files[i].path));
    if (error) {
      // The refused entry for the directory comes first, then the files read before the error.
      ImportFileList files;
      files.push_back({shown, path.string(), "cannot read the folder: " + error.message()});
      for (size_t i = 0; i < directory.files.size(); ++i)
        files.push_back(directory.files[i]);
      directory.files = std::move(files);
      error.clear();
    }
    directories.push_back(std::move(directory));
    // Pushed in reverse name order so the smallest is popped first: for below {"a", "b"}, "b" goes
    // on the stack first and "a" is walked next.
    std::sort(below.rbegin(), below.rend());
    for (std::string& next : below)
      pending.push_back(std::move(next));
  }
  return directories;
}

bool TreeFolders(DBHANDLE db, const std::string& root, const std::string& top, bool createTop,
                 std::vector<TreeFolder>* folders) {
  std::vector<std::string> said;
  size_t others = 0;
  std::vector<TreeDirectory> directories = TreeDirectories(root, &said, &others);
  for (const std::string& line : said)
    PrintError(line);
  if (others > 0) {
    std::fprintf(stderr, "zarvo: %zu file%s under %s, not named .msg, %s left out\n", others,
                 others == 1 ? "" : "s", Visible(root).c_str(), others == 1 ? "is" : "are");
  }
  size_t made = 0;
  for (TreeDirectory& directory : directories) {
    TreeFolder folder;
    folder.name = directory.relative.empty() ? top : FolderNameOf(directory.relative);
    folder.files = std::move(directory.files);
    // A root with no message files yields no folder, so `top` is neither looked up nor required.
    if (directory.relative.empty() && folder.files.empty())
      continue;
    STATUS status = nnotes::FindFolder(db, folder.name, &folder.folder);
    // Folders for subdirectories are always made when missing; the top folder is made only with
    // createTop.
    if (status != 0 && (!directory.relative.empty() || createTop)) {
      status = nnotes::CreateFolder(db, folder.name, &folder.folder);
      made += status == 0 ? 1 : 0;
      if (status != 0) {
        std::string refusal =
            "its folder \"" + folder.name + "\" cannot be made: " + DatabaseTrouble(status);
        PrintError(refusal);
        for (size_t i = 0; i < folder.files.size(); ++i)
          folder.files.SetRefusal(i, refusal);
        // A zero folder makes the caller treat every file as refused instead of filing into a
        // stale ID.
        folder.folder = 0;
      }
    } else if (status != 0) {
      PrintError("no folder named \"" + top +
                 "\" for the files directly in the tree (see: zarvo folders DB; "
                 "--create-folder makes it)");
      // Folders pushed for earlier directories remain in `folders` after this early return.
      return false;
    }
    folders->push_back(std::move(folder));
  }
  if (made > 0)
    std::fprintf(stderr, "zarvo: made %zu folder%s of the tree\n", made, made == 1 ? "" : "s");
  return true;
}

}  // namespace client
