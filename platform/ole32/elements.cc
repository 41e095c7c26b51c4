// What storages tell of their elements: descriptions, the enumerator over them, and copies of
// them into any IStorage.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/com_object.h"
#include "platform/common/com_ptr.h"
#include "platform/ole32/storage_internal.h"
#include "platform/testing/fault.h"

namespace ole32 {

// Fills `stat` for one element. It is zeroed first, so with any flag but STATFLAG_DEFAULT the name
// stays null, and a stream's class ID and a storage's size stay zero. The mode is reported as the
// caller gives it.
HRESULT StatOf(const StorageNode& node, const std::u16string& name, DWORD mode, DWORD statFlag,
               STATSTG* stat) {
  std::memset(stat, 0, sizeof(*stat));
  if (statFlag == STATFLAG_DEFAULT) {
    stat->pwcsName = TaskMemString(name);
    if (stat->pwcsName == nullptr)
      return STG_E_INSUFFICIENTMEMORY;
  }
  stat->type = node.isStream ? STGTY_STREAM : STGTY_STORAGE;
  stat->cbSize.QuadPart = node.isStream ? node.data.size() : 0;
  stat->grfMode = mode;
  if (!node.isStream)
    stat->clsid = node.clsid;
  return S_OK;
}

// Copies the whole subtree, so the copy shares no node with `source`. Null children are dropped,
// so the copy may hold fewer children than the source.
std::shared_ptr<StorageNode> DeepCopy(const StorageNode& source) {
  auto copy = std::make_shared<StorageNode>();
  copy->name = source.name;
  copy->isStream = source.isStream;
  copy->data = source.data;
  copy->clsid = source.clsid;
  for (const std::shared_ptr<StorageNode>& child : source.children) {
    if (child != nullptr)
      copy->children.push_back(DeepCopy(*child));
  }
  return copy;
}

// Copies one element under `name` into `target` through its public methods alone. It stops at the
// first call that fails.
HRESULT CopyElement(const StorageNode& element, IStorage* target, const std::u16string& name) {
  const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  if (element.isStream) {
    com::ComPtr<IStream> stream;
    // STGM_CREATE replaces a stream of that name already in `target`.
    HRESULT hr = target->CreateStream(name.c_str(), mode | STGM_CREATE, 0, 0, stream.put());
    for (size_t done = 0; hr == S_OK && done < element.data.size();) {
      // Write takes a ULONG count, so content is written in pieces of at most 1 GiB (1 << 30). A
      // 2.5 GiB stream, for example, takes three writes: 1 GiB, 1 GiB, then 0.5 GiB.
      ULONG count = static_cast<ULONG>(std::min<size_t>(element.data.size() - done, 1u << 30));
      hr = stream->Write(element.data.data() + done, count, nullptr);
      done += count;
    }
    return hr;
  }
  com::ComPtr<IStorage> storage;
  // A storage of that name already in `target` is opened and filled, so its elements are merged
  // with the copied ones. Only when the open fails is a new storage created.
  HRESULT hr = target->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, storage.put());
  if (hr != S_OK)
    hr = target->CreateStorage(name.c_str(), mode | STGM_CREATE, 0, 0, storage.put());
  if (hr == S_OK)
    hr = storage->SetClass(element.clsid);
  for (size_t i = 0; hr == S_OK && i < element.children.size(); ++i)
    hr = CopyElement(*element.children[i], storage.get(), element.children[i]->name);
  return hr;
}

namespace {

constexpr IID IID_IEnumSTATSTG = {
    0x0000000D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class ElementEnumerator final : public com::ComObject<IEnumSTATSTG, IID_IEnumSTATSTG> {
 public:
  ElementEnumerator(std::vector<std::shared_ptr<StorageNode>> elements, size_t next)
      : elements_(std::move(elements)), next_(next) {}

  HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* elements, ULONG* fetched) override {
    int32_t injected;
    if (fault::Check("IEnumSTATSTG::Next", &injected))
      return injected;
    // `fetched` may be null only when one element is asked for.
    if (elements == nullptr || (fetched == nullptr && count != 1))
      return STG_E_INVALIDPOINTER;
    ULONG done = 0;
    for (; done < count && next_ < elements_.size(); ++done, ++next_) {
      const StorageNode& node = *elements_[next_];
      // Each returned name is allocated with the task allocator, and the caller frees it.
      if (StatOf(node, node.name, 0, STATFLAG_DEFAULT, &elements[done]) != S_OK) {
        // The names already handed out in this call are freed before the error returns.
        for (ULONG i = 0; i < done; ++i)
          CoTaskMemFree(elements[i].pwcsName);
        return STG_E_INSUFFICIENTMEMORY;
      }
    }
    if (fetched != nullptr)
      *fetched = done;
    // S_FALSE tells the caller that the end came before `count` elements were returned.
    return done == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    int32_t injected;
    if (fault::Check("IEnumSTATSTG::Skip", &injected))
      return injected;
    // A skip past the end stops at the end. Example: with 3 elements left, Skip(5) moves 3 and
    // returns S_FALSE.
    size_t skipped = std::min<size_t>(count, elements_.size() - next_);
    next_ += skipped;
    return skipped == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    int32_t injected;
    if (fault::Check("IEnumSTATSTG::Reset", &injected))
      return injected;
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** clone) override {
    int32_t injected;
    if (clone == nullptr)
      return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    if (fault::Check("IEnumSTATSTG::Clone", &injected))
      return injected;
    *clone = new (std::nothrow) ElementEnumerator(elements_, next_);
    return *clone != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

 private:
  ~ElementEnumerator() override = default;

  // A fixed list taken when the enumerator is made. Elements added to or removed from the storage
  // later are not seen, and the shared pointers keep the listed nodes alive.
  const std::vector<std::shared_ptr<StorageNode>> elements_;  // as they were when enumerated
  size_t next_;
};

}  // namespace

// Starts before the first element. Returns null when memory runs out.
IEnumSTATSTG* NewElementEnumerator(std::vector<std::shared_ptr<StorageNode>> elements) {
  return new (std::nothrow) ElementEnumerator(std::move(elements), 0);
}

}  // namespace ole32
