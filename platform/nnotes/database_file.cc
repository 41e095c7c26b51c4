// What the file system allows with a mail database file: whether it may be written, and
// how SQLite opens it for reading only when it may not.
#include "platform/nnotes/database_file.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nnotes/status.h"

namespace nnotes {
namespace {

// Whether files can be created in the folder that holds `path`.
bool FolderWritable(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0)
    return false;
  return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

bool DatabaseFileWritable(const std::string& path, const struct stat& info) {
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
    return false;
  if (FolderWritable(path))
    return true;
  return ::access((path + "-wal").c_str(), R_OK | W_OK) == 0 &&
         ::access((path + "-shm").c_str(), R_OK | W_OK) == 0;
}

STATUS ReadOnlyDatabaseUri(const std::string& path, std::string* uri) {
  struct stat wal {};
  struct stat shm {};
  bool walHolds = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  bool shmExists = ::stat((path + "-shm").c_str(), &shm) == 0;
  if (walHolds && !shmExists && !FolderWritable(path))
    return ErrWalUnreadable;
  char* absolute = ::realpath(path.c_str(), nullptr);
  std::string full = absolute != nullptr ? absolute : path;
  std::free(absolute);
  *uri = "file://";
  for (unsigned char c : full) {
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      *uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      *uri += escaped;
    }
  }
  *uri += walHolds ? "?mode=ro" : "?mode=ro&immutable=1";
  return 0;
}

}  // namespace nnotes
