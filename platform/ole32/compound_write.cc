// Writing compound files. A file is laid out by LayOutCompoundFile (compound_bytes.cc) into a
// temporary file beside its path, and then renamed over the path: the path always holds
// either the old file or the whole new one, and an open storage's commit replaces only the
// file that storage holds.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <set>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/unfinished_files.h"
#include "platform/ole32/compound_support.h"
#include "platform/ole32/ole32.h"
#include "platform/ole32/ole32_state.h"
#include "platform/ole32/storage_internal.h"
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

constexpr size_t TemporarySuffixLength = 6;

// Checks what a file cannot hold: names too long, empty or that Windows would take for one
// another, streams too long for a directory entry, storages nested too deep.
HRESULT CheckWritable(const StorageNode& node, int depth) {
  if (depth > MaxStorageDepth)
    return STG_E_INVALIDPARAMETER;
  std::set<std::u16string> names;
  for (const std::shared_ptr<StorageNode>& child : node.children) {
    if (child == nullptr)
      continue;
    if (child->name.empty() || child->name.size() > MaxElementName ||
        !names.insert(FoldedElementName(child->name)).second) {
      return STG_E_INVALIDNAME;
    }
    if (child->isStream && child->data.size() > MaxStreamSize)
      return STG_E_MEDIUMFULL;
    if (!child->isStream) {
      HRESULT hr = CheckWritable(*child, depth + 1);
      if (hr != S_OK)
        return hr;
    }
  }
  return S_OK;
}

HRESULT WriteFailure() {
  return StorageErrorOf(errno, STG_E_WRITEFAULT);
}

// Creates ".NAME.PID.XXXXXX" beside `path` (PID: this process's ID in decimal; XXXXXX: six
// random letters and digits), with the permissions a new file gets (the umask applies, which
// mkstemp's fixed 0600 would not honour). The name says whose it is, so that what a killed
// writer left can be told from everything else and removed once that process is gone (see
// CommitTemporaryOf); it is on the list of unfinished files until renamed or removed.
int CreateTemporaryBeside(const std::string& path, std::string* temporary) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Room for the dot and suffixes within a file name's 255 bytes.
  base = base.substr(0, CommitTemporaryNameBytes);
  std::string owner = "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                    (TemporaryNameCounter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char suffix[TemporarySuffixLength + 1];
    for (size_t i = 0; i < TemporarySuffixLength; ++i, seed /= 36)
      suffix[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[seed % 36];
    suffix[TemporarySuffixLength] = '\0';
    *temporary = folder + "." + base + owner + suffix;
    int fd = fault::SystemCallFails("open")
                 ? -1
                 : ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
      kernel32::NoteUnfinishedFile(*temporary);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// Removes the temporary file of a commit that did not take place.
void RemoveTemporary(const std::string& temporary) {
  ::unlink(temporary.c_str());
  kernel32::NoteFinishedFile(temporary);
}

// A sink that collects a file's bytes in a string.
class StringSink : public CompoundSink {
 public:
  explicit StringSink(std::string* bytes) : bytes_(bytes) {}
  bool Append(const char* data, size_t size) override {
    bytes_->append(data, size);
    return true;
  }

 private:
  std::string* bytes_;
};

// A sink that writes a file's bytes to an open file from its start, small pieces gathered
// into writes of some hundred KB, large ones written as they are.
class FileSink : public CompoundSink {
 public:
  explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(BufferSize); }

  bool Append(const char* data, size_t size) override {
    if (buffer_.size() + size <= BufferSize) {
      buffer_.append(data, size);
      return true;
    }
    if (!Flush())
      return false;
    if (size < BufferSize) {
      buffer_.append(data, size);
      return true;
    }
    return WriteOut(data, size);
  }

  bool Finish() override { return Flush(); }

 private:
  static constexpr size_t BufferSize = 256 << 10;

  bool Flush() {
    bool ok = WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  bool WriteOut(const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      ssize_t put = fault::SystemCallFails("pwrite")
                        ? -1
                        : ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset_));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0) {
        if (put == 0)
          errno = ENOSPC;
        return false;
      }
      done += static_cast<size_t>(put);
      offset_ += static_cast<uint64_t>(put);
    }
    return true;
  }

  int fd_;
  uint64_t offset_ = 0;
  std::string buffer_;
};

// The error of a layout that failed: the sink's, or a file larger than the format numbers.
HRESULT LayoutFailure() {
  return errno != 0 ? WriteFailure() : STG_E_MEDIUMFULL;
}

// Writes the tree into the open, empty file `fd`. The file is not forced to the disk: the
// rename that follows makes the replacement atomic for the program and everyone reading the
// folder, and an fsync per message file would cost more than the rest of the write (a killed
// process never leaves half a file; a power cut may lose the last files written).
HRESULT WriteTreeTo(int fd, const StorageNode& root) {
  FileSink sink(fd);
  errno = 0;
  return LayOutCompoundFile(root, &sink) ? S_OK : LayoutFailure();
}

// Renames `from` over `to`.
HRESULT Rename(const std::string& from, const std::string& to) {
  if (fault::SystemCallFails("rename") || ::rename(from.c_str(), to.c_str()) != 0)
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  return S_OK;
}

