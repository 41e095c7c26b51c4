// StgCreateDocfile and StgOpenStorage: compound files named by DOS paths, held open under a
// lock.
//
// Sharing is an flock on a descriptor kept open while the root storage lives. Writers and
// exclusive readers take it exclusively, other readers shared; a file that another holder has
// locked against the caller gives STG_E_SHAREVIOLATION. Any open takes the whole file into
// memory; the file changes only when the root storage commits (in direct mode also when it is
// released), and then all at once, by renaming a finished file over it: over the file this
// open holds, and over no other (see WriteCompoundFileLocked).
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/unfinished_files.h"
#include "platform/ole32/storage_internal.h"
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

constexpr DWORD AccessMask = 0x3;
constexpr DWORD ShareMask = 0x70;
constexpr DWORD ConvertFlag = 0x00020000;  // STGM_CONVERT: not supported

// The POSIX path of a DOS path: a drive other than Z: is STG_E_PATHNOTFOUND, a name Windows
// refuses STG_E_INVALIDNAME.
HRESULT PosixPathOf(const std::u16string& dos, std::string* posix) {
  if (dos.empty())
    return STG_E_INVALIDNAME;
  if (kernel32::PosixPath(dos, posix))
    return S_OK;
  bool otherDrive = dos.size() >= 2 && dos[1] == u':' && dos[0] != u'Z' && dos[0] != u'z';
  return otherDrive ? STG_E_PATHNOTFOUND : STG_E_INVALIDNAME;
}

bool FolderExists(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What a failed open(2) means to the caller: a missing folder is STG_E_PATHNOTFOUND.
HRESULT OpenFailure(int error, const std::string& path) {
  if (error == ENOENT && !FolderExists(path))
    return STG_E_PATHNOTFOUND;
  return StorageErrorOf(error, STG_E_ACCESSDENIED);
}

HRESULT Lock(int fd, int kind) {
  if (::flock(fd, kind | LOCK_NB) == 0)
    return S_OK;
  return errno == EWOULDBLOCK ? STG_E_SHAREVIOLATION : StorageErrorOf(errno, STG_E_LOCKVIOLATION);
}

HRESULT RootStorage(std::shared_ptr<DocFile> doc, IStorage** storage) {
  std::shared_ptr<StorageNode> root = doc->root;
  bool writable = doc->writable;
  DWORD mode = doc->mode;
  *storage = NewStorageObject(std::move(doc), std::move(root), true, writable, mode);
  return *storage != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
}

HRESULT CreateDocfile(const std::u16string& dos, DWORD mode, IStorage** storage) {
  if ((mode & AccessMask) == STGM_READ || (mode & AccessMask) == AccessMask ||
      (mode & ConvertFlag) != 0) {
    return STG_E_INVALIDFLAG;
  }
  std::string path;
  HRESULT hr = PosixPathOf(dos, &path);
  if (hr != S_OK)
    return hr;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode))
      return STG_E_ACCESSDENIED;
    if ((mode & STGM_CREATE) == 0)
      return STG_E_FILEALREADYEXISTS;
  }
  // The name is taken with O_EXCL, so that of two callers racing for it exactly one creates
  // the file; without STGM_CREATE the other fails, never replacing it. With STGM_CREATE a file
  // that is there is opened and given up instead.
  bool created = true;
  int fd = fault::SystemCallFails("open")
               ? -1
               : ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST && (mode & STGM_CREATE) != 0) {
    created = false;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0)
    return errno == EEXIST ? STG_E_FILEALREADYEXISTS : OpenFailure(errno, path);
  // The lock comes before any change, so a file another holder has open stays as it is.
  hr = Lock(fd, LOCK_EX);
  bool locked = hr == S_OK;
  auto doc = std::make_shared<DocFile>();
  doc->root = std::make_shared<StorageNode>();
  doc->dosPath = dos;
  doc->path = path;
  doc->mode = mode;
  doc->writable = true;
  doc->transacted = (mode & STGM_TRANSACTED) != 0;
  // At once a valid, empty compound file: a crash before the first commit leaves that. The
  // file's old content is given up by the create, so it is written in place.
  if (hr == S_OK)
    hr = WriteCompoundFileInPlace(*doc->root, fd, path, created);
  if (hr == S_OK) {
    doc->writtenFingerprint = TreeFingerprint(*doc->root);
    doc->lockFd = fd;  // the file every commit replaces; holds the lock meanwhile
    if (created)
      kernel32::NoteUnfinishedFile(path);  // until its first commit
  } else {
    if (locked && created)
      ::unlink(path.c_str());  // the empty file this call made
    ::close(fd);
    return hr;
  }
  return RootStorage(std::move(doc), storage);
}

