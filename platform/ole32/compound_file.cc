// Reading compound files with libgsf, and what reading and writing share.
//
// A file is read whole into memory and its tree copied out of libgsf's view of it. Every size
// the file states is checked against the file's own size before memory is taken for it, so a
// damaged or hostile file gives an error instead of a huge allocation. A file cut short (a copy
// that stopped, an export that was interrupted) is refused before libgsf sees it: libgsf reads
// a directory that runs past the end as far as it goes and leaves the rest out, so such a file
// would open as a storage with fewer elements, or none, instead of failing. libgsf walks the
// directory recursively, one level per sibling in the worst case, so the walk runs where the
// stack has room for the file: the caller's thread for a small file, else a thread of its own.
// libgsf also puts each element into its storage's list by walking the list from the front, a time
// that grows with the square of the storage's elements: a storage of more than MaxStorageElements
// elements is refused before libgsf sees it.
#include <errno.h>
#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/utf.h"
#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/gsf_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

thread_local int brokenChains = 0;      // see BrokenChainsOnThisThread
thread_local bool readingFile = false;  // this thread is inside libgsf reading a file

// A message from libgsf: a cut sector chain, or a block it could not read, is damage that
// fails the read.
void NoteLibraryMessage(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  if (message != nullptr && (std::strstr(message, "instead of a terminator") != nullptr ||
                             std::strstr(message, "failure reading block") != nullptr)) {
    ++brokenChains;
  }
}

// Some of libgsf's warnings carry no log domain ("Unable to get child[3] ... failure reading
// block"). Those raised while a file is read here are libgsf's and are noted as above; every
// other message without a domain goes to GLib's own handler as before.
void NoteUndomainedMessage(const gchar* domain, GLogLevelFlags level, const gchar* message,
                           gpointer data) {
  if (readingFile)
    NoteLibraryMessage(domain, level, message, data);
  else
    g_log_default_handler(domain, level, message, data);
}

using cfb::EndOfChain;
using cfb::EntrySize;
using cfb::Get32;
using cfb::HeaderFatSlots;
using cfb::HeaderSize;
using cfb::LastRegularSector;

// Whether no storage of the directory whose sectors lie at `directory` holds more than
// MaxStorageElements elements. Each storage's elements form a tree through their sibling
// links; an entry reached twice is not counted again, so a link that loops ends the walk.
bool StoragesAreSmall(const std::string& file, const std::vector<size_t>& directory,
                      uint64_t sectorSize) {
  const size_t perSector = static_cast<size_t>(sectorSize / EntrySize);
  const size_t entries = directory.size() * perSector;
  auto at = [&](uint32_t entry) {
    return directory[entry / perSector] + (entry % perSector) * EntrySize;
  };
  std::vector<bool> seen(entries, false);
  std::vector<uint32_t> pending;
  for (uint32_t entry = 0; entry < entries; ++entry) {
    unsigned char type = static_cast<unsigned char>(file[at(entry) + 66]);
    if (type != 1 && type != 5)
      continue;  // not a storage
    size_t count = 0;
    pending.assign(1, Get32(file, at(entry) + cfb::ChildAt));
    while (!pending.empty()) {
      uint32_t element = pending.back();
      pending.pop_back();
      if (element >= entries || seen[element])
        continue;
      seen[element] = true;
      if (++count > MaxStorageElements)
        return false;
      pending.push_back(Get32(file, at(element) + cfb::LeftAt));
      pending.push_back(Get32(file, at(element) + cfb::RightAt));
    }
  }
  return true;
}

