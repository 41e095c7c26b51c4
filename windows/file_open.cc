// The filters' file-stream binding on Windows: the C library's own opens, which take Windows
// paths as they are.
#include <cstdio>
#include <cwchar>
#include <string>

#include "host/file_streams.h"

extern "C" FILE* ZCDECL ZarvoOpenFileW(const WCHAR* path, const char* mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(reinterpret_cast<const wchar_t*>(path), wideMode.c_str());
}

extern "C" FILE* ZCDECL ZarvoOpenFileA(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr)
    return nullptr;
  return std::fopen(path, mode);
}
