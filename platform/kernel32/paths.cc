// DOS paths mapped onto the POSIX file system, with Windows' name rules.
#include "platform/kernel32/paths.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/common/utf.h"
#include "platform/kernel32/path_cache.h"

namespace kernel32 {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The entry of `folder` that `name` names: itself when it exists, else the entry that matches
// case-insensitively, else `name` (a file yet to be made).
std::string ResolveComponent(const std::string& folder, const std::string& name) {
  std::string exact = folder + (folder == "/" ? "" : "/") + name;
  struct stat info {};
  if (::lstat(exact.c_str(), &info) == 0)
    return name;
  PathLookup found;
  if (!LookUpInFolder(folder, name, &found))
    return name;
  return found.posix.substr(found.posix.rfind('/') + 1);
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
  bool port =
      stem.size() >= 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0);
  if (!port)
    return false;
  // Windows counts the superscripts one, two and three (UTF-8 C2 B9, C2 B2, C2 B3) as digits.
  std::string digit = stem.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A DOS path taken apart: whether it starts at the root (Z:\\ or \\) and its names.
struct DosComponents {
  bool rooted = false;
  std::vector<std::string> names;
};

// Takes `dosPath` apart; false for a drive other than Z: or a name Windows refuses.
bool Split(const std::string& dosPath, DosComponents* parts) {
  size_t start = 0;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    if (Lower(dosPath[0]) != 'z' || dosPath.size() == 2 ||
        (dosPath[2] != '\\' && dosPath[2] != '/'))
      return false;
    parts->rooted = true;
    start = 2;
  } else if (!dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/')) {
    parts->rooted = true;  // the root of the current drive, which is Z:
  }
  while (start <= dosPath.size()) {
    size_t end = dosPath.find_first_of("\\/", start);
    if (end == std::string::npos)
      end = dosPath.size();
    if (end > start) {
      parts->names.push_back(dosPath.substr(start, end - start));
      if (!ValidWindowsName(parts->names.back()))
        return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether the resolution of the DOS path's folder may be cached, and if so its text before the
// last name (the key it is cached under, as given) and that name. Only paths from the root
// are: a relative one names another folder after a chdir. A path that ends in a separator,
// "." or ".." is resolved whole.
bool SplitLast(const std::string& dosPath, std::string* dosFolder, std::string* name) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  bool rooted = (!dosPath.empty() && separator(dosPath[0])) ||
                (dosPath.size() >= 3 && Lower(dosPath[0]) == 'z' && dosPath[1] == ':' &&
                 separator(dosPath[2]));
  size_t last = dosPath.find_last_of("\\/");
  if (!rooted || last == dosPath.size() - 1)
    return false;
  *name = dosPath.substr(last + 1);
  if (*name == "." || *name == "..")
    return false;
  *dosFolder = dosPath.substr(0, last + 1);
  return true;
}

// The POSIX path of the first `count` names of `parts`, each matched as ResolveComponent
// matches it; "" for no names of a relative path.
std::string Resolve(const DosComponents& parts, size_t count) {
  std::string result = parts.rooted ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    const std::string& name = parts.names[i];
    bool special = name == "." || name == "..";
    std::string component = special ? name : ResolveComponent(result.empty() ? "." : result, name);
    if (!result.empty() && result.back() != '/')
      result += "/";
    result += component;
  }
  return result;
}

}  // namespace

bool ValidWindowsName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return name == "." || name == "..";
  for (unsigned char c : name) {
    if (c < 32)
      return false;
    if (std::strchr("<>:\"/\\|?*", c) != nullptr)
      return false;
  }
  return !ReservedDeviceName(name);
}

bool LookUpPath(const std::string& dosPath, Currency currency, PathLookup* found) {
  *found = PathLookup();
  std::string dosFolder;
  std::string name;
  bool cached = SplitLast(dosPath, &dosFolder, &name);
  if (cached && ValidWindowsName(name) && LookUpInCachedFolder(dosFolder, name, currency, found))
    return true;
  DosComponents parts;
  if (!Split(dosPath, &parts))
    return false;
  if (!cached) {
    std::string resolved = Resolve(parts, parts.names.size());
    found->posix = resolved.empty() ? "." : resolved;
    found->entry = Entry::kUnknown;
    return true;
  }
  CountFolderResolution();
  std::string folder = Resolve(parts, parts.names.size() - 1);
  if (LookUpInFolder(folder, name, found)) {
    RememberFolder(dosFolder, folder);
    return true;
  }
  found->posix = folder + (folder == "/" ? "" : "/") + name;  // a folder yet to be made
  found->entry = Entry::kUnknown;
  return true;
}

bool PosixPath(const std::string& dosPath, std::string* posix) {
  PathLookup found;
  if (!LookUpPath(dosPath, Currency::kNow, &found))
    return false;
  *posix = found.posix;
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