// Whether the header, the allocation table (and the sectors that list it) and the directory lie
// whole inside `file`: every sector they name is a whole sector of the file, and the directory's
// chain ends properly without a loop. A file cut short fails here.
bool LayoutFitsFile(const std::string& file) {
  if (file.size() < HeaderSize)
    return false;
  unsigned shift = static_cast<unsigned char>(file[30]) | static_cast<unsigned char>(file[31]) << 8;
  if (shift < 7 || shift > 20)
    return false;
  const uint64_t sectorSize = uint64_t{1} << shift;
  const uint64_t sectors = file.size() / sectorSize;  // the header's sector included
  auto fits = [&](uint32_t sector) {
    return sector <= LastRegularSector && uint64_t{sector} + 2 <= sectors;
  };
  auto offsetOf = [&](uint32_t sector) { return static_cast<size_t>((sector + 1) * sectorSize); };
  if (sectors < 1)
    return false;
  // Where the allocation table lies: 109 places in the header, the rest in a chain of sectors
  // whose last entry leads to the next.
  const uint32_t fatSectors = Get32(file, 44);
  if (fatSectors == 0 || fatSectors > sectors)
    return false;
  std::vector<uint32_t> fat;
  fat.reserve(static_cast<size_t>(fatSectors * (sectorSize / 4)));
  const uint64_t perListSector = sectorSize / 4 - 1;
  uint32_t listSector = Get32(file, 68);
  for (uint32_t i = 0, inList = 0; i < fatSectors; ++i) {
    uint32_t sector;
    if (i < HeaderFatSlots) {
      sector = Get32(file, 76 + 4 * i);
    } else {
      if (!fits(listSector) || inList > sectors)
        return false;
      size_t index = (i - HeaderFatSlots) % perListSector;
      sector = Get32(file, offsetOf(listSector) + 4 * index);
      if (index + 1 == perListSector) {
        listSector = Get32(file, offsetOf(listSector) + 4 * perListSector);
        ++inList;
      }
    }
    if (!fits(sector))
      return false;
    for (uint64_t at = 0; at < sectorSize; at += 4)
      fat.push_back(Get32(file, offsetOf(sector) + static_cast<size_t>(at)));
  }
  // The directory: its chain through the table, each sector whole, no sector twice.
  std::vector<size_t> directory;  // where each of its sectors lies
  uint32_t sector = Get32(file, 48);
  for (uint64_t steps = 0; sector != EndOfChain; ++steps) {
    if (steps >= sectors || !fits(sector) || sector >= fat.size())
      return false;
    directory.push_back(offsetOf(sector));
    sector = fat[sector];
  }
  return !directory.empty() && StoragesAreSmall(file, directory, sectorSize);
}

// Clears the sibling links of the directory's first entry, the root. A root has no siblings; when
// a damaged file gives it some, libgsf reads each of them as one more root that belongs to no
// tree, leaves it out of what it reads, and never frees it. They are cut here, before libgsf
// sees the file, so such a file reads exactly as before but without the leak. `file` has passed
// LayoutFitsFile.
void CutRootSiblings(std::string* file) {
  unsigned shift = static_cast<unsigned char>((*file)[30]) | static_cast<unsigned char>((*file)[31])
                                                                 << 8;
  const size_t root = static_cast<size_t>((uint64_t{Get32(*file, 48)} + 1) << shift);
  constexpr size_t LeftSibling = 0x44, RightSibling = 0x48;
  for (size_t field : {LeftSibling, RightSibling})
    std::memset(&(*file)[root + field], 0xFF, 4);  // NOSTREAM
}

struct ReadJob {
  const std::string* file;
  StorageNode* root;
  HRESULT result = STG_E_DOCFILECORRUPT;
};

