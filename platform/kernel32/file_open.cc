// The C library's file open on Windows paths, as the filters' file-stream binding reaches it
// on this platform: the DOS path is mapped (Windows name rules, names matched
// case-insensitively), then opened with fopen.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/file_streams.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/fault.h"

extern "C" FILE* ZCDECL ZarvoOpenFileW(const WCHAR* path, const char* mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  return ZarvoOpenFileA(utf::Utf16ToUtf8(path).c_str(), mode);
}

extern "C" FILE* ZCDECL ZarvoOpenFileA(const char* path, const char* mode) {
  if (fault::Check("fopen", nullptr) || path == nullptr || mode == nullptr)
    return nullptr;
  std::string posix;
  if (!kernel32::PosixPath(std::string(path), &posix))
    return nullptr;
  // Windows opens no stream on a folder; fopen here would.
  struct stat info {};
  if (::stat(posix.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return nullptr;
  return std::fopen(posix.c_str(), mode);
}
