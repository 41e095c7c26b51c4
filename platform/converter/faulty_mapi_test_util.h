// Test doubles that wrap the platform's message objects and streams and fail on demand through
// fault::Check, for the operations the stand-ins themselves have no seam for: opening and
// saving attachments, property streams' reads and writes, and the reads of a MIME stream that
// is not the platform's own. Like a store of Outlook's, the wrapped objects give binary values
// larger than LargeValue through their streams only, so that the converter's stream reads run.
//   names: "IAttach::SaveChanges", "IAttach::SetProps", "IAttach::OpenProperty",
//          "IMessage::OpenAttach", "IMessage::OpenProperty", "IMessage::GetAttachmentTable",
//          "IMessage::GetRecipientTable", "IStream::Read", "IStream::Write", "IStream::Commit"
#ifndef ZARVO_PLATFORM_CONVERTER_FAULTY_MAPI_TEST_UTIL_H_
#define ZARVO_PLATFORM_CONVERTER_FAULTY_MAPI_TEST_UTIL_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/fault.h"

namespace faulty {

// GetProps turns any binary value longer than this many bytes into a PT_ERROR value, so a reader
// has to go through OpenProperty for it. For example, a value of 16384 bytes passes through
// unchanged, and one of 16385 bytes is refused.
constexpr ULONG LargeValue = 16 * 1024;

// Fails with the armed result when `operation` is to fail.
#define FAULTY_CHECK(operation)              \
  do {                                       \
    int32_t injected = 0;                    \
    if (fault::Check(operation, &injected))  \
      return static_cast<HRESULT>(injected); \
  } while (0)

// Minimal COM base class. An object starts with one reference, owned by whoever called new, and
// deletes itself once Release brings the count to zero. No interface can be queried, so a wrapper
// is used only through the pointer that created it.
template <typename Interface>
class Unknown : public Interface {
 public:
  // Every request fails, IID_IUnknown included, and *object is cleared first.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Returns the count after the decrement. Once it returns zero the object is gone, and the caller
  // must not touch it again.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  // The virtual destructor lets the delete in Release destroy the full Stream, Message or Attach,
  // which also drops the ComPtr to its inner object.
  virtual ~Unknown() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A stream over `inner` (or, without one, over the bytes it holds) whose reads, writes and
// commits can be failed.
class Stream final : public Unknown<IStream> {
 public:
  // Forwarding mode: every call goes to `inner`, and only Read, Write and Commit can be failed
  // first.
  explicit Stream(IStream* inner) : inner_(inner) {}
  // Text mode: reads start at offset 0 of `text`, and writes append to its end wherever the read
  // position stands.
  explicit Stream(std::string text) : text_(std::move(text)) {}

