// The file-system floor: plain writes, the two-file pattern of the compound-file stand-in
// (platform/ole32: CreateDocfile takes the name, WriteCompoundFileLocked writes a temporary
// beside it and ReplaceFile swaps the two), and whole-file reads. Every file is written with
// one write() from one buffer, so the figures are what the file system allows, not a library.
#include "bench/floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/bench_util.h"

namespace bench {

namespace {

// Says on standard error that `call` failed on `path`, with errno's text; returns false.
bool Failed(const char* call, const std::string& path) {
  std::fprintf(stderr, "floor: %s %s: %s\n", call, path.c_str(), std::strerror(errno));
  return false;
}

// Writes `size` bytes of `data` to `fd` whole.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Bytes to write: as many as the largest file, not all zeros.
std::string Content(const std::vector<FileSpec>& files) {
  size_t largest = 0;
  for (const FileSpec& file : files)
    largest = std::max(largest, file.size);
  std::string content(largest, '\0');
  for (size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  return content;
}

bool MakeFolder(const std::string& folder) {
  return ::mkdir(folder.c_str(), 0777) == 0 || Failed("mkdir", folder);
}

// Writes `size` bytes of `data` as `path` in the two-file pattern, through `temporary`.
bool WriteTwoFile(const std::string& path, const std::string& temporary, const char* data,
                  size_t size) {
  int held = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (held < 0)
    return Failed("open", path);
  int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    ::close(held);
    return Failed("open", temporary);
  }
  bool ok = WriteAll(fd, data, size) || Failed("write", temporary);
  ok = ok &&
       (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0 ||
        Failed("renameat2", path));
  ok = ok && (::unlink(temporary.c_str()) == 0 || Failed("unlink", temporary));
  ::close(fd);
  ::close(held);
  return ok;
}

}  // namespace

bool ListFiles(const std::string& folder, std::vector<FileSpec>* files) {
  files->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return Failed("opendir", folder);
  while (dirent* entry = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      files->push_back({entry->d_name, static_cast<size_t>(info.st_size)});
    }
  }
  ::closedir(dir);
  std::sort(files->begin(), files->end(),
            [](const FileSpec& a, const FileSpec& b) { return a.name < b.name; });
  return true;
}

bool WritePlainFloor(const std::string& folder, const std::vector<FileSpec>& files,
                     double* seconds) {
  std::string content = Content(files);
  if (!MakeFolder(folder))
    return false;
  Stopwatch clock;
  for (const FileSpec& file : files) {
    std::string path = folder + "/" + file.name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
      return Failed("open", path);
    bool written = WriteAll(fd, content.data(), file.size);
    ::close(fd);
    if (!written)
      return Failed("write", path);
  }
  *seconds = clock.Seconds();
  return true;
}

bool WriteTwoFileFloor(const std::string& folder, const std::vector<FileSpec>& files,
                       double* seconds) {
  std::string content = Content(files);
  if (!MakeFolder(folder))
    return false;
  Stopwatch clock;
  unsigned counter = 0;
  for (const FileSpec& file : files) {
    char suffix[8];
    std::snprintf(suffix, sizeof(suffix), "%06u", ++counter % 1000000);
    if (!WriteTwoFile(folder + "/" + file.name, folder + "/." + file.name + "." + suffix,
                      content.data(), file.size)) {
      return false;
    }
  }
  *seconds = clock.Seconds();
  return true;
}

bool ReadWholeFloor(const std::string& folder, const std::vector<FileSpec>& files,
                    double* seconds) {
  size_t largest = 0;
  for (const FileSpec& file : files)
    largest = std::max(largest, file.size);
  std::string buffer(largest + 1, '\0');
  Stopwatch clock;
  for (const FileSpec& file : files) {
    std::string path = folder + "/" + file.name;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return Failed("open", path);
    ssize_t n = 0;
    while ((n = ::read(fd, &buffer[0], buffer.size())) > 0) {
    }
    ::close(fd);
    if (n < 0)
      return Failed("read", path);
  }
  *seconds = clock.Seconds();
  return true;
}

}  // namespace bench
