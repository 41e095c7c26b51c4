// Writing compound files with libgsf. A file is written to a temporary file beside its path,
// its directory relinked into the trees the format describes (directory_tree.cc), and then
// renamed over the path: the path always holds either the old file or the whole new one, and
// an open storage's commit replaces only the file that storage holds.
#include <errno.h>
#include <fcntl.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output-stdio.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/gsf_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

// Checks what libgsf would silently change: names it would cut short or that Windows would
// take for one another, streams too long for a directory entry. Adds the bytes of the
// streams to `*bytes`.
HRESULT CheckWritable(const StorageNode& node, int depth, uint64_t* bytes) {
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
    if (child->isStream)
      *bytes += child->data.size();
    if (!child->isStream) {
      HRESULT hr = CheckWritable(*child, depth + 1, bytes);
      if (hr != S_OK)
        return hr;
    }
  }
  return S_OK;
}

HRESULT WriteFailure() {
  return StorageErrorOf(errno, STG_E_WRITEFAULT);
}

// Writes the elements of `node` into `folder`, each stream whole and closed before the next:
// libgsf writes a large stream's sectors straight to the file.
HRESULT WriteElements(GsfOutfile* folder, const StorageNode& node) {
  // libgsf keeps a storage's elements in a list sorted as the file orders them (shorter names
  // first, then by upper-cased units) and inserts each new one by walking from the front:
  // adding them from the last to the first makes every insertion find its place at once.
  std::vector<std::pair<std::u16string, const StorageNode*>> order;
  for (const std::shared_ptr<StorageNode>& child : node.children) {
    if (child != nullptr)
      order.emplace_back(FoldedElementName(child->name), child.get());
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size())
      return a.first.size() > b.first.size();
    return a.first > b.first;
  });
  for (const auto& [folded, child] : order) {
    std::string name = utf::Utf16ToUtf8(child->name);
    errno = 0;
    glib::GPtr<GsfOutput> output(gsf_outfile_new_child(folder, name.c_str(), !child->isStream));
    if (output == nullptr)
      return WriteFailure();
    if (child->isStream) {
      if (!child->data.empty() &&
          !gsf_output_write(output.get(), child->data.size(),
                            reinterpret_cast<const guint8*>(child->data.data()))) {
        return WriteFailure();
      }
    } else {
      unsigned char clsid[16];
      ClassIdToBytes(child->clsid, clsid);
      gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(output.get()), clsid);
      HRESULT hr = WriteElements(GSF_OUTFILE(output.get()), *child);
      if (hr != S_OK)
        return hr;
    }
    if (!gsf_output_close(output.get()))
      return WriteFailure();
  }
  return S_OK;
}

// Creates ".NAME.XXXXXX" beside `path`, with the permissions a new file gets (the umask
// applies, which mkstemp's fixed 0600 would not honour).
int CreateTemporaryBeside(const std::string& path, std::string* temporary) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  base = base.substr(0, 200);  // room for the dot and suffix within a file name's 255 bytes
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char suffix[7];
    for (int i = 0; i < 6; ++i, seed /= 36)
      suffix[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[seed % 36];
    suffix[6] = '\0';
    *temporary = folder + "." + base + "." + suffix;
    int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// Files whose streams hold at most this many bytes are made in memory and written in one
// call; larger ones are written by libgsf straight to the file, a large stream's sectors as
// they come, so that a big message is not held twice.
constexpr uint64_t InMemoryWriteLimit = 1 << 20;

// Writes `root` with libgsf into `sink` and closes it.
HRESULT WriteTreeWithGsf(GsfOutput* sink, const StorageNode& root) {
  glib::GPtr<GsfOutfile> ole(gsf_outfile_msole_new(sink));
  if (ole == nullptr) {
    gsf_output_close(sink);
    return STG_E_WRITEFAULT;
  }
  unsigned char clsid[16];
  ClassIdToBytes(root.clsid, clsid);
  gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.get()), clsid);
  HRESULT hr = WriteElements(ole.get(), root);
  errno = 0;
  bool closed = gsf_output_close(GSF_OUTPUT(ole.get()));  // the directory, then the sink
  if (hr == S_OK && !closed)
    hr = WriteFailure();
  return hr;
}

// The bytes of the compound file of `root`, its directory balanced. Laid out here when small,
// else by libgsf.
HRESULT TreeBytes(const StorageNode& root, std::string* bytes) {
  if (LayOutSmallCompoundFile(root, bytes))
    return BalanceDirectory(bytes);
  glib::GPtr<GsfOutput> sink(gsf_output_memory_new());
  if (sink == nullptr)
    return STG_E_INSUFFICIENTMEMORY;
  HRESULT hr = WriteTreeWithGsf(sink.get(), root);
  if (hr != S_OK)
    return hr;
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  bytes->assign(reinterpret_cast<const char*>(data),
                static_cast<size_t>(gsf_output_size(sink.get())));
  return BalanceDirectory(bytes);
}

// Writes all of `bytes` at the start of `fd`.
HRESULT WriteWhole(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t put = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return put < 0 ? WriteFailure() : STG_E_MEDIUMFULL;
    done += static_cast<size_t>(put);
  }
  return S_OK;
}

