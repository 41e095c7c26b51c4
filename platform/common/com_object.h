// The IUnknown half of every COM object the stand-ins make: the interface table, the
// reference count and the deletion on the last release. A class names its interface and the
// IIDs it answers to, and keeps only what it does:
//   class Stream final : public com::ComObject<IStream, IID_ISequentialStream, IID_IStream>
// IID_IUnknown is always answered. Objects that live as long as the process (class
// factories, the one MAPI session) use StaticComObject, which counts nothing.
#ifndef ZARVO_PLATFORM_COMMON_COM_OBJECT_H_
#define ZARVO_PLATFORM_COMMON_COM_OBJECT_H_

#include <atomic>

#include "host/com_api.h"
#include "platform/testing/fault.h"

namespace com {

// Whether `iid` is IID_IUnknown or one of `Answers`.
template <const IID&... Answers>
bool AnswersTo(REFIID iid) {
  return iid == IID_IUnknown || ((iid == Answers) || ...);
}

template <typename Interface, const IID&... Answers>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (!AnswersTo<Answers...>(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    if (releaseEvent_ != nullptr)
      fault::Record(releaseEvent_);
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // The object starts with the one reference its maker hands out. `releaseEvent`, when not
  // null, is recorded for call-order tests on every Release ("IStream::Release").
  explicit ComObject(const char* releaseEvent = nullptr) : releaseEvent_(releaseEvent) {}
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
  const char* const releaseEvent_;
};

// An object that is never deleted: references are not counted.
template <typename Interface, const IID&... Answers>
class StaticComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (!AnswersTo<Answers...>(iid)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

}  // namespace com

#endif  // ZARVO_PLATFORM_COMMON_COM_OBJECT_H_