  // The fault check comes before anything else, so a failed Read leaves the position where it was.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    FAULTY_CHECK("IStream::Read");
    if (inner_)
      return inner_->Read(buffer, size, read);
    // Reads the lesser of `size` and what remains. For example, 100 bytes at position 90 with size
    // 64 gives 10 bytes, and the next call gives 0, which is how a read loop sees the end.
    ULONG count = static_cast<ULONG>(std::min<size_t>(size, text_.size() - position_));
    std::memcpy(buffer, text_.data() + position_, count);
    position_ += count;
    *read = count;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    FAULTY_CHECK("IStream::Write");
    if (inner_)
      return inner_->Write(data, size, written);
    // Writes never move position_, so text written and text read stay independent.
    text_.append(static_cast<const char*>(data), size);
    *written = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    if (inner_)
      return inner_->Seek(move, origin, position);
    // STREAM_SEEK_SET moves to the given offset. Any other origin jumps to the end and ignores
    // `move`, and the new position is never reported back.
    position_ = origin == STREAM_SEEK_SET ? static_cast<size_t>(move.QuadPart) : text_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    // In text mode this does nothing, so reserving room succeeds without changing text_.
    return inner_ ? inner_->SetSize(size) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override {
    // The check runs before forwarding, so an armed failure reaches the caller even though the
    // inner stream would have committed.
    FAULTY_CHECK("IStream::Commit");
    return inner_ ? inner_->Commit(flags) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    if (inner_)
      return inner_->Stat(stat, flags);
    *stat = STATSTG{};
    // Only the size is filled in, and every other field stays zero. The size is enough for a
    // reader that reserves room from cbSize.
    stat->cbSize.QuadPart = text_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  // The bytes written so far in text mode. In forwarding mode this stays as constructed, normally
  // empty.
  const std::string& text() const { return text_; }

 private:
  // Null selects text mode, and each method tests it to choose between forwarding and text_.
  com::ComPtr<IStream> inner_;
  std::string text_;
  // Read offset into text_. Only Seek sets it and only Read advances it.
  size_t position_ = 0;
};

// Declared ahead because Prop::OpenProperty wraps opened messages before Message and Attach are
// defined.
inline IMessage* Wrap(IMessage* inner);
inline IAttach* Wrap(IAttach* inner);

// IMAPIProp over `inner`, for an attachment (names "IAttach::") or a message ("IMessage::").
template <typename Interface>
class Prop : public Unknown<Interface> {
 public:
  explicit Prop(Interface* inner) : inner_(inner) {}

  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags, MAPIERROR** error) override {
    return inner_->GetLastError(result, flags, error);
  }
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG flags) override {
    // FAULTY_CHECK expands to a single do-while statement, so this `if` guards the whole check. A
    // message's SaveChanges is therefore forwarded without any check.
    if (IsAttach)
      FAULTY_CHECK("IAttach::SaveChanges");
    return inner_->SaveChanges(flags);
  }
  // Binary values above LargeValue are refused as too large, as Outlook's stores refuse them.
  HRESULT STDMETHODCALLTYPE GetProps(SPropTagArray* tags, ULONG flags, ULONG* count,
                                     SPropValue** values) override {
    // The array the inner object allocated is rewritten in place, so the caller frees the same
    // buffer as usual.
    HRESULT hr = inner_->GetProps(tags, flags, count, values);
    if (FAILED(hr) || *values == nullptr)
      return hr;
    for (ULONG i = 0; i < *count; ++i) {
      SPropValue& value = (*values)[i];
      if (PROP_TYPE(value.ulPropTag) == PT_BINARY && value.Value.bin.cb > LargeValue) {
        value.ulPropTag = CHANGE_PROP_TYPE(value.ulPropTag, PT_ERROR);
        value.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
        // The warning replaces even an S_OK from the inner object, which tells the caller that at
        // least one value came back as an error.
        hr = MAPI_W_ERRORS_RETURNED;
      }
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, SPropTagArray** tags) override {
    return inner_->GetPropList(flags, tags);
  }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, const IID* iid, ULONG options, ULONG flags,
                                         IUnknown** object) override {
    // The check comes before the inner call, so a failure opens nothing on the inner object.
    FAULTY_CHECK(IsAttach ? "IAttach::OpenProperty" : "IMessage::OpenProperty");
    HRESULT hr = inner_->OpenProperty(tag, iid, options, flags, object);
    if (FAILED(hr) || *object == nullptr)
      return hr;
    // Opened streams and messages are swapped for wrappers that take over the inner reference.
    // Reads from them, and attachment work inside an embedded message, can then also be failed.
    // Other interfaces are returned as they are.
    if (*iid == IID_IStream)
      *object = new Stream(static_cast<IStream*>(*object));
    else if (*iid == IID_IMessage)
      *object = Wrap(static_cast<IMessage*>(*object));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG count, SPropValue* values,
                                     SPropProblemArray** problems) override {
    if (IsAttach)
      FAULTY_CHECK("IAttach::SetProps");
    return inner_->SetProps(count, values, problems);
  }
  HRESULT STDMETHODCALLTYPE DeleteProps(SPropTagArray* tags,
                                        SPropProblemArray** problems) override {
    return inner_->DeleteProps(tags, problems);
  }
  // Copying is refused here, as it is in CopyProps below, so the wrapper only forwards operations
  // its checks can watch.
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, const IID*, SPropTagArray*, ULONG_PTR, IMAPIProgress*,
                                   const IID*, void*, ULONG, SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(SPropTagArray*, ULONG_PTR, IMAPIProgress*, const IID*, void*,
                                      ULONG, SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(SPropTagArray** tags, GUID* guid, ULONG flags,
                                            ULONG* count, MAPINAMEID*** names) override {
    return inner_->GetNamesFromIDs(tags, guid, flags, count, names);
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, MAPINAMEID** names, ULONG flags,
                                            SPropTagArray** tags) override {
    return inner_->GetIDsFromNames(count, names, flags, tags);
  }

 protected:
  // Chosen at compile time, so one template serves both "IAttach::" and "IMessage::" fault names.
  static constexpr bool IsAttach = std::is_same_v<Interface, IAttach>;
  com::ComPtr<Interface> inner_;
};

class Message final : public Prop<IMessage> {
 public:
  using Prop::Prop;
  HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG flags, IMAPITable** table) override {
    // The check precedes the inner call, so no table is opened when this fails.
    FAULTY_CHECK("IMessage::GetAttachmentTable");
    return inner_->GetAttachmentTable(flags, table);
  }
  HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, const IID* iid, ULONG flags,
                                       IAttach** attach) override {
    FAULTY_CHECK("IMessage::OpenAttach");
    // An attachment opened through a wrapped message is wrapped as well, so its SetProps,
    // OpenProperty and SaveChanges can be failed too.
    HRESULT hr = inner_->OpenAttach(number, iid, flags, attach);
    if (SUCCEEDED(hr) && *attach != nullptr)
      *attach = Wrap(*attach);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateAttach(const IID* iid, ULONG flags, ULONG* number,
                                         IAttach** attach) override {
    // CreateAttach has no check of its own, but the new attachment is wrapped like one that was
    // opened.
    HRESULT hr = inner_->CreateAttach(iid, flags, number, attach);
    if (SUCCEEDED(hr) && *attach != nullptr)
      *attach = Wrap(*attach);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG number, ULONG_PTR ui, IMAPIProgress* progress,
                                         ULONG flags) override {
    return inner_->DeleteAttach(number, ui, progress, flags);
  }
  HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG flags, IMAPITable** table) override {
    FAULTY_CHECK("IMessage::GetRecipientTable");
    return inner_->GetRecipientTable(flags, table);
  }
  HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG flags, ADRLIST* list) override {
    return inner_->ModifyRecipients(flags, list);
  }
  HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG flags) override {
    return inner_->SubmitMessage(flags);
  }
  HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG flags) override { return inner_->SetReadFlag(flags); }
};

// Adds nothing to Prop. The separate type only fixes which overload of Wrap an IAttach reaches.
class Attach final : public Prop<IAttach> {
 public:
  using Prop::Prop;
};

// A wrapper that takes over the reference `inner` carries.
inline IMessage* Wrap(IMessage* inner) {
  // The caller's reference to `inner` now belongs to the wrapper, and the caller holds the
  // wrapper's single reference instead.
  return new Message(inner);
}
inline IAttach* Wrap(IAttach* inner) {
  return new Attach(inner);
}

#undef FAULTY_CHECK

}  // namespace faulty

#endif  // ZARVO_PLATFORM_CONVERTER_FAULTY_MAPI_TEST_UTIL_H_
