// The C library's file open on Windows paths, as the filters' file-stream binding reaches it
// on this platform: the DOS path is mapped (Windows name rules, names matched
// case-insensitively), then opened with fopen.
//
// The exporter finds a free name by opening NAME.msg, NAME_1.msg, ... for reading until one
// fails, so for 5,000 notes of one subject it opens 12.5 million names, nearly all of files it
// made. Such an open is answered from the folder's cached listing (see LookUpPath): a missing
// name costs one stat of the folder, and so does a file this process made or opened before,
// unless it comes in a run of such probes within one tick of the coarse clock (see Currency):
// then it costs no system call. That file gets a stream whose descriptor is opened at its
// first read or seek; the stream stands for the file as it was at the open, so a file removed
// or made unreadable in between fails that read instead of the open. A stream that is only
// closed, as the probe's, costs no system call.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/file_streams.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/testing/fault.h"

namespace {

// The file behind a stream opened at first use.
struct DeferredFile {
  std::string path;
  int fd = -1;
};

// The descriptor of `file`, opened now if not yet; -1 with errno set when it cannot be. A file
// gone since the listing said it was there makes the listing be read again next time.
int DescriptorOf(DeferredFile* file) {
  if (file->fd < 0) {
    file->fd = fault::SystemCallFails("open")
                   ? -1
                   : ::open(file->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0 && errno == ENOENT)
      kernel32::ForgetFolderOf(file->path);
  }
  return file->fd;
}

ssize_t DeferredRead(void* cookie, char* buffer, size_t size) {
  int fd = DescriptorOf(static_cast<DeferredFile*>(cookie));
  if (fd < 0)
    return -1;
  ssize_t n;
  do {
    n = fault::SystemCallFails("read") ? -1 : ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int DeferredSeek(void* cookie, off64_t* offset, int whence) {
  int fd = DescriptorOf(static_cast<DeferredFile*>(cookie));
  off64_t at = fd < 0 ? -1 : ::lseek64(fd, *offset, whence);
  if (at < 0)
    return -1;
  *offset = at;
  return 0;
}

int DeferredClose(void* cookie) {
  auto* file = static_cast<DeferredFile*>(cookie);
  int result = file->fd >= 0 ? ::close(file->fd) : 0;
  delete file;
  return result;
}

// A read-only stream on the file at `posix`, opened at first use.
FILE* OpenDeferred(const std::string& posix, const char* mode) {
  auto* file = new DeferredFile{posix};
  cookie_io_functions_t functions{DeferredRead, nullptr, DeferredSeek, DeferredClose};
  FILE* stream = ::fopencookie(file, mode, functions);
  if (stream == nullptr)
    delete file;
  return stream;
}

// A read-only stream on the file at `posix`, opened without waiting: the open of a FIFO that
// no one writes would never return (a FIFO named like a message file in the export folder is
// then a name taken, not a hang). Reads of a regular file do not heed O_NONBLOCK.
FILE* OpenToRead(const std::string& posix, const char* mode) {
  int fd = fault::SystemCallFails("open")
               ? -1
               : ::open(posix.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
  }
  return stream;
}

// A stream on what `found` names, as Windows opens it: none on a folder, and none on a name
// that is not there unless `mode` makes it.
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
      if (onlyReads && found.readable)
        return OpenDeferred(found.posix, mode);
      break;
  }
  FILE* stream = onlyReads ? OpenToRead(found.posix, mode) : std::fopen(found.posix.c_str(), mode);
  if (stream != nullptr && found.entry == kernel32::Entry::kMissing)
    kernel32::NoteFolderChange(found.posix, /*created=*/true);
  if (stream != nullptr && found.entry == kernel32::Entry::kFile && onlyReads)
    kernel32::NoteOpenedForReading(found.posix);
  return stream;
}

FILE* OpenDosPath(const std::string& path, const char* mode) {
  kernel32::PathLookup found;
  if (!kernel32::LookUpPath(path, kernel32::Currency::kThisTick, &found))
    return nullptr;
  FILE* stream = OpenFound(found, mode);
  if (stream == nullptr && errno == ENOENT && found.entry == kernel32::Entry::kFile) {
    // Listed but gone: removed in the same tick of the folder's clock as the listing's last
    // update, or the folder's path now leads elsewhere.
    kernel32::ForgetFolderOf(found.posix);
    if (!kernel32::LookUpPath(path, kernel32::Currency::kNow, &found))
      return nullptr;
    stream = OpenFound(found, mode);
  }
  return stream;
}

}  // namespace

extern "C" FILE* ZCDECL ZarvoOpenFileW(const WCHAR* path, const char* mode) {
  if (fault::Check("fopen", nullptr) || path == nullptr || mode == nullptr)
    return nullptr;
  return OpenDosPath(utf::Utf16ToUtf8(path), mode);
}

extern "C" FILE* ZCDECL ZarvoOpenFileA(const char* path, const char* mode) {
  if (fault::Check("fopen", nullptr) || path == nullptr || mode == nullptr)
    return nullptr;
  return OpenDosPath(path, mode);
}