// Writes the tree into the open, empty file `fd`, whose streams hold `streamBytes`. The file
// is not forced to the disk: the rename that follows makes the replacement atomic for the
// program and everyone reading the folder, and an fsync per message file would cost more than
// the rest of the write (a killed process never leaves half a file; a power cut may lose the
// last files written).
HRESULT WriteTreeTo(int fd, const std::string& name, const StorageNode& root,
                    uint64_t streamBytes) {
  if (streamBytes <= InMemoryWriteLimit) {
    std::string bytes;
    HRESULT hr = TreeBytes(root, &bytes);
    return hr == S_OK ? WriteWhole(fd, bytes) : hr;
  }
  int writerFd = ::dup(fd);
  FILE* file = writerFd >= 0 ? ::fdopen(writerFd, "wb") : nullptr;
  if (file == nullptr) {
    HRESULT hr = WriteFailure();
    if (writerFd >= 0)
      ::close(writerFd);
    return hr;
  }
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);  // a message file in a few writes, not dozens
  glib::GPtr<GsfOutput> sink(
      gsf_output_stdio_new_FILE(name.c_str(), file, FALSE));  // closes `file`
  if (sink == nullptr) {
    std::fclose(file);
    return STG_E_WRITEFAULT;
  }
  HRESULT hr = WriteTreeWithGsf(sink.get(), root);
  if (hr == S_OK)
    hr = BalanceDirectory(fd);  // libgsf's directory is one list per storage
  return hr;
}

// Puts the finished file `temporary` in the place of `path`. With `heldFd` (not -1) only while
// `path` still names the file open at `heldFd`: file locks here are advisory, so another
// program may have removed or replaced that file, and a commit must never replace a file its
// storage did not open. The two names are swapped in one step and what came out is looked at:
// if it is not the held file, the swap is undone. Where the file system cannot swap, the
// check comes just before a plain rename. On success the old file is gone.
HRESULT ReplaceFile(const std::string& temporary, const std::string& path, int heldFd) {
  if (heldFd < 0)
    return ::rename(temporary.c_str(), path.c_str()) == 0 ? S_OK
                                                          : StorageErrorOf(errno, STG_E_WRITEFAULT);
  struct stat held {};
  if (::fstat(heldFd, &held) != 0)
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  auto isHeld = [&held](const std::string& name) {
    struct stat info {};
    return ::lstat(name.c_str(), &info) == 0 && info.st_dev == held.st_dev &&
           info.st_ino == held.st_ino;
  };
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (isHeld(temporary)) {
      ::unlink(temporary.c_str());  // the held file's old content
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
  return ::rename(temporary.c_str(), path.c_str()) == 0 ? S_OK
                                                        : StorageErrorOf(errno, STG_E_WRITEFAULT);
}

}  // namespace

HRESULT WriteCompoundFileInPlace(const StorageNode& root, int fd, const std::string& path,
                                 bool fresh) {
  uint64_t streamBytes = 0;
  HRESULT hr = CheckWritable(root, 0, &streamBytes);
  if (hr != S_OK)
    return hr;
  InitGsf();
  // A file just made is empty; cutting it anyway would make the file system write it out
  // when it is closed, as it does for a file cut to nothing and written again.
  if (!fresh && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0))
    return StorageErrorOf(errno, STG_E_WRITEFAULT);
  try {
    hr = WriteTreeTo(fd, path, root, streamBytes);
  } catch (const std::bad_alloc&) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (hr == S_OK)
    kernel32::NoteFolderChange(path, /*created=*/true);
  return hr;
}

HRESULT WriteCompoundFileLocked(const StorageNode& root, const std::string& path, int heldFd,
                                int* lockedFd) {
  uint64_t streamBytes = 0;
  HRESULT hr = CheckWritable(root, 0, &streamBytes);
  if (hr != S_OK)
    return hr;
  InitGsf();
  std::string temporary;
  int fd = CreateTemporaryBeside(path, &temporary);
  if (fd < 0)
    return errno == ENOENT ? STG_E_PATHNOTFOUND : StorageErrorOf(errno, STG_E_WRITEFAULT);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    ::fchmod(fd, existing.st_mode & 07777);  // a rewrite keeps the file's permissions
  if (lockedFd != nullptr && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
    hr = StorageErrorOf(errno, STG_E_LOCKVIOLATION);
  try {
    if (hr == S_OK)
      hr = WriteTreeTo(fd, temporary, root, streamBytes);
  } catch (const std::bad_alloc&) {
    hr = STG_E_INSUFFICIENTMEMORY;
  }
  if (hr == S_OK)
    hr = ReplaceFile(temporary, path, heldFd);
  if (hr != S_OK) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return hr;
  }
  kernel32::NoteFolderChange(path, /*created=*/true);
  if (lockedFd != nullptr)
    *lockedFd = fd;
  else
    ::close(fd);
  return S_OK;
}

HRESULT WriteCompoundFile(const StorageNode& root, const std::string& path) {
  return WriteCompoundFileLocked(root, path, -1, nullptr);
}

HRESULT CompoundFileBytes(const StorageNode& root, std::string* bytes) {
  bytes->clear();
  uint64_t streamBytes = 0;
  HRESULT hr = CheckWritable(root, 0, &streamBytes);
  if (hr != S_OK)
    return hr;
  InitGsf();
  hr = TreeBytes(root, bytes);
  if (hr != S_OK)
    bytes->clear();
  return hr;
}

}  // namespace ole32
