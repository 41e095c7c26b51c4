// Folder names to directories and back; see folder_tree.h.
#include "client/folder_tree.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace client {
namespace {

std::vector<std::string> LevelsOf(const std::string& text, char separator) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    levels.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return levels;
    start = end + 1;
  }
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether `name` is a device name on Windows, judged as the part before its first point with
// trailing blanks left out.
bool IsDeviceName(const std::string& name) {
  std::string base = Lower(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul")
    return true;
  if (base.size() != 4 || (base.compare(0, 3, "com") != 0 && base.compare(0, 3, "lpt") != 0))
    return false;
  return std::isdigit(static_cast<unsigned char>(base[3])) != 0;
}

}  // namespace

std::string SafeDirectoryName(const std::string& level) {
  std::string safe;
  safe.reserve(level.size() + 1);
  for (char c : level) {
    unsigned char u = static_cast<unsigned char>(c);
    bool refused = u < 0x20 || u == 0x7f || std::strchr("<>:\"/\\|?*", c) != nullptr;
    safe.push_back(refused ? '_' : c);
  }
  for (size_t i = safe.size(); i > 0 && (safe[i - 1] == '.' || safe[i - 1] == ' '); --i)
    safe[i - 1] = '_';
  if (safe.empty())
    return "_";
  if (IsDeviceName(safe)) {
    size_t point = safe.find('.');
    size_t end = point == std::string::npos ? safe.size() : point;
    while (end > 0 && safe[end - 1] == ' ')
      --end;
    safe.insert(end, "_");
  }
  return safe;
}

std::vector<FolderDirectory> FolderDirectories(const std::vector<nnotes::FolderInfo>& folders) {
  std::vector<FolderDirectory> result(folders.size());
  // Parents before their children, so that a child lands in its parent's directory even where
  // that one was told apart from another; otherwise in the order given.
  std::vector<size_t> order(folders.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::count(folders[a].name.begin(), folders[a].name.end(), '\\') <
           std::count(folders[b].name.begin(), folders[b].name.end(), '\\');
  });
  std::map<std::string, std::string> directoryOf;  // lower-case folder name -> its directory
  std::set<std::string> taken;                     // lower-case directories given out
  for (size_t index : order) {
    const nnotes::FolderInfo& folder = folders[index];
    std::vector<std::string> levels = LevelsOf(folder.name, '\\');
    // The deepest ancestor that is a folder itself gives the start; the levels below it are
    // made safe one by one.
    std::string relative;
    size_t from = 0;
    for (size_t depth = levels.size() - 1; depth > 0; --depth) {
      std::string ancestor = levels[0];
      for (size_t i = 1; i < depth; ++i)
        ancestor += "\\" + levels[i];
      auto found = directoryOf.find(Lower(ancestor));
      if (found != directoryOf.end()) {
        relative = found->second;
        from = depth;
        break;
      }
    }
    for (size_t i = from; i < levels.size(); ++i)
      relative += (relative.empty() ? "" : "/") + SafeDirectoryName(levels[i]);
    std::string unique = relative;
    for (int n = 2; taken.count(Lower(unique)) != 0; ++n)
      unique = relative + "_" + std::to_string(n);
    taken.insert(Lower(unique));
    directoryOf[Lower(folder.name)] = unique;
    std::string plain = folder.name;
    std::replace(plain.begin(), plain.end(), '\\', '/');
    result[index] = FolderDirectory{folder.id, folder.name, unique, unique != plain};
  }
  return result;
}

std::string FolderNameOf(const std::string& relative) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

}  // namespace client
