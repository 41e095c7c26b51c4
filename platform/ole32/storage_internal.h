// What the compound-file code of ole32 shares inside the library: element name rules, the
// file-descriptor forms of reading and writing a compound file, the state of one open file,
// and the stream objects that storages hand out.
#ifndef ZARVO_PLATFORM_OLE32_STORAGE_INTERNAL_H_
#define ZARVO_PLATFORM_OLE32_STORAGE_INTERNAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ole32/storage_tree.h"

namespace ole32 {

// Longest element name, in UTF-16 units, that a compound file can hold.
constexpr size_t MaxElementName = 31;
// Largest stream: a directory entry records a stream's size in 32 bits.
constexpr uint64_t MaxStreamSize = 0xFFFFFFFFu;

// `name` upper-cased as SameElementName compares it: equal folded names are the same name.
std::u16string FoldedElementName(const std::u16string& name);

// Whether Windows accepts `name` for a new element: 1 to 31 UTF-16 units, none of / \ : !,
// no unpaired surrogate.
bool ValidElementName(const std::u16string& name);

// The storage error for a failed file operation's errno; `otherwise` for the rest.
HRESULT StorageErrorOf(int error, HRESULT otherwise);

// Reads the compound file open at `fd` (read from its start; the descriptor stays open).
// Results as ReadCompoundFile.
HRESULT ReadCompoundFd(int fd, StorageNode* root);

// As WriteCompoundFile; when `lockedFd` is not null the new file is locked (flock, exclusive)
// before it replaces the path, and *lockedFd is its open descriptor, which the caller closes.
// With `heldFd` (not -1), the descriptor of the file the caller opened at `path`, the path is
// replaced only while it still names that file; STG_E_ACCESSDENIED when another program has
// removed or replaced it since, and the path is left as it is.
// Names longer than 31 units, empty or repeated within a storage: STG_E_INVALIDNAME; a
// stream of 4 GiB or more: STG_E_MEDIUMFULL; storages nested deeper than a file read here may
// be (or a storage within itself): STG_E_INVALIDPARAMETER.
HRESULT WriteCompoundFileLocked(const StorageNode& root, const std::string& path, int heldFd,
                                int* lockedFd);

// Writes `root` into the open, locked file `fd` itself, from its start. For a file just made
// (`fresh`: empty, nothing to cut) or whose old content is given up anyway: it spares the
// rename, which makes the file system write the replaced file out at once.
HRESULT WriteCompoundFileInPlace(const StorageNode& root, int fd, const std::string& path,
                                 bool fresh);

// Where the bytes of a compound file go as LayOutCompoundFile makes them, in order from the
// file's start: a string in memory, or an open file.
class CompoundSink {
 public:
  virtual ~CompoundSink() = default;
  // False when the bytes could not be taken (errno says why, where there is a reason).
  virtual bool Append(const char* data, size_t size) = 0;
  // After the last bytes: whatever was held back goes out.
  virtual bool Finish() { return true; }
};

// Lays out `root`, whose names and sizes have been checked as for writing, as a version 3
// compound file into `sink`. Its memory beyond the tree is proportional to the small streams
// and the number of elements; large streams go from the tree to the sink. False when the
// sink fails, or the file would have more sectors than the format can number.
bool LayOutCompoundFile(const StorageNode& root, CompoundSink* sink);

// The sibling links and colour of one directory entry.
struct TreeLinks {
  uint32_t left = 0xFFFFFFFF;  // no entry
  uint32_t right = 0xFFFFFFFF;
  bool red = false;
};

// Links the elements of one storage, each given as its name folded by FoldedElementName and
// its entry's number, as a balanced red-black tree in the order the format gives names
// (shorter names first, then by UTF-16 units), into `links` (indexed by entry number, large
// enough for all of them). Returns the number of the tree's root; no entry (0xFFFFFFFF) when
// there are no elements.
uint32_t LinkElementTree(std::vector<std::pair<std::u16string, uint32_t>> elements,
                         std::vector<TreeLinks>* links);

// What the storages and streams of one open compound file share. An element object stays
// usable while the root storage is open and the file has not been reverted since the element
// was opened; otherwise its methods give STG_E_REVERTED. Objects of one file are used by one
// thread at a time, as apartment-threaded COM objects are.
struct DocFile {
  std::shared_ptr<StorageNode> root;
  std::u16string dosPath;  // as the caller named it; the root's Stat name
  std::string path;        // POSIX
  int lockFd = -1;         // holds the flock while the root storage is open
  DWORD mode = 0;
  bool writable = false;
  bool transacted = false;
  bool open = true;         // false once the root storage is released
  uint64_t generation = 0;  // counts reverts
  // The fingerprint of the tree as the file last received it: a commit of an unchanged tree
  // (a message saved, then its storage committed) writes nothing.
  size_t writtenFingerprint = 0;

  DocFile() = default;
  DocFile(const DocFile&) = delete;
  DocFile& operator=(const DocFile&) = delete;
  ~DocFile();
  // Releases the lock and closes the descriptor.
  void Close();
};

// A fingerprint of a whole tree: names, class IDs and stream contents.
size_t TreeFingerprint(const StorageNode& root);

// A storage object (one reference) over the storage element `node` of an open file; the root
// storage (`isRoot`) writes the file at Commit and closes it when released.
IStorage* NewStorageObject(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node,
                           bool isRoot, bool writable, DWORD mode);

// A stream object (one reference) over the stream element `node` of an open file. Writes
// change the node itself; they reach the disk when the root storage commits.
IStream* NewElementStream(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node,
                          bool writable, DWORD mode);

// Describes `node` as element `name`, the name in memory from CoTaskMemAlloc unless
// `statFlag` is STATFLAG_NONAME.
HRESULT StatOf(const StorageNode& node, const std::u16string& name, DWORD mode, DWORD statFlag,
               STATSTG* stat);

// An enumerator (one reference) over `elements`, a snapshot of a storage's elements.
IEnumSTATSTG* NewElementEnumerator(std::vector<std::shared_ptr<StorageNode>> elements);

// A copy of the subtree of `source` that shares no element with it. The streams' bytes are
// shared until either side changes them, which gives that side a copy of its own.
std::shared_ptr<StorageNode> DeepCopy(const StorageNode& source);

// Writes `element` into `target` as `name` through the target's own interface, so any
// IStorage can receive it: a stream replaces one of that name, a storage merges into one.
HRESULT CopyElement(const StorageNode& element, IStorage* target, const std::u16string& name);

// A copy of `text` with its terminating NUL in memory from CoTaskMemAlloc, or null when
// there is no memory.
OLECHAR* TaskMemString(const std::u16string& text);

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_STORAGE_INTERNAL_H_
