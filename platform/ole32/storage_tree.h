// The in-memory form of a compound file: a tree of storages and streams. The compound files
// of ole32 are read into such a tree when opened and written from it when committed; the
// message layer of mapi32 reads and writes a message's layout through it.
#ifndef ZARVO_PLATFORM_OLE32_STORAGE_TREE_H_
#define ZARVO_PLATFORM_OLE32_STORAGE_TREE_H_

#include <memory>
#include <string>
#include <vector>

#include "host/com_api.h"
#include "platform/common/shared_bytes.h"

namespace ole32 {

struct StorageNode {
  std::u16string name;  // at most 31 UTF-16 units; "" for the root
  bool isStream = false;
  buffer::SharedBytes data;  // a stream's content, shared with the message model read from it
  CLSID clsid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};   // a storage's class
  std::vector<std::shared_ptr<StorageNode>> children;  // a storage's elements, in order

  // The child of that name, compared case-insensitively as on Windows; null when absent.
  std::shared_ptr<StorageNode> Child(const std::u16string& childName) const;
  // Adds a child, or replaces the one of the same name; returns it.
  std::shared_ptr<StorageNode> AddStream(const std::u16string& childName,
                                         buffer::SharedBytes content);
  std::shared_ptr<StorageNode> AddStorage(const std::u16string& childName);
};

// Case-insensitive comparison of element names, as Windows compares them.
bool SameElementName(const std::u16string& a, const std::u16string& b);

// Reads the compound file at a POSIX path whole. STG_E_FILENOTFOUND, STG_E_INVALIDHEADER
// (not a compound file), STG_E_DOCFILECORRUPT (damaged), STG_E_INSUFFICIENTMEMORY,
// STG_E_ACCESSDENIED (a folder, a FIFO, a device: anything but a regular file; or not
// readable). A FIFO is never waited for.
HRESULT ReadCompoundFile(const std::string& path, StorageNode* root);
// Reads the compound file held in `bytes` whole, as ReadCompoundFile reads one from a path
// (no file-system errors).
HRESULT ReadCompoundBytes(const std::string& bytes, StorageNode* root);

// Writes `root` as a compound file at a POSIX path: to a temporary file in the same folder,
// then renamed over the path, so the path holds either the old file or the whole new one.
HRESULT WriteCompoundFile(const StorageNode& root, const std::string& path);

// `root` as the bytes of a compound file, as WriteCompoundFile would write it. Errors as
// WriteCompoundFile's, but for those of the file system.
HRESULT CompoundFileBytes(const StorageNode& root, std::string* bytes);

// A storage (one reference) over `tree`, which lives in memory and belongs to no file: what
// is changed through the storage changes the tree at once, and Commit has nothing to write.
// Null when there is no memory.
IStorage* NewMemoryStorage(std::shared_ptr<StorageNode> tree, bool writable);

// The tree behind a storage of this library, or null for any other IStorage. The tree is
// shared: changes show in the storage and reach the file at its next Commit.
std::shared_ptr<StorageNode> TreeOfStorage(IStorage* storage);

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_STORAGE_TREE_H_
