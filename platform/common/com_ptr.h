// Ownership of COM interfaces: ComPtr holds one reference and releases it when it goes, so
// code that takes an interface never pairs AddRef and Release by hand.
#ifndef ZARVO_PLATFORM_COMMON_COM_PTR_H_
#define ZARVO_PLATFORM_COMMON_COM_PTR_H_

#include <utility>

namespace com {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the reference `object` carries (as an out-parameter or a factory gives one).
  explicit ComPtr(T* object) : object_(object) {}
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr)
      object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // A new reference to `object`, which the caller keeps its own reference to.
  static ComPtr Share(T* object) {
    if (object != nullptr)
      object->AddRef();
    return ComPtr(object);
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases what is held and returns where an out-parameter may put a new reference.
  T** put() {
    reset();
    return &object_;
  }
  // Releases what is held; holds `object`, whose reference it takes over.
  void reset(T* object = nullptr) {
    T* old = std::exchange(object_, object);
    if (old != nullptr)
      old->Release();
  }
  // Gives the reference to the caller, who must release it.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

}  // namespace com

#endif  // ZARVO_PLATFORM_COMMON_COM_PTR_H_
