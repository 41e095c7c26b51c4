// The file-stream binding: opens through the target's C library and remembers what is open.
#include "host/file_streams.h"

#include <set>

namespace {

std::set<FILE*>& OpenStreams() {
  // Allocated on first use and never destroyed, so the set stays usable even from code that runs
  // during static destruction.
  static std::set<FILE*>* streams = new std::set<FILE*>();
  return *streams;
}

FILE* Remember(FILE* stream) {
  // A failed open returns null and is not recorded.
  if (stream != nullptr)
    OpenStreams().insert(stream);
  return stream;
}

}  // namespace

FILE* OpenFileStream(const WCHAR* path, const char* mode) {
  return Remember(ZarvoOpenFileW(path, mode));
}

FILE* OpenNarrowFileStream(const char* path, const char* mode) {
  return Remember(ZarvoOpenFileA(path, mode));
}

int CloseFileStream(FILE* stream) {
  OpenStreams().erase(stream);
  return std::fclose(stream);
}

int CloseAllFileStreams() {
  int closed = 0;
  for (FILE* stream : OpenStreams()) {
    std::fclose(stream);
    ++closed;
  }
  // Cleared after the loop rather than erased inside it, since erasing the current element would
  // invalidate the loop's iterator.
  OpenStreams().clear();
  return closed;
}
