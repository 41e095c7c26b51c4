// Holders for what one import takes: each gives its handle or object back when the holder
// goes, so every way out of an import releases the same things in the same order, the order
// in which the holders are declared (the last declared goes first).
#ifndef ZARVO_IMPORT_IMPORT_HOLDERS_H_
#define ZARVO_IMPORT_IMPORT_HOLDERS_H_

#include <cstdio>
#include <cstdlib>

#include "host/file_streams.h"
#include "host/holders.h"
#include "host/win32_api.h"

// A Win32 file handle, closed by CloseHandle when the holder goes.
class HeldFileHandle {
 public:
  explicit HeldFileHandle(HANDLE handle) : handle_(handle) {}
  HeldFileHandle(const HeldFileHandle&) = delete;
  HeldFileHandle& operator=(const HeldFileHandle&) = delete;
  ~HeldFileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE)
      CloseHandle(handle_);
  }

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The name of a temporary file, deleted by DeleteFileA when the holder goes once the file
// exists.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (made_)
      DeleteFileA(name_);
  }

  // The buffer that takes the name; MarkMade once the file is made.
  char* NameBuffer() { return name_; }
  void MarkMade() { made_ = true; }
  const char* name() const { return name_; }

 private:
  char name_[MAX_PATH + 1] = {0};
  bool made_ = false;
};

// A C library stream kept in a variable of the module (`*slot`), closed and the variable
// cleared when the holder goes.
class HeldModuleStream {
 public:
  explicit HeldModuleStream(FILE** slot) : slot_(slot) {}
  HeldModuleStream(const HeldModuleStream&) = delete;
  HeldModuleStream& operator=(const HeldModuleStream&) = delete;
  ~HeldModuleStream() {
    if (*slot_ != nullptr)
      CloseFileStream(*slot_);
    *slot_ = nullptr;
  }

 private:
  FILE** slot_;
};

// A block from malloc, given back by free.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

#endif  // ZARVO_IMPORT_IMPORT_HOLDERS_H_
