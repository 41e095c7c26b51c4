// DOS paths mapped onto the POSIX file system, with Windows' name rules.
#include "platform/kernel32/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/common/utf.h"

namespace kernel32 {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive comparison as Windows does it, by upper-casing UTF-16 units of the
// Latin, Greek and Cyrillic letters; other characters compare exactly.
char32_t Fold(char32_t c) {
  if (c >= 'a' && c <= 'z')
    return c - 32;
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return c - 32;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
    return c - 32;
  if (c >= 0x430 && c <= 0x44F)
    return c - 32;
  if (c >= 0x450 && c <= 0x45F)
    return c - 80;
  return c;
}

// The key under which a name is matched: every character folded.
std::string FoldedKey(const std::string& name) {
  const auto* data = reinterpret_cast<const unsigned char*>(name.data());
  std::string key;
  key.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size())
    utf::AppendUtf8(Fold(utf::DecodeUtf8(data, name.size(), &pos)), &key);
  return key;
}

// What a folder holds, by folded name, as of the folder's last change time. Listings are read
// again only when the folder changed behind our back, so looking up names in a folder of
// 10,000 files costs a hash lookup, not a scan.
struct FolderListing {
  timespec changed{};
  std::unordered_map<std::string, std::string> names;  // folded name to name
};

std::mutex ListingMutex;
std::unordered_map<std::string, FolderListing>& Listings() {
  static auto* listings = new std::unordered_map<std::string, FolderListing>();
  return *listings;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The listing of `folder`, read again if the folder changed. REQUIRES: ListingMutex held.
const FolderListing* CurrentListing(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return nullptr;
  FolderListing& listing = Listings()[folder];
  if (SameTime(listing.changed, info.st_mtim) && !listing.names.empty())
    return &listing;
  listing.names.clear();
  listing.changed = info.st_mtim;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return &listing;
  while (dirent* entry = ::readdir(dir))
    listing.names.emplace(FoldedKey(entry->d_name), entry->d_name);
  ::closedir(dir);
  return &listing;
}

// The entry of `folder` that `name` names: itself when it exists, else the entry that matches
// case-insensitively, else `name` (a file yet to be made).
std::string ResolveComponent(const std::string& folder, const std::string& name) {
  std::string exact = folder + (folder == "/" ? "" : "/") + name;
  struct stat info {};
  if (::lstat(exact.c_str(), &info) == 0)
    return name;
  std::lock_guard<std::mutex> lock(ListingMutex);
  const FolderListing* listing = CurrentListing(folder.empty() ? "." : folder);
  if (listing == nullptr)
    return name;
  auto it = listing->names.find(FoldedKey(name));
  return it != listing->names.end() ? it->second : name;
}

bool ReservedDeviceName(const std::string& name) {
  std::string stem;
  for (char c : name.substr(0, name.find('.')))
    stem.push_back(Lower(c));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  for (const char* reserved : {"con", "prn", "aux", "nul"}) {
    if (stem == reserved)
      return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

void NoteFolderChange(const std::string& posixPath, bool created) {
  size_t slash = posixPath.rfind('/');
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : posixPath.substr(0, slash);
  std::string name = slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
  std::lock_guard<std::mutex> lock(ListingMutex);
  auto it = Listings().find(folder);
  if (it == Listings().end())
    return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    Listings().erase(it);
    return;
  }
  if (created) {
    it->second.names.emplace(FoldedKey(name), name);
  } else {
    it->second.names.erase(FoldedKey(name));
  }
  it->second.changed = info.st_mtim;
}

bool ValidWindowsName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return name == "." || name == "..";
  for (unsigned char c : name) {
    if (c < 32)
      return false;
    for (char bad : std::string("<>:\"/\\|?*")) {
      if (c == static_cast<unsigned char>(bad))
        return false;
    }
  }
  return !ReservedDeviceName(name);
}

bool PosixPath(const std::string& dosPath, std::string* posix) {
  std::string rest = dosPath;
  std::string result;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (Lower(rest[0]) != 'z')
      return false;
    rest = rest.substr(2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/'))
      return false;
    result = "/";
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    result = "/";  // the root of the current drive, which is Z:
  }
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string::npos)
      end = rest.size();
    std::string component = rest.substr(start, end - start);
    if (!component.empty())
      components.push_back(component);
    start = end + 1;
  }
  for (size_t i = 0; i < components.size(); ++i) {
    if (!ValidWindowsName(components[i]))
      return false;
    std::string folder = result.empty() ? "." : result;
    if (components[i] != "." && components[i] != "..") {
      components[i] = ResolveComponent(folder == "/" ? "/" : folder, components[i]);
    }
    if (!result.empty() && result.back() != '/')
      result += "/";
    result += components[i];
  }
  if (result.empty())
    result = ".";
  *posix = result;
  return true;
}

bool PosixPath(const std::u16string& dosPath, std::string* posix) {
  return PosixPath(utf::Utf16ToUtf8(dosPath), posix);
}

std::string DosPath(const std::string& posixPath) {
  std::string dos = posixPath;
  for (char& c : dos) {
    if (c == '/')
      c = '\\';
  }
  return !posixPath.empty() && posixPath[0] == '/' ? "Z:" + dos : dos;
}

}  // namespace kernel32