// Copies the elements of `folder` into `node`. Stream content is taken from `*budget`, which
// starts at the file's size: in a sound file no two streams share a sector, so their sizes
// add up to less than the file's.
HRESULT ReadElements(GsfInfile* folder, StorageNode* node, int depth, uint64_t* budget) {
  if (depth > MaxStorageDepth)
    return STG_E_DOCFILECORRUPT;
  int count = gsf_infile_num_children(folder);
  if (count < 0)
    return STG_E_DOCFILECORRUPT;
  for (int i = 0; i < count; ++i) {
    // Null when libgsf cannot follow the element's sector chain.
    glib::GPtr<GsfInput> input(gsf_infile_child_by_index(folder, i));
    if (input == nullptr)
      return STG_E_DOCFILECORRUPT;
    auto child = std::make_shared<StorageNode>();
    const char* name = gsf_input_name(input.get());
    child->name = utf::Utf8ToUtf16(name != nullptr ? name : "");
    if (GSF_IS_INFILE_MSOLE(input.get()) && gsf_infile_num_children(GSF_INFILE(input.get())) >= 0) {
      guint8 clsid[16] = {};
      gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(input.get()), clsid);
      child->clsid = ClassIdFromBytes(clsid);
      HRESULT hr = ReadElements(GSF_INFILE(input.get()), child.get(), depth + 1, budget);
      if (hr != S_OK)
        return hr;
    } else {
      child->isStream = true;
      gsf_off_t size = gsf_input_size(input.get());
      if (size < 0 || static_cast<uint64_t>(size) > *budget)
        return STG_E_DOCFILECORRUPT;
      *budget -= static_cast<uint64_t>(size);
      std::string content(static_cast<size_t>(size), '\0');
      if (size > 0 && gsf_input_read(input.get(), static_cast<size_t>(size),
                                     reinterpret_cast<guint8*>(&content[0])) == nullptr) {
        return STG_E_DOCFILECORRUPT;
      }
      child->data = std::move(content);
    }
    node->children.push_back(std::move(child));
  }
  return S_OK;
}

void* ReadOnThread(void* argument) {
  auto* job = static_cast<ReadJob*>(argument);
  ResetBrokenChains();
  readingFile = true;
  try {
    const std::string& file = *job->file;
    glib::GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()),
                                                    static_cast<gsf_off_t>(file.size()), FALSE));
    glib::GPtr<GsfInfile> ole(input != nullptr ? gsf_infile_msole_new(input.get(), nullptr)
                                               : nullptr);
    if (ole == nullptr)
      return nullptr;  // STG_E_DOCFILECORRUPT: the signature was checked before
    StorageNode root;
    guint8 clsid[16] = {};
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.get()), clsid);
    root.clsid = ClassIdFromBytes(clsid);
    uint64_t budget = file.size();
    job->result = ReadElements(ole.get(), &root, 0, &budget);
    if (job->result == S_OK && BrokenChainsOnThisThread() > 0)
      job->result = STG_E_DOCFILECORRUPT;
    if (job->result == S_OK) {
      job->root->isStream = false;
      job->root->data = buffer::SharedBytes();
      job->root->clsid = root.clsid;
      job->root->children = std::move(root.children);
    }
  } catch (const std::bad_alloc&) {
    job->result = STG_E_INSUFFICIENTMEMORY;
  } catch (...) {
    job->result = STG_E_DOCFILECORRUPT;  // nothing may escape the thread
  }
  return nullptr;
}

constexpr size_t LargeFile = size_t{1} << 20;
constexpr size_t SmallFile = size_t{256} << 10;

// Whether this thread's stack has `bytes` free below the caller's frame. Its bounds are
// looked up once per thread.
bool RoomOnThisStack(size_t bytes) {
  thread_local uintptr_t lowest = [] {
    pthread_attr_t attributes;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
      return UINTPTR_MAX;
    pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    return reinterpret_cast<uintptr_t>(address);
  }();
  char here = 0;
  auto top = reinterpret_cast<uintptr_t>(&here);
  return top > lowest && top - lowest > bytes;
}

// Runs the read where libgsf's recursion has room: at worst one frame (about 230 bytes) for
// each 128-byte directory entry, so twice the file's size. A small file, the usual message,
// is read on the caller's thread when its stack has eight times that to spare and 2 MB more;
// others on a thread of their own with 16 MB and twice the need. Starting a thread costs more
// than reading a message file of some kilobytes.
HRESULT ReadOnLargeStack(ReadJob* job) {
  const size_t size = job->file->size();
  if (size <= SmallFile && RoomOnThisStack((size_t{2} << 20) + size * 16)) {
    ReadOnThread(job);
    readingFile = false;
    return job->result;
  }
  size_t stack = (size_t{16} << 20) + std::min<size_t>(size * 4, size_t{1} << 31);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return STG_E_INSUFFICIENTMEMORY;
  pthread_attr_setstacksize(&attributes, stack);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, ReadOnThread, job);
  pthread_attr_destroy(&attributes);
  if (failed != 0)
    return STG_E_INSUFFICIENTMEMORY;
  pthread_join(thread, nullptr);
  // What the thread allocated lies in an arena of its own, where the rest of the process
  // cannot reuse what libgsf freed: give those pages back, which matters for a large file.
  if (size >= LargeFile)
    malloc_trim(0);
  return job->result;
}

}  // namespace

