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

// The counted COM objects of the stand-ins that are alive in this process: made and not yet
// released to zero. A test compares it before and after a run to find an object not given
// back.
long LiveObjects();

namespace internal {
// Called by every counted object when it is made (+1) and deleted (-1).
void CountLiveObject(int delta);
}  // namespace internal

// QueryInterface of `self`: *object is `self` when `iid` is IID_IUnknown or one of `Answers`
// (S_OK; the caller adds the reference), else null (E_NOINTERFACE). E_POINTER for no object.
template <typename Interface, const IID&... Answers>
HRESULT Answer(Interface* self, REFIID iid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  bool answers = iid == IID_IUnknown || ((iid == Answers) || ...);
  *object = answers ? self : nullptr;
  return answers ? S_OK : E_NOINTERFACE;
}

template <typename Interface, const IID&... Answers>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    HRESULT hr = Answer<Interface, Answers...>(this, iid, object);
    if (hr == S_OK)
      AddRef();
    return hr;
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
  explicit ComObject(const char* releaseEvent = nullptr) : releaseEvent_(releaseEvent) {
    internal::CountLiveObject(1);
  }
  virtual ~ComObject() { internal::CountLiveObject(-1); }

 private:
  std::atomic<ULONG> refs_{1};
  const char* const releaseEvent_;
};

// An object that is never deleted: references are not counted.
template <typename Interface, const IID&... Answers>
class StaticComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer<Interface, Answers...>(this, iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

}  // namespace com

#endif  // ZARVO_PLATFORM_COMMON_COM_OBJECT_H_
