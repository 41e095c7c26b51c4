/*
 * Tests SafeDirectoryName on single levels and FolderDirectories on a mixed list of folders,
 * covering refused characters, trailing points, device names, nesting under a parent listed after
 * its child, case-insensitive collisions and a repeated call giving the same directories.
 */
#include "client/folder_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

TEST(FolderTreeTest, EachLevelIsMadeSafeAndKeepsWhatWindowsAllows) {
  struct Case {
    const char* level;
    const char* safe;
  } cases[] = {
      {"Inbox", "Inbox"},
      {"v1.2-old", "v1.2-old"},
      {"A?B", "A_B"},
      {"a/b", "a_b"},
      {"x:y*z", "x_y_z"},
      {"<\"|>", "____"},
      {"tab\there", "tab_here"},
      {"..", "__"},
      {".", "_"},
      {"", "_"},
      {"end. ", "end__"},
      {"CON", "CON_"},
      {"nul.txt", "nul_.txt"},
      {"com1", "com1_"},
      {"Lpt9.x", "Lpt9_.x"},
      {"COM", "COM"},
      {"console", "console"},
      {"Grüße", "Grüße"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.safe, SafeDirectoryName(c.level)) << c.level;
}

TEST(FolderTreeTest, FoldersNestUnderTheirParentsAndCollisionsAreToldApart) {
  std::vector<nnotes::FolderInfo> folders = {
      {1, "Inbox", 0}, {2, "Projects\\2024", 0}, {3, "Projects", 0}, {4, "A?", 0},
      {5, "A_", 0},    {6, "A?\\x", 0},          {7, "inbox", 0},    {8, "Orphan\\..\\y", 0},
  };
  std::vector<FolderDirectory> dirs = FolderDirectories(folders);
  ASSERT_EQ(folders.size(), dirs.size());
  // Projects\2024 is placed after Projects for having more levels; A_ collides with the A_ of A?
  // and becomes A__2; A?\x nests under A_; inbox collides with Inbox ignoring case; Orphan is no
  // folder, so .. becomes __.
  const char* expected[] = {"Inbox", "Projects/2024", "Projects", "A_",
                            "A__2",  "A_/x",          "inbox_2",  "Orphan/__/y"};
  for (size_t i = 0; i < dirs.size(); ++i) {
    EXPECT_EQ(folders[i].id, dirs[i].folder);
    EXPECT_EQ(folders[i].name, dirs[i].name);
    EXPECT_EQ(expected[i], dirs[i].relative) << folders[i].name;
  }
  // changed is false only where relative equals the name with "/" for "\", as Projects/2024 does.
  EXPECT_FALSE(dirs[0].changed);
  EXPECT_FALSE(dirs[1].changed);
  EXPECT_TRUE(dirs[3].changed);
  EXPECT_TRUE(dirs[6].changed);
  // The same folders give the same directories again.
  std::vector<FolderDirectory> again = FolderDirectories(folders);
  for (size_t i = 0; i < dirs.size(); ++i)
    EXPECT_EQ(dirs[i].relative, again[i].relative);
  EXPECT_EQ("Projects\\2024", FolderNameOf("Projects/2024"));
}

}  // namespace
}  // namespace client
