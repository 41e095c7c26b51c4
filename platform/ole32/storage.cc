// IStorage and IEnumSTATSTG over a StorageNode tree. Every storage of one file shares the tree:
// a sub-storage is a view of its node, so what it changes shows at once in its parent, and the
// root storage writes the whole tree at Commit. Sub-storages opened transacted are not isolated
// from their parent; their Commit has nothing left to do.
#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/common/com_object.h"
#include "platform/common/stub.h"
#include "platform/ole32/storage_internal.h"
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

constexpr DWORD AccessMask = 0x3;
constexpr DWORD ShareMask = 0x70;
constexpr DWORD MoveToCopy = 1;  // STGMOVE_COPY; STGMOVE_MOVE is 0

// A sub-element's mode: opened exclusively, as Windows demands for every element of a
// storage; a stream cannot be transacted; only creation may replace.
HRESULT CheckElementMode(DWORD mode, bool create, bool stream) {
  if ((mode & AccessMask) == AccessMask || (mode & ShareMask) != STGM_SHARE_EXCLUSIVE)
    return STG_E_INVALIDFLAG;
  if (!create && (mode & STGM_CREATE) != 0)
    return STG_E_INVALIDFLAG;
  if (stream && (mode & STGM_TRANSACTED) != 0)
    return STG_E_INVALIDFUNCTION;
  return S_OK;
}

// The name argument of an element to find (`forNew`: to make): null is STG_E_INVALIDPOINTER,
// a name Windows refuses STG_E_INVALIDNAME.
HRESULT NameArgument(const OLECHAR* name, bool forNew, std::u16string* out) {
  if (name == nullptr)
    return STG_E_INVALIDPOINTER;
  *out = name;
  if (forNew ? !ValidElementName(*out) : out->empty() || out->size() > MaxElementName)
    return STG_E_INVALIDNAME;
  return S_OK;
}

}  // namespace

class Storage final : public com::ComObject<IStorage, IID_IStorage> {
 public:
  Storage(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node, bool isRoot,
          bool writable, DWORD mode)
      : ComObject("IStorage::Release"),
        doc_(std::move(doc)),
        node_(std::move(node)),
        isRoot_(isRoot),
        writable_(writable),
        mode_(mode),
        generation_(doc_->generation) {}