HRESULT OpenDocfile(const std::u16string& dos, DWORD mode, IStorage** storage) {
  if ((mode & AccessMask) == AccessMask || (mode & (STGM_CREATE | ConvertFlag)) != 0)
    return STG_E_INVALIDFLAG;
  std::string path;
  HRESULT hr = PosixPathOf(dos, &path);
  if (hr != S_OK)
    return hr;
  bool writable = (mode & AccessMask) != STGM_READ;
  // Opened without waiting, and only a regular file is read: the open of a FIFO that no one
  // writes would never return, and a device such as /dev/zero has no end. Windows refuses
  // such names as it refuses a folder.
  int fd = fault::SystemCallFails("open")
               ? -1
               : ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT && FolderExists(path) ? STG_E_FILENOTFOUND : OpenFailure(errno, path);
  DWORD share = mode & ShareMask;
  bool exclusive = writable || share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
  auto doc = std::make_shared<DocFile>();
  doc->lockFd = fd;  // closed with `doc` on every way out
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return StorageErrorOf(errno, STG_E_READFAULT);
  if (!S_ISREG(info.st_mode))
    return STG_E_ACCESSDENIED;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  hr = Lock(fd, exclusive ? LOCK_EX : LOCK_SH);
  if (hr != S_OK)
    return hr;
  doc->root = std::make_shared<StorageNode>();
  hr = ReadCompoundFd(fd, doc->root.get());
  if (hr != S_OK)
    return hr;
  doc->dosPath = dos;
  doc->path = path;
  doc->mode = mode;
  doc->writable = writable;
  doc->transacted = (mode & STGM_TRANSACTED) != 0;
  return RootStorage(std::move(doc), storage);
}

}  // namespace

DocFile::~DocFile() {
  Close();
}

void DocFile::Close() {
  if (lockFd >= 0 && !path.empty())
    kernel32::NoteFinishedFile(path);  // released: what is there now stays, as on Windows
  if (lockFd >= 0)
    ::close(lockFd);  // closing the last descriptor of the open file drops its flock
  lockFd = -1;
}

}  // namespace ole32

// Creates (STGM_CREATE: or replaces) a compound file and opens it for writing. A null name,
// which on Windows makes a temporary file, is refused with STG_E_INVALIDNAME.
extern "C" HRESULT STDAPICALLTYPE StgCreateDocfile(const OLECHAR* name, DWORD mode, DWORD reserved,
                                                   IStorage** storage) {
  if (storage == nullptr)
    return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  int32_t injected;
  if (fault::Check("StgCreateDocfile", &injected))
    return injected;
  if (reserved != 0)
    return STG_E_INVALIDPARAMETER;
  if (name == nullptr)
    return STG_E_INVALIDNAME;
  try {
    return ole32::CreateDocfile(name, mode, storage);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// Opens an existing compound file. A file that is not a compound file gives
// STG_E_INVALIDHEADER (Windows says STG_E_FILEALREADYEXISTS), a damaged one
// STG_E_DOCFILECORRUPT. Priority opening and exclusion lists are not supported
// (STG_E_INVALIDPARAMETER).
extern "C" HRESULT STDAPICALLTYPE StgOpenStorage(const OLECHAR* name, IStorage* priority,
                                                 DWORD mode, SNB exclude, DWORD reserved,
                                                 IStorage** storage) {
  if (storage == nullptr)
    return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  int32_t injected;
  if (fault::Check("StgOpenStorage", &injected))
    return injected;
  if (priority != nullptr || exclude != nullptr || reserved != 0)
    return STG_E_INVALIDPARAMETER;
  if (name == nullptr)
    return STG_E_INVALIDNAME;
  try {
    return ole32::OpenDocfile(name, mode, storage);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}
