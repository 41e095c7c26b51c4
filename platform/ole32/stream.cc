// IStream over a StorageNode: the streams that storages hand out, and the growable memory
// streams of CreateStreamOnHGlobal, which are the same object over a node of their own.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/common/com_object.h"
#include "platform/ole32/ole32.h"
#include "platform/ole32/storage_internal.h"
#include "platform/testing/fault.h"

namespace ole32 {
namespace {

// Memory streams keep the bound of stream elements (MaxStreamSize) as well.
class Stream final : public com::ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  // `doc` is null for a memory stream, which is always usable.
  Stream(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node, bool writable, DWORD mode,
         uint64_t position)
      : ComObject("IStream::Release"),
        doc_(std::move(doc)),
        node_(std::move(node)),
        writable_(writable),
        mode_(mode),
        generation_(doc_ != nullptr ? doc_->generation : 0),
        position_(position) {}

  // Reads what is there from the position on: S_OK with a short count, or none at the end.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    int32_t injected;
    if (read != nullptr)
      *read = 0;
    if (fault::Check("IStream::Read", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    if (buffer == nullptr && size > 0)
      return STG_E_INVALIDPOINTER;
    size_t count = std::min<uint64_t>(size, Available());
    if (count > 0)
      std::memcpy(buffer, node_->data.data() + position_, count);
    position_ += count;
    if (read != nullptr)
      *read = static_cast<ULONG>(count);
    return S_OK;
  }

  // Writes at the position; a position past the end first fills the gap with zeros.
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    int32_t injected;
    if (written != nullptr)
      *written = 0;
    if (fault::Check("IStream::Write", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    if (!writable_)
      return STG_E_ACCESSDENIED;
    if (data == nullptr && size > 0)
      return STG_E_INVALIDPOINTER;
    if (size == 0)
      return S_OK;
    uint64_t end = position_ + size;
    if (end > MaxStreamSize)
      return STG_E_MEDIUMFULL;
    std::string* content;
    try {
      content = &node_->data.Mutable();  // a copy of its own when the message model shares it
      if (content->size() < end)
        Resize(content, end);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    std::memcpy(&(*content)[static_cast<size_t>(position_)], data, size);
    position_ = end;
    if (written != nullptr)
      *written = size;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    int32_t injected;
    if (fault::Check("IStream::Seek", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    uint64_t base;
    switch (origin) {
      case STREAM_SEEK_SET:
        base = 0;
        break;
      case STREAM_SEEK_CUR:
        base = position_;
        break;
      case STREAM_SEEK_END:
        base = node_->data.size();
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    uint64_t target;
    if (move.QuadPart < 0) {
      uint64_t back = 0 - static_cast<uint64_t>(move.QuadPart);
      if (back > base)
        return STG_E_INVALIDFUNCTION;  // before the start
      target = base - back;
    } else {
      target = base + static_cast<uint64_t>(move.QuadPart);
      if (target < base)
        return STG_E_INVALIDFUNCTION;
    }
    position_ = target;
    if (position != nullptr)
      position->QuadPart = target;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    int32_t injected;
    if (fault::Check("IStream::SetSize", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    if (!writable_)
      return STG_E_ACCESSDENIED;
    if (size.QuadPart > MaxStreamSize)
      return STG_E_MEDIUMFULL;
    try {
      Resize(&node_->data.Mutable(), size.QuadPart);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  // Copies through a buffer of its own: the target may be a clone of this stream, whose
  // writes move this stream's content in memory.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    int32_t injected;
    if (read != nullptr)
      read->QuadPart = 0;
    if (written != nullptr)
      written->QuadPart = 0;
    if (fault::Check("IStream::CopyTo", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    if (target == nullptr)
      return STG_E_INVALIDPOINTER;
    uint64_t remaining = size.QuadPart, readTotal = 0, writtenTotal = 0;
    HRESULT hr = S_OK;
    try {
      std::vector<char> chunk(static_cast<size_t>(std::min<uint64_t>(remaining, 1 << 16)));
      while (remaining > 0 && hr == S_OK) {
        size_t count = std::min<uint64_t>({remaining, chunk.size(), Available()});
        if (count == 0)
          break;
        std::memcpy(chunk.data(), node_->data.data() + position_, count);
        position_ += count;
        readTotal += count;
        remaining -= count;
        ULONG done = 0;
        hr = target->Write(chunk.data(), static_cast<ULONG>(count), &done);
        writtenTotal += done;
      }
    } catch (const std::bad_alloc&) {
      hr = STG_E_INSUFFICIENTMEMORY;
    }
    if (read != nullptr)
      read->QuadPart = readTotal;
    if (written != nullptr)
      written->QuadPart = writtenTotal;
    return hr;
  }

  // A stream's writes are in its storage at once; the storage's commit takes them to disk.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return Checked("IStream::Commit"); }
  HRESULT STDMETHODCALLTYPE Revert() override { return Checked("IStream::Revert"); }

  // Ranges are not locked: Windows' compound-file and memory streams refuse it the same way.
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    HRESULT hr = Checked("IStream::LockRegion");
    return hr != S_OK ? hr : STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    HRESULT hr = Checked("IStream::UnlockRegion");
    return hr != S_OK ? hr : STG_E_INVALIDFUNCTION;
  }

  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD statFlag) override {
    int32_t injected;
    if (fault::Check("IStream::Stat", &injected))
      return injected;
    if (stat == nullptr)
      return STG_E_INVALIDPOINTER;
    if (statFlag != STATFLAG_DEFAULT && statFlag != STATFLAG_NONAME)
      return STG_E_INVALIDFLAG;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    std::memset(stat, 0, sizeof(*stat));
    if (doc_ != nullptr && statFlag == STATFLAG_DEFAULT) {  // a memory stream has no name
      stat->pwcsName = TaskMemString(node_->name);
      if (stat->pwcsName == nullptr)
        return STG_E_INSUFFICIENTMEMORY;
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = node_->data.size();
    stat->grfMode = mode_;
    return S_OK;
  }

  // A second stream over the same content, with a position of its own.
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    int32_t injected;
    if (clone == nullptr)
      return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    if (fault::Check("IStream::Clone", &injected))
      return injected;
    if (HRESULT hr = Usable(); hr != S_OK)
      return hr;
    *clone = new (std::nothrow) Stream(doc_, node_, writable_, mode_, position_);
    return *clone != nullptr ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

  void Reserve(uint64_t room) {
    uint64_t end = position_ + room;
    if (Usable() != S_OK || !writable_ || end > MaxStreamSize || end < position_)
      return;
    try {
      node_->data.Mutable().reserve(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      // The writes grow the content as they come.
    }
  }

  // The content, shared; false when the stream is no longer usable.
  bool SharedContent(buffer::SharedBytes* content) const {
    if (Usable() != S_OK)
      return false;
    *content = node_->data;
    return true;
  }

 private:
  ~Stream() override = default;

  HRESULT Usable() const {
    if (doc_ != nullptr && (!doc_->open || doc_->generation != generation_))
      return STG_E_REVERTED;
    return S_OK;
  }
  HRESULT Checked(const char* operation) const {
    int32_t injected;
    return fault::Check(operation, &injected) ? injected : Usable();
  }
  // Makes `content` `size` bytes long: the block of memory a stream's bytes live in is
  // allocated again, which the seam "GlobalReAlloc" can fail as a failed allocation does (with
  // std::bad_alloc, and `content` as it was).
  static void Resize(std::string* content, uint64_t size) {
    if (fault::CheckCall("GlobalReAlloc", nullptr))
      throw std::bad_alloc();
    content->resize(static_cast<size_t>(size));
  }
  uint64_t Available() const {
    return position_ < node_->data.size() ? node_->data.size() - position_ : 0;
  }

  std::shared_ptr<DocFile> doc_;
  std::shared_ptr<StorageNode> node_;
  bool writable_;
  DWORD mode_;
  uint64_t generation_;
  uint64_t position_;
};

}  // namespace

IStream* NewElementStream(std::shared_ptr<DocFile> doc, std::shared_ptr<StorageNode> node,
                          bool writable, DWORD mode) {
  return new (std::nothrow) Stream(std::move(doc), std::move(node), writable, mode, 0);
}

bool SharedStreamContent(IStream* stream, buffer::SharedBytes* content) {
  auto* own = dynamic_cast<Stream*>(stream);
  return own != nullptr && own->SharedContent(content);
}

void ReserveStreamRoom(IStream* stream, uint64_t room) {
  if (auto* own = dynamic_cast<Stream*>(stream))
    own->Reserve(room);
}

OLECHAR* TaskMemString(const std::u16string& text) {
  auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (copy != nullptr) {
    std::memcpy(copy, text.data(), text.size() * sizeof(OLECHAR));
    copy[text.size()] = 0;
  }
  return copy;
}

}  // namespace ole32

// Only a stream over new memory is made: a caller's HGLOBAL (E_INVALIDARG) has no meaning
// here. The memory goes with the last reference, whatever `deleteOnRelease` says.
extern "C" HRESULT STDAPICALLTYPE CreateStreamOnHGlobal(HANDLE global, BOOL /*deleteOnRelease*/,
                                                        IStream** stream) {
  if (stream == nullptr)
    return E_INVALIDARG;
  *stream = nullptr;
  int32_t injected;
  if (fault::Check("CreateStreamOnHGlobal", &injected))
    return injected;
  if (global != nullptr)
    return E_INVALIDARG;
  try {
    auto node = std::make_shared<ole32::StorageNode>();
    node->isStream = true;
    *stream = ole32::NewElementStream(nullptr, std::move(node), true, STGM_READWRITE);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}
