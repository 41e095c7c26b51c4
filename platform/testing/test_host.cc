// The capturing host and the recording converter class.
#include "platform/testing/test_host.h"

#include <atomic>
#include <cstdio>

#include "platform/common/com_object.h"
#include "platform/common/com_ptr.h"
#include "platform/common/converter_session_base.h"
#include "platform/common/utf.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/fault.h"
#include "platform/user32/user32.h"
#include "platform/user32/user32_state.h"

namespace testhost {
namespace {

// File-scope captures shared by every CapturingHost; a host clears them when it is constructed,
// not when it is destroyed, so what was captured stays until the next host starts.
std::vector<std::string> CapturedMessages;
std::vector<std::string> CapturedBoxes;

// A null text is kept as "(null)", and a non-zero second argument is marked on the same entry,
// e.g. "hello [non-zero second argument]", so a test can see it.
void ZSTDCALL CaptureMessage(const char* text, DWORD zero) {
  CapturedMessages.push_back(text != nullptr ? text : "(null)");
  if (zero != 0)
    CapturedMessages.back() += " [non-zero second argument]";
}

// RecordingConverter objects now alive: each constructor adds one and each destructor takes one
// away; it is atomic, so instances made or released on any thread are counted.
std::atomic<int> LiveConverters{0};

class RecordingConverter final : public com::ConverterSessionBase {
 public:
  explicit RecordingConverter(HRESULT result) : result_(result) { ++LiveConverters; }
  ~RecordingConverter() override { --LiveConverters; }
  HRESULT STDMETHODCALLTYPE SetAdrBook(void*) override { return Note("SetAdrBook", S_OK); }
  HRESULT STDMETHODCALLTYPE SetEncoding(DWORD) override { return Note("SetEncoding", S_OK); }
  HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream*, IMessage*, const char*, ULONG) override {
    return Note("MIMEToMAPI", result_);
  }
  HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage*, IStream*, ULONG) override {
    return Note("MAPIToMIMEStm", result_);
  }
  HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL, ULONG) override {
    return Note("SetTextWrapping", S_OK);
  }
  HRESULT STDMETHODCALLTYPE SetSaveFormat(DWORD) override { return Note("SetSaveFormat", S_OK); }

 private:
  // Records "IConverterSession::" followed by the method's name through fault::Record, then hands
  // the given result straight back to the caller.
  static HRESULT Note(const char* method, HRESULT result) {
    fault::Record((std::string("IConverterSession::") + method).c_str());
    return result;
  }
  HRESULT result_;
};

class RecordingFactory final : public com::ComObject<IClassFactory, IID_IClassFactory> {
 public:
  explicit RecordingFactory(HRESULT result) : result_(result) {}
  // Aggregation is refused; only IUnknown and IConverterSession are served, each by a new
  // RecordingConverter carrying the factory's conversion result.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    if (iid != IID_IUnknown && iid != IID_IConverterSession) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IConverterSession*>(new RecordingConverter(result_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  HRESULT result_;
};

}  // namespace

// Fault injection, the captures and the nnotes state are put back to a clean start before the
// capturing routines are installed.
CapturingHost::CapturingHost() {
  fault::Reset();
  CapturedMessages.clear();
  CapturedBoxes.clear();
  nnotes::ResetModuleState();
  nnotes::SetHostMessageProc(&CaptureMessage);
  user32::SetMessageBoxHandler([](const std::u16string& text, const std::u16string& caption,
                                  UINT style) {
    // The style is printed in uppercase hexadecimal without leading zeros, so a style of 0x30
    // gives "CAPTION|TEXT|30"; 16 bytes hold any 32-bit value.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X", style);
    CapturedBoxes.push_back(utf::Utf16ToUtf8(caption) + "|" + utf::Utf16ToUtf8(text) + "|" + hex);
    // Every box is answered as if OK were pressed.
    return IDOK;
  });
}

// user32::ResetModuleState clears the message box handler, so MessageBoxW prints to standard error
// again; the captured texts stay until the next host.
CapturingHost::~CapturingHost() {
  fault::Reset();
  nnotes::ResetModuleState();
  user32::ResetModuleState();
}

const std::vector<std::string>& CapturingHost::Messages() const {
  return CapturedMessages;
}
const std::vector<std::string>& CapturingHost::MessageBoxes() const {
  return CapturedBoxes;
}

// Copies each entry's text from nnotes's recent log, keeping its order.
std::vector<std::string> CapturingHost::LogTexts() const {
  std::vector<std::string> texts;
  for (const nnotes::LogEntry& entry : nnotes::RecentLogEntries())
    texts.push_back(entry.text);
  return texts;
}

void CapturingHost::OfferMessageProc(bool offer) {
  // Passing null leaves NotesGetHostFunction with no routine to hand out.
  nnotes::SetHostMessageProc(offer ? &CaptureMessage : nullptr);
}

RecordingConverterClass::RecordingConverterClass(HRESULT conversionResult) {
  com::ComPtr<RecordingFactory> factory(new RecordingFactory(conversionResult));
  // The cookie is kept so that the destructor can revoke exactly this registration.
  CoRegisterClassObject(CLSID_IConverterSession, factory.get(), CLSCTX_INPROC_SERVER, 0, &cookie_);
}

RecordingConverterClass::~RecordingConverterClass() {
  CoRevokeClassObject(cookie_);
}

int RecordingConverterClass::LiveInstances() {
  return LiveConverters.load();
}

}  // namespace testhost
