// Temporary files and file handles of the stand-in kernel32, on DOS paths: GetTempPathA,
// GetTempFileNameA (the prefix's first three characters, a hexadecimal number, ".TMP", the
// empty file made), GetCurrentProcessId, CreateFileA (a new file made with
// FILE_ATTRIBUTE_TEMPORARY is on the list of unfinished files until it is deleted), WriteFile,
// CloseHandle, DeleteFileA and DeleteFileW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/win32_api.h"
#include "platform/common/utf.h"
#include "platform/kernel32/kernel32_state.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/unfinished_files.h"
#include "platform/testing/fault.h"

namespace {

// What a file HANDLE of this library stands for.
struct FileHandle {
  uint32_t magic;
  int fd;
};
constexpr uint32_t FileMagic = 0x46494C45;

FileHandle* FileOf(HANDLE handle) {
  auto* file = static_cast<FileHandle*>(handle);
  if (file == nullptr || handle == INVALID_HANDLE_VALUE || file->magic != FileMagic) {
    return nullptr;
  }
  return file;
}

std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Deletes the file at a DOS path; false for a folder, a missing file or a name Windows
// refuses.
bool DeleteFileAt(const std::string& dosPath) {
  std::string posix;
  if (!kernel32::PosixPath(dosPath, &posix))
    return false;
  struct stat info {};
  if (::lstat(posix.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
    return false;
  if (::unlink(posix.c_str()) != 0)
    return false;
  kernel32::NoteFinishedFile(posix);
  kernel32::NoteFolderChange(posix, /*created=*/false);
  return true;
}

}  // namespace

extern "C" DWORD WINAPI GetTempPathA(DWORD bufferLength, char* buffer) {
  if (fault::Check("GetTempPathA", nullptr))
    return 0;
  std::string dos = kernel32::DosPath(TempFolder());
  if (dos.back() != '\\')
    dos += '\\';
  // Too small a buffer: the size it needs, with the terminator, and nothing written.
  if (buffer == nullptr || bufferLength < dos.size() + 1)
    return static_cast<DWORD>(dos.size() + 1);
  std::memcpy(buffer, dos.c_str(), dos.size() + 1);
  return static_cast<DWORD>(dos.size());
}

extern "C" UINT WINAPI GetTempFileNameA(const char* pathName, const char* prefix, UINT unique,
                                        char* tempFileName) {
  if (fault::Check("GetTempFileNameA", nullptr))
    return 0;
  if (pathName == nullptr || tempFileName == nullptr)
    return 0;
  std::string folder = pathName;
  if (!folder.empty() && folder.back() != '\\')
    folder += '\\';
  std::string stem = prefix != nullptr ? std::string(prefix).substr(0, 3) : "";
  if (kernel32::TemporaryNameNumber == 0)
    kernel32::TemporaryNameNumber = static_cast<unsigned>(::getpid());
  for (int attempt = 0; attempt < 65535; ++attempt) {
    UINT number =
        unique != 0 ? unique : (kernel32::TemporaryNameNumber++ % 0xFFFF) + 1;  // 1 to FFFF
    char name[16];
    std::snprintf(name, sizeof(name), "%X.TMP", number);
    std::string dos = folder + stem + name;
    std::string posix;
    if (!kernel32::PosixPath(dos, &posix) || dos.size() >= MAX_PATH)
      return 0;
    if (unique != 0) {  // a given number only makes the name
      std::memcpy(tempFileName, dos.c_str(), dos.size() + 1);
      return unique;
    }
    int fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      kernel32::NoteFolderChange(posix, /*created=*/true);
      std::memcpy(tempFileName, dos.c_str(), dos.size() + 1);
      return number;
    }
    if (errno != EEXIST)
      return 0;
  }
  return 0;
}

extern "C" DWORD WINAPI GetCurrentProcessId() {
  return static_cast<DWORD>(::getpid());
}

extern "C" HANDLE WINAPI CreateFileA(const char* fileName, DWORD access, DWORD /*shareMode*/,
                                     void* /*security*/, DWORD creation, DWORD attributes,
                                     HANDLE /*templateFile*/) {
  if (fault::Check("CreateFileA", nullptr) || fileName == nullptr)
    return INVALID_HANDLE_VALUE;
  std::string posix;
  if (!kernel32::PosixPath(std::string(fileName), &posix))
    return INVALID_HANDLE_VALUE;
  int flags = O_CLOEXEC;
  flags |= (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creation) {
    case CREATE_NEW:
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT;  // emptied below when it holds anything
      break;
    case OPEN_EXISTING:
      break;
    default:
      return INVALID_HANDLE_VALUE;
  }
  int fd = fault::SystemCallFails("open") ? -1 : ::open(posix.c_str(), flags, 0600);
  // A file that is empty already (one GetTempFileName made) is not cut again: ext4 takes a
  // file cut to nothing for one being replaced and writes it out when it is closed, and
  // deleting it then waits for that write.
  struct stat info {};
  if (fd >= 0 && creation == CREATE_ALWAYS && (::fstat(fd, &info) != 0 || info.st_size > 0)) {
    ::close(fd);
    fd = ::open(posix.c_str(), flags | O_TRUNC, 0600);
  }
  if (fd < 0)
    return INVALID_HANDLE_VALUE;
  if (flags & O_CREAT)
    kernel32::NoteFolderChange(posix, /*created=*/true);
  // A temporary file that this call made is unfinished until it is deleted.
  if ((attributes & FILE_ATTRIBUTE_TEMPORARY) != 0 && creation == CREATE_NEW)
    kernel32::NoteUnfinishedFile(posix);
  return new FileHandle{FileMagic, fd};
}

extern "C" BOOL WINAPI WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite,
                                 DWORD* bytesWritten, void* /*overlapped*/) {
  if (bytesWritten != nullptr)
    *bytesWritten = 0;
  if (fault::Check("WriteFile", nullptr))
    return FALSE;
  FileHandle* handle = FileOf(file);
  if (handle == nullptr || (buffer == nullptr && bytesToWrite != 0))
    return FALSE;
  const char* data = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < bytesToWrite) {
    ssize_t n = fault::SystemCallFails("write")
                    ? -1
                    : ::write(handle->fd, data + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<DWORD>(n);
  }
  if (bytesWritten != nullptr)
    *bytesWritten = done;
  return done == bytesToWrite ? TRUE : FALSE;
}

// A close that fails, injected or not, still closes: the handle is gone either way, as on
// Windows, and a caller has nothing left to retry.
extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
  bool injected = fault::Check("CloseHandle", nullptr);
  FileHandle* handle = FileOf(object);
  if (handle == nullptr)
    return FALSE;
  handle->magic = 0;
  int result = ::close(handle->fd);
  delete handle;
  return result == 0 && !injected ? TRUE : FALSE;
}

extern "C" BOOL WINAPI DeleteFileA(const char* fileName) {
  if (fault::Check("DeleteFileA", nullptr) || fileName == nullptr)
    return FALSE;
  return DeleteFileAt(fileName) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI DeleteFileW(const WCHAR* fileName) {
  if (fault::Check("DeleteFileW", nullptr) || fileName == nullptr)
    return FALSE;
  return DeleteFileAt(utf::Utf16ToUtf8(fileName)) ? TRUE : FALSE;
}
