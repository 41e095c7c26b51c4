// A minimal in-process class server for the class-table tests: serves one class whose
// instances answer IUnknown only.
#include "host/com_api.h"
#include "platform/common/com_object.h"
#include "platform/common/com_ptr.h"

namespace {

inline constexpr CLSID TestClassId = {
    0x7A3B1C00, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

class Instance final : public com::ComObject<IUnknown> {};

class Factory final : public com::StaticComObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    // Each call makes a new Instance. QueryInterface with `iid` decides what the caller gets back.
    com::ComPtr<Instance> instance(new Instance());
    return instance->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The one factory of the class. Every request for TestClassId gets this same object.
Factory TheFactory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE
DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // Any other class gets REGDB_E_CLASSNOTREG and a null `*object`. For this class, the factory's
  // QueryInterface answers `iid`.
  if (clsid != TestClassId) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  return TheFactory.QueryInterface(iid, object);
}