// libgsf's messages are kept off standard error, which belongs to the host. They tell of
// damage that libgsf reads past: an element it cannot place is left out, as other readers of
// .msg files do too, since real files from other writers carry such damage. A sector chain
// that libgsf had to cut is taken as an error, as is a stream shorter than it says.
void InitGsf() {
  static const bool ready = [] {
    gsf_init();
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"libgsf:msole", "libgsf"})
      g_log_set_handler(domain, levels, NoteLibraryMessage, nullptr);
    g_log_set_handler(nullptr, levels, NoteUndomainedMessage, nullptr);
    return true;
  }();
  (void)ready;
}

int BrokenChainsOnThisThread() {
  return brokenChains;
}

void ResetBrokenChains() {
  brokenChains = 0;
}

void ClassIdToBytes(const CLSID& id, unsigned char bytes[16]) {
  for (int i = 0; i < 4; ++i)
    bytes[i] = static_cast<unsigned char>(id.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) {
    bytes[4 + i] = static_cast<unsigned char>(id.Data2 >> (8 * i));
    bytes[6 + i] = static_cast<unsigned char>(id.Data3 >> (8 * i));
  }
  std::memcpy(bytes + 8, id.Data4, 8);
}

CLSID ClassIdFromBytes(const unsigned char bytes[16]) {
  CLSID id{};
  for (int i = 0; i < 4; ++i)
    id.Data1 |= static_cast<DWORD>(bytes[i]) << (8 * i);
  id.Data2 = static_cast<WORD>(bytes[4] | bytes[5] << 8);
  id.Data3 = static_cast<WORD>(bytes[6] | bytes[7] << 8);
  std::memcpy(id.Data4, bytes + 8, 8);
  return id;
}

HRESULT StorageErrorOf(int error, HRESULT otherwise) {
  switch (error) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return STG_E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return STG_E_MEDIUMFULL;
    case ENOMEM:
      return STG_E_INSUFFICIENTMEMORY;
    case EWOULDBLOCK:
      return STG_E_LOCKVIOLATION;
    default:
      return otherwise;
  }
}

HRESULT ReadCompoundFd(int fd, StorageNode* root) {
  if (root == nullptr)
    return STG_E_INVALIDPOINTER;
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return StorageErrorOf(errno, STG_E_READFAULT);
  if (S_ISDIR(info.st_mode))
    return STG_E_ACCESSDENIED;
  ReadJob job;
  std::string file;
  try {
    file.resize(static_cast<size_t>(info.st_size));
    size_t have = 0;
    while (have < file.size()) {
      ssize_t got = ::pread(fd, &file[have], file.size() - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        return StorageErrorOf(errno, STG_E_READFAULT);
      if (got == 0)
        break;  // the file became shorter; what is there is all there is
      have += static_cast<size_t>(got);
    }
    file.resize(have);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
  static const char signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  if (file.size() < 8 || file.compare(0, 8, signature, 8) != 0)
    return STG_E_INVALIDHEADER;
  if (!LayoutFitsFile(file))
    return STG_E_DOCFILECORRUPT;
  CutRootSiblings(&file);
  InitGsf();
  job.file = &file;
  job.root = root;
  return ReadOnLargeStack(&job);
}

HRESULT ReadCompoundFile(const std::string& path, StorageNode* root) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return StorageErrorOf(errno, STG_E_FILENOTFOUND);
  HRESULT hr = ReadCompoundFd(fd, root);
  ::close(fd);
  return hr;
}

}  // namespace ole32