// Puts the finished file `temporary` in the place of `path`. With `heldFd` (not -1) only while
// `path` still names the file open at `heldFd`: file locks here are advisory, so another
// program may have removed or replaced that file, and a commit must never replace a file its
// storage did not open. The two names are swapped in one step and what came out is looked at:
// if it is not the held file, the swap is undone. Where the file system cannot swap, the
// check comes just before a plain rename. On success the old file is gone.
HRESULT ReplaceFile(const std::string& temporary, const std::string& path, int heldFd) {
  if (heldFd < 0)
    return Rename(temporary, path);
  struct stat held {};
  if (::fstat(heldFd, &held) != 0)
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  auto isHeld = [&held](const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 && info.st_dev == held.st_dev &&
           info.st_ino == held.st_ino;
  };
  if (!fault::SystemCallFails("renameat2") &&
      ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (isHeld(temporary)) {
      RemoveTemporary(temporary);  // the held file's old content
      return S_OK;
    }
    ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    return STG_E_ACCESSDENIED;
  }
  if (errno == ENOENT)
    return STG_E_ACCESSDENIED;  // the held file is no longer there
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  if (!isHeld(path))
    return STG_E_ACCESSDENIED;
  return Rename(temporary, path);
}

}  // namespace

HRESULT WriteCompoundFileInPlace(const StorageNode& root, int fd, const std::string& path,
                                 bool fresh) {
  HRESULT hr = CheckWritable(root, 0);
  if (hr != S_OK)
    return hr;
  // A file just made is empty; cutting it anyway would make the file system write it out
  // when it is closed, as it does for a file cut to nothing and written again.
  if (!fresh && (fault::SystemCallFails("ftruncate") || ::ftruncate(fd, 0) != 0 ||
                 ::lseek(fd, 0, SEEK_SET) != 0))
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  try {
    hr = WriteTreeTo(fd, root);
  } catch (const std::bad_alloc&) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (hr == S_OK)
    kernel32::NoteFolderChange(path, /*created=*/true);
  return hr;
}

HRESULT WriteCompoundFileLocked(const StorageNode& root, const std::string& path, int heldFd,
                                int* lockedFd) {
  HRESULT hr = CheckWritable(root, 0);
  if (hr != S_OK)
    return hr;
  std::string temporary;
  int fd = CreateTemporaryBeside(path, &temporary);
  if (fd < 0)
    return errno == ENOENT ? STG_E_PATHNOTFOUND : StorageErrorOf(errno, STG_E_WRITEFAULT);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);  // a rewrite keeps the file's permissions
  if (lockedFd != nullptr &&
      (fault::SystemCallFails("flock") || ::flock(fd, LOCK_EX | LOCK_NB) != 0))
    hr = StorageErrorOf(errno, STG_E_LOCKVIOLATION);
  try {
    if (hr == S_OK)
      hr = WriteTreeTo(fd, root);
  } catch (const std::bad_alloc&) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (hr == S_OK)
    hr = ReplaceFile(temporary, path, heldFd);
  if (hr != S_OK) {
    RemoveTemporary(temporary);
    ::close(fd);
    return hr;
  }
  kernel32::NoteFinishedFile(temporary);  // it is the file at `path` now
  kernel32::NoteFinishedFile(path);       // a new file's first commit finishes it
  kernel32::NoteFolderChange(path, /*created=*/true);
  if (lockedFd != nullptr)
    *lockedFd = fd;
  else
    ::close(fd);
  return S_OK;
}

bool CommitTemporaryOf(const std::string& name, std::string* target, long* pid) {
  // From the end: the random suffix, the owner's ID, then the name of the file.
  size_t suffixDot = name.size() > TemporarySuffixLength ? name.size() - TemporarySuffixLength - 1
                                                         : std::string::npos;
  if (name.size() < 2 || name[0] != '.' || suffixDot == std::string::npos ||
      name[suffixDot] != '.') {
    return false;
  }
  for (size_t i = suffixDot + 1; i < name.size(); ++i) {
    if (!(name[i] >= 'a' && name[i] <= 'z') && !(name[i] >= '0' && name[i] <= '9'))
      return false;
  }
  size_t ownerDot = name.rfind('.', suffixDot - 1);
  if (ownerDot == std::string::npos || ownerDot == 0 || ownerDot + 1 == suffixDot ||
      suffixDot - ownerDot > 10) {
    return false;
  }
  long owner = 0;
  for (size_t i = ownerDot + 1; i < suffixDot; ++i) {
    if (name[i] < '0' || name[i] > '9')
      return false;
    owner = owner * 10 + (name[i] - '0');
  }
  if (owner <= 0 || (name[ownerDot + 1] == '0'))
    return false;
  *target = name.substr(1, ownerDot - 1);
  *pid = owner;
  return !target->empty();
}

HRESULT WriteCompoundFile(const StorageNode& root, const std::string& path) {
  return WriteCompoundFileLocked(root, path, -1, nullptr);
}

HRESULT CompoundFileBytes(const StorageNode& root, std::string* bytes) {
  bytes->clear();
  HRESULT hr = CheckWritable(root, 0);
  if (hr != S_OK)
    return hr;
  StringSink sink(bytes);
  errno = 0;
  try {
    hr = LayOutCompoundFile(root, &sink) ? S_OK : STG_E_MEDIUMFULL;
  } catch (const std::bad_alloc&) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (hr != S_OK)
    bytes->clear();
  return hr;
}

}  // namespace ole32
