// What every IConverterSession of this platform shares: the IUnknown half, with each Release
// recorded as "IConverterSession::Release" for call-order tests, and the placeholder slots of
// the interface, which no caller is known to use and which say so when one does.
#ifndef ZARVO_PLATFORM_COMMON_CONVERTER_SESSION_BASE_H_
#define ZARVO_PLATFORM_COMMON_CONVERTER_SESSION_BASE_H_

#include "host/mapi_api.h"
#include "platform/common/com_object.h"
#include "platform/common/stub.h"

namespace com {

class ConverterSessionBase : public ComObject<IConverterSession, IID_IConverterSession> {
 public:
  HRESULT STDMETHODCALLTYPE PlaceHolder1() override {
    return stub::NotDone("IConverterSession::PlaceHolder1", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder2() override {
    return stub::NotDone("IConverterSession::PlaceHolder2", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder3() override {
    return stub::NotDone("IConverterSession::PlaceHolder3", E_NOTIMPL);
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder4() override {
    return stub::NotDone("IConverterSession::PlaceHolder4", E_NOTIMPL);
  }

 protected:
  ConverterSessionBase() : ComObject("IConverterSession::Release") {}
};

}  // namespace com

#endif  // ZARVO_PLATFORM_COMMON_CONVERTER_SESSION_BASE_H_
