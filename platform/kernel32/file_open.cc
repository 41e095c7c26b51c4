// The C library's file open on Windows paths, as the filters' file-stream binding reaches it
// on this platform: the DOS path is mapped (Windows name rules, names matched
// case-insensitively), then opened with fopen.
//
// The exporter probes NAME.msg, NAME_1.msg, ... until one cannot be opened, so a probe is
// answered from the folder's cached listing: a listed name is opened at once (one system
// call), an unlisted one costs one stat of its folder and no open when only read.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/file_streams.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/fault.h"

namespace {

// fopen on what `found` names, as Windows opens it: no stream on a folder, and none on a
// name that is not there unless `mode` makes it.
FILE* OpenFound(const kernel32::PathLookup& found, const char* mode) {
  bool onlyReads = mode[0] == 'r' && std::strchr(mode, '+') == nullptr;
  struct stat info {};
  switch (found.entry) {
    case kernel32::Entry::kFolder:
      errno = EISDIR;
      return nullptr;
    case kernel32::Entry::kMissing:
      if (onlyReads) {
        errno = ENOENT;
        return nullptr;
      }
      break;
    case kernel32::Entry::kUnknown:
      if (::stat(found.posix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return nullptr;
      }
      break;
    case kernel32::Entry::kFile:
      break;
  }
  FILE* stream = std::fopen(found.posix.c_str(), mode);
  if (stream != nullptr && found.entry == kernel32::Entry::kMissing)
    kernel32::NoteFolderChange(found.posix, /*created=*/true);
  return stream;
}

}  // namespace

extern "C" FILE* ZCDECL ZarvoOpenFileW(const WCHAR* path, const char* mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  return ZarvoOpenFileA(utf::Utf16ToUtf8(path).c_str(), mode);
}

extern "C" FILE* ZCDECL ZarvoOpenFileA(const char* path, const char* mode) {
  if (fault::Check("fopen", nullptr) || path == nullptr || mode == nullptr)
    return nullptr;
  kernel32::PathLookup found;
  if (!kernel32::LookUpPath(std::string(path), /*checkFolder=*/false, &found))
    return nullptr;
  FILE* stream = OpenFound(found, mode);
  if (stream == nullptr && errno == ENOENT && found.entry == kernel32::Entry::kFile) {
    // Listed but gone: the listing (or the folder's resolution) is out of date.
    kernel32::ForgetFolderOf(found.posix);
    if (!kernel32::LookUpPath(std::string(path), /*checkFolder=*/true, &found))
      return nullptr;
    stream = OpenFound(found, mode);
  }
  return stream;
}