  std::shared_ptr<StorageNode> Tree() const { return node_; }

  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                         DWORD reserved2, IStream** stream) override {
    return Guarded("IStorage::CreateStream", stream, [&]() -> HRESULT {
      std::u16string element;
      HRESULT hr = Arguments(reserved1 == 0 && reserved2 == 0, name, true, &element);
      if (hr == S_OK)
        hr = CheckElementMode(mode, true, true);
      if (hr == S_OK)
        hr = MayCreate(element, mode);
      if (hr != S_OK)
        return hr;
      *stream = NewElementStream(doc_, node_->AddStream(element, ""), Writes(mode), mode);
      return *stream != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void* reserved1, DWORD mode,
                                       DWORD reserved2, IStream** stream) override {
    return Guarded("IStorage::OpenStream", stream, [&]() -> HRESULT {
      std::u16string element;
      HRESULT hr = Arguments(reserved1 == nullptr && reserved2 == 0, name, false, &element);
      if (hr == S_OK)
        hr = CheckElementMode(mode, false, true);
      if (hr == S_OK && Writes(mode) && !writable_)
        hr = STG_E_ACCESSDENIED;
      if (hr != S_OK)
        return hr;
      std::shared_ptr<StorageNode> child = node_->Child(element);
      if (child == nullptr || !child->isStream)
        return STG_E_FILENOTFOUND;
      *stream = NewElementStream(doc_, child, Writes(mode), mode);
      return *stream != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1,
                                          DWORD reserved2, IStorage** storage) override {
    return Guarded("IStorage::CreateStorage", storage, [&]() -> HRESULT {
      std::u16string element;
      HRESULT hr = Arguments(reserved1 == 0 && reserved2 == 0, name, true, &element);
      if (hr == S_OK)
        hr = CheckElementMode(mode, true, false);
      if (hr == S_OK)
        hr = MayCreate(element, mode);
      if (hr != S_OK)
        return hr;
      *storage = new Storage(doc_, node_->AddStorage(element), false, Writes(mode), mode);
      return S_OK;
    });
  }

  // Neither priority opening nor exclusion lists are supported (STG_E_INVALIDPARAMETER).
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode,
                                        SNB exclude, DWORD reserved, IStorage** storage) override {
    return Guarded("IStorage::OpenStorage", storage, [&]() -> HRESULT {
      std::u16string element;
      bool plain = priority == nullptr && exclude == nullptr && reserved == 0;
      HRESULT hr = Arguments(plain, name, false, &element);
      if (hr == S_OK)
        hr = CheckElementMode(mode, false, false);
      if (hr == S_OK && Writes(mode) && !writable_)
        hr = STG_E_ACCESSDENIED;
      if (hr != S_OK)
        return hr;
      std::shared_ptr<StorageNode> child = node_->Child(element);
      if (child == nullptr || child->isStream)
        return STG_E_FILENOTFOUND;
      *storage = new Storage(doc_, child, false, Writes(mode), mode);
      return S_OK;
    });
  }

  // Copies through the target's interface from a snapshot, so a target inside this storage
  // sees no copy of itself. `excludeIids` may name IID_IStream or IID_IStorage.
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD excludeCount, const IID* excludeIids, SNB excludeNames,
                                   IStorage* target) override {
    return Guarded("IStorage::CopyTo", nullptr, [&]() -> HRESULT {
      if (target == nullptr || (excludeCount > 0 && excludeIids == nullptr))
        return STG_E_INVALIDPOINTER;
      bool streams = true, storages = true;
      for (DWORD i = 0; i < excludeCount; ++i) {
        streams = streams && excludeIids[i] != IID_IStream;
        storages = storages && excludeIids[i] != IID_IStorage;
      }
      std::shared_ptr<StorageNode> snapshot = DeepCopy(*node_);
      HRESULT hr = target->SetClass(snapshot->clsid);
      for (size_t i = 0; hr == S_OK && i < snapshot->children.size(); ++i) {
        const StorageNode& child = *snapshot->children[i];
        bool excluded = child.isStream ? !streams : !storages;
        for (SNB n = excludeNames; n != nullptr && *n != nullptr && !excluded; ++n)
          excluded = SameElementName(child.name, *n);
        if (!excluded)
          hr = CopyElement(child, target, child.name);
      }
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* name, IStorage* target,
                                          const OLECHAR* newName, DWORD flags) override {
    return Guarded("IStorage::MoveElementTo", nullptr, [&]() -> HRESULT {
      std::u16string element, renamed;
      HRESULT hr = Arguments(target != nullptr, name, false, &element);
      if (hr == S_OK)
        hr = NameArgument(newName, true, &renamed);
      if (hr == S_OK && flags > MoveToCopy)
        hr = STG_E_INVALIDFLAG;
      if (hr == S_OK && flags != MoveToCopy && !writable_)
        hr = STG_E_ACCESSDENIED;
      if (hr != S_OK)
        return hr;
      std::shared_ptr<StorageNode> child = node_->Child(element);
      if (child == nullptr)
        return STG_E_FILENOTFOUND;
      if (TreeOfStorage(target) == node_ && SameElementName(element, renamed))
        return S_OK;  // onto itself
      hr = CopyElement(*DeepCopy(*child), target, renamed);
      if (hr == S_OK && flags != MoveToCopy)
        Remove(child);
      return hr;
    });
  }

  // The root writes the file (transacted or not); a sub-storage's changes are already in the
  // tree. A read-only storage has nothing to write.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    return Guarded("IStorage::Commit", nullptr, [&]() -> HRESULT {
      if (!isRoot_ || !writable_)
        return S_OK;
      return WriteFile();
    });
  }

  // A transacted root goes back to the file as last committed; elements opened before then
  // give STG_E_REVERTED. Elsewhere there is nothing to undo.
  HRESULT STDMETHODCALLTYPE Revert() override {
    return Guarded("IStorage::Revert", nullptr, [&]() -> HRESULT {
      if (!isRoot_ || !doc_->transacted || !writable_)
        return S_OK;
      StorageNode fresh;
      HRESULT hr = ReadCompoundFd(doc_->lockFd, &fresh);
      if (hr != S_OK)
        return hr;
      node_->children = std::move(fresh.children);
      node_->clsid = fresh.clsid;
      ++doc_->generation;
      return S_OK;
    });
  }

  // The snapshot of the elements as they are now.
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                         IEnumSTATSTG** elements) override {
    return Guarded("IStorage::EnumElements", elements, [&]() -> HRESULT {
      if (reserved1 != 0 || reserved2 != nullptr || reserved3 != 0)
        return STG_E_INVALIDPARAMETER;
      std::vector<std::shared_ptr<StorageNode>> snapshot;
      for (const std::shared_ptr<StorageNode>& child : node_->children) {
        if (child != nullptr)
          snapshot.push_back(child);
      }
      *elements = NewElementEnumerator(std::move(snapshot));
      return *elements != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
    });
  }

  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) override {
    return Guarded("IStorage::DestroyElement", nullptr, [&]() -> HRESULT {
      std::u16string element;
      HRESULT hr = Arguments(true, name, false, &element);
      if (hr != S_OK)
        return hr;
      if (!writable_)
        return STG_E_ACCESSDENIED;
      std::shared_ptr<StorageNode> child = node_->Child(element);
      if (child == nullptr)
        return STG_E_FILENOTFOUND;
      Remove(child);
      return S_OK;
    });
  }

  // A new name that only changes the case of the old one is allowed.
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    return Guarded("IStorage::RenameElement", nullptr, [&]() -> HRESULT {
      std::u16string from, to;
      HRESULT hr = Arguments(true, oldName, false, &from);
      if (hr == S_OK)
        hr = NameArgument(newName, true, &to);
      if (hr == S_OK && !writable_)
        hr = STG_E_ACCESSDENIED;
      if (hr != S_OK)
        return hr;
      std::shared_ptr<StorageNode> child = node_->Child(from);
      if (child == nullptr)
        return STG_E_FILENOTFOUND;
      std::shared_ptr<StorageNode> other = node_->Child(to);
      if (other != nullptr && other != child)
        return STG_E_FILEALREADYEXISTS;
      child->name = to;
      return S_OK;
    });
  }

  // Times and state bits are not kept: the call succeeds, and says once that it did nothing.
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return Guarded("IStorage::SetElementTimes", nullptr,
                   [] { return stub::NotDone("IStorage::SetElementTimes", S_OK); });
  }

  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    return Guarded("IStorage::SetClass", nullptr, [&]() -> HRESULT {
      if (!writable_)
        return STG_E_ACCESSDENIED;
      node_->clsid = clsid;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override {
    return Guarded("IStorage::SetStateBits", nullptr,
                   [] { return stub::NotDone("IStorage::SetStateBits", S_OK); });
  }

  // The root's name is the file's path as it was given.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD statFlag) override {
    return Guarded("IStorage::Stat", nullptr, [&]() -> HRESULT {
      if (stat == nullptr)
        return STG_E_INVALIDPOINTER;
      if (statFlag != STATFLAG_DEFAULT && statFlag != STATFLAG_NONAME)
        return STG_E_INVALIDFLAG;
      return StatOf(*node_, isRoot_ ? doc_->dosPath : node_->name, mode_, statFlag, stat);
    });
  }

 private:
  ~Storage() override {
    if (!isRoot_)
      return;
    // Direct mode has no transaction to drop: what was written stays.
    if (writable_ && !doc_->transacted)
      WriteFile();
    doc_->open = false;
    doc_->Close();
  }

  // Runs a method: the fault seam, a cleared out-pointer, the storage still usable, and no
  // exception leaving the method.
  template <typename Out, typename Body>
  HRESULT Guarded(const char* operation, Out** out, Body body) {
    if constexpr (!std::is_same_v<Out, std::nullptr_t>) {
      if (out == nullptr)
        return STG_E_INVALIDPOINTER;
      *out = nullptr;
    }
    int32_t injected;
    if (fault::Check(operation, &injected))
      return injected;
    if (!doc_->open || (!isRoot_ && doc_->generation != generation_))
      return STG_E_REVERTED;
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }
  template <typename Body>
  HRESULT Guarded(const char* operation, std::nullptr_t, Body body) {
    return Guarded(operation, static_cast<std::nullptr_t**>(nullptr), body);
  }

  HRESULT Arguments(bool plain, const OLECHAR* name, bool forNew, std::u16string* element) {
    return plain ? NameArgument(name, forNew, element) : STG_E_INVALIDPARAMETER;
  }
  bool Writes(DWORD mode) const { return (mode & AccessMask) != STGM_READ; }

  HRESULT MayCreate(const std::u16string& element, DWORD mode) {
    if (!writable_)
      return STG_E_ACCESSDENIED;
    if ((mode & STGM_CREATE) == 0 && node_->Child(element) != nullptr)
      return STG_E_FILEALREADYEXISTS;
    return S_OK;
  }

  void Remove(const std::shared_ptr<StorageNode>& child) {
    auto& children = node_->children;
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
  }

  HRESULT WriteFile() {
    size_t fingerprint = TreeFingerprint(*node_);
    if (fingerprint == doc_->writtenFingerprint)
      return S_OK;
    int lockFd = -1;
    HRESULT hr = WriteCompoundFileLocked(*node_, doc_->path, doc_->lockFd, &lockFd);
    if (hr != S_OK)
      return hr;
    doc_->Close();  // the old file's lock; the new file was locked before it took the path
    doc_->lockFd = lockFd;
    doc_->writtenFingerprint = fingerprint;
    return S_OK;
  }

  std::shared_ptr<DocFile> doc_;
  std::shared_ptr<StorageNode> node_;
  const bool isRoot_;
  const bool writable_;
  const DWORD mode_;
  const uint64_t generation_;
};

IStorage* NewStorageObject(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node,
                           bool isRoot, bool writable, DWORD mode) {
  return new (std::nothrow) Storage(std::move(doc), std::move(node), isRoot, writable, mode);
}

IStorage* NewMemoryStorage(std::shared_ptr<StorageNode> tree, bool writable) {
  // A document of no file: its storage is no root, so nothing is ever written or closed.
  auto doc = std::make_shared<DocFile>();
  doc->root = tree;
  doc->writable = writable;
  DWORD mode = (writable ? STGM_READWRITE : STGM_READ) | STGM_SHARE_EXCLUSIVE;
  return NewStorageObject(std::move(doc), std::move(tree), false, writable, mode);
}

std::shared_ptr<StorageNode> TreeOfStorage(IStorage* storage) {
  auto* ours = dynamic_cast<Storage*>(storage);
  return ours != nullptr ? ours->Tree() : nullptr;
}

}  // namespace ole32
