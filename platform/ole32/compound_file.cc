// Reading compound files, and what reading and writing share.
//
// A file's tree is read out of it in pieces (see compound_sectors.h): its allocation tables,
// its directory and its mini stream (the small streams) are read into memory, each large
// stream straight into the tree, so a large attachment is not held twice.
//
// The work is linear in the file's size: each storage's elements are collected by walking
// their tree once, with an explicit stack (a damaged file may link them as a list thousands
// long), and each stream is read once. An element that cannot be placed (of an unknown type,
// larger than the file, or reached twice) is read past with the siblings that only it leads
// to, as other readers of .msg files do: real files from other writers carry such entries.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/ole32/cfb_layout.h"
#include "platform/ole32/compound_sectors.h"
#include "platform/ole32/compound_support.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

using cfb::Get32;
using sectors::Layout;
using sectors::ReadLayout;
using sectors::ReadStream;
using sectors::Source;

// What reading a file's elements shares: its layout and header, the entries already placed,
// and the bytes left for stream content, which start at the file's size: in a sound file no
// two streams share a sector, so their sizes add up to less than the file's.
struct Reader {
  Layout layout;
  std::string header;
  std::vector<bool> placed;
  uint64_t budget = 0;
};

// The name of the entry at `at`, as far as its stated length goes and up to its first NUL.
std::u16string EntryName(const std::string& entries, size_t at) {
  size_t units = (static_cast<unsigned char>(entries[at + cfb::NameLengthAt]) |
                  static_cast<unsigned char>(entries[at + cfb::NameLengthAt + 1]) << 8) /
                 2;
  units = std::min<size_t>(units, MaxElementName + 1);
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(entries[at + 2 * i]) |
                                      static_cast<unsigned char>(entries[at + 2 * i + 1]) << 8);
    if (unit == 0)
      break;
    name.push_back(unit);
  }
  return name;
}

// Copies the elements below the storage entry `storage` into `node`, at nesting `depth`.
HRESULT ReadElements(Reader* reader, uint32_t storage, StorageNode* node, int depth) {
  if (depth > MaxStorageDepth)
    return STG_E_DOCFILECORRUPT;
  const std::string& file = reader->layout.entries;  // the directory's entries
  const size_t entries = reader->layout.Entries();
  // The storage's tree, each entry before its siblings; an entry that cannot be placed ends
  // its branch.
  std::vector<std::pair<std::u16string, uint32_t>> members;  // folded name, entry
  std::vector<uint32_t> pending = {Get32(file, reader->layout.EntryAt(storage) + cfb::ChildAt)};
  while (!pending.empty()) {
    const uint32_t entry = pending.back();
    pending.pop_back();
    if (entry >= entries || reader->placed[entry])
      continue;
    reader->placed[entry] = true;
    const size_t at = reader->layout.EntryAt(entry);
    const char type = file[at + cfb::TypeAt];
    if (type != cfb::StorageType && type != cfb::StreamType && type != cfb::RootType)
      continue;
    if (type == cfb::StreamType && Get32(file, at + cfb::SizeAt) > reader->layout.source.size)
      continue;
    members.emplace_back(FoldedElementName(EntryName(file, at)), entry);
    pending.push_back(Get32(file, at + cfb::RightAt));
    pending.push_back(Get32(file, at + cfb::LeftAt));
  }
  // In the order the format gives names, whatever order the tree was in.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size())
      return a.first.size() < b.first.size();
    return a.first < b.first;
  });
  // Only the entries are kept while the storages below are read.
  std::vector<uint32_t> order;
  order.reserve(members.size());
  for (const auto& member : members)
    order.push_back(member.second);
  std::vector<std::pair<std::u16string, uint32_t>>().swap(members);
  node->children.reserve(order.size());
  for (uint32_t entry : order) {
    const size_t at = reader->layout.EntryAt(entry);
    auto child = std::make_shared<StorageNode>();
    child->name = EntryName(file, at);
    if (file[at + cfb::TypeAt] != cfb::StreamType) {
      child->clsid =
          ClassIdFromBytes(reinterpret_cast<const unsigned char*>(&file[at + cfb::ClassAt]));
      HRESULT hr = ReadElements(reader, entry, child.get(), depth + 1);
      if (hr != S_OK)
        return hr;
    } else {
      child->isStream = true;
      const uint64_t size = Get32(file, at + cfb::SizeAt);
      if (size > reader->budget)
        return STG_E_DOCFILECORRUPT;
      reader->budget -= size;
      std::string content;
      if (!ReadStream(&reader->layout, reader->header, at, &content))
        return STG_E_DOCFILECORRUPT;
      child->data = std::move(content);
    }
    node->children.push_back(std::move(child));
  }
  return S_OK;
}

// Reads the tree of the compound file `source`, whose signature has been checked, into
// `root`.
HRESULT ReadTree(const Source& source, StorageNode* root) {
  Reader reader;
  reader.layout.source = source;
  const uint64_t size = source.size;
  if (!ReadLayout(&reader.layout, &reader.header)) {
    return reader.layout.source.error != 0
               ? StorageErrorOf(reader.layout.source.error, STG_E_READFAULT)
               : STG_E_DOCFILECORRUPT;
  }
  reader.placed.assign(reader.layout.Entries(), false);
  reader.placed[0] = true;  // the root, which no storage holds; its own sibling links are void
  reader.budget = size;
  StorageNode tree;
  const size_t at = reader.layout.EntryAt(0);
  tree.clsid = ClassIdFromBytes(
      reinterpret_cast<const unsigned char*>(&reader.layout.entries[at + cfb::ClassAt]));
  HRESULT hr = ReadElements(&reader, 0, &tree, 0);
  if (hr == STG_E_DOCFILECORRUPT && reader.layout.source.error != 0)
    hr = StorageErrorOf(reader.layout.source.error, STG_E_READFAULT);
  if (hr != S_OK)
    return hr;
  root->isStream = false;
  root->data = buffer::SharedBytes();
  root->clsid = tree.clsid;
  root->children = std::move(tree.children);
  return S_OK;
}

// Checks the signature of `source` and reads its tree into `root`.
HRESULT ReadSource(const Source& source, StorageNode* root) {
  char signature[8];
  if (!source.Read(0, sizeof signature, signature)) {
    return source.error != 0 ? StorageErrorOf(source.error, STG_E_READFAULT) : STG_E_INVALIDHEADER;
  }
  if (std::memcmp(signature, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", sizeof signature) != 0)
    return STG_E_INVALIDHEADER;
  try {
    return ReadTree(source, root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace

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
  if (!S_ISREG(info.st_mode))
    return STG_E_ACCESSDENIED;  // a folder, or a FIFO or device that may never end
  Source source;
  source.fd = fd;
  source.size = static_cast<uint64_t>(info.st_size);
  return ReadSource(source, root);
}

HRESULT ReadCompoundBytes(const std::string& bytes, StorageNode* root) {
  if (root == nullptr)
    return STG_E_INVALIDPOINTER;
  Source source;
  source.size = bytes.size();
  source.memory = bytes.data();
  return ReadSource(source, root);
}

HRESULT ReadCompoundFile(const std::string& path, StorageNode* root) {
  // Opened without waiting: the open of a FIFO that no one writes never returns.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return StorageErrorOf(errno, STG_E_FILENOTFOUND);
  HRESULT hr = ReadCompoundFd(fd, root);
  ::close(fd);
  return hr;
}

}  // namespace ole32
