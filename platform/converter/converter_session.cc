// The IConverterSession class of Outlook's converter, served by this library through
// DllGetClassObject: it reads and writes the MIME text of streams and hands the work to
// MimeToMapi and MapiToMime.
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/converter_session_base.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/fault.h"

namespace converter {
namespace {

// The whole text of `stream`, from its start wherever its position stands.
HRESULT ReadWholeStream(IStream* stream, std::string* text) {
  LARGE_INTEGER start{0};
  HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return FAILED(hr) ? hr : ReadToEnd(stream, text);
}

class ConverterSession final : public com::ConverterSessionBase {
 public:
  // Addresses are written as SMTP addresses; an address book adds nothing to that.
  HRESULT STDMETHODCALLTYPE SetAdrBook(void*) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE SetEncoding(DWORD encoding) override {
    if (encoding > IET_8BIT)
      return E_INVALIDARG;
    settings_.encoding = encoding;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream* mime, IMessage* message, const char*,
                                       ULONG flags) override {
    int32_t injected;
    if (fault::Check("IConverterSession::MIMEToMAPI", &injected))
      return injected;
    if (mime == nullptr || message == nullptr)
      return E_INVALIDARG;
    // A stream of the platform's own shares its text instead of having it copied out.
    buffer::SharedBytes shared;
    if (ole32::SharedStreamContent(mime, &shared))
      return MimeToMapi(shared, message, flags);
    std::string text;
    HRESULT hr = ReadWholeStream(mime, &text);
    if (FAILED(hr))
      return hr;
    return MimeToMapi(buffer::SharedBytes(std::move(text)), message, flags);
  }

  HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage* message, IStream* mime, ULONG flags) override {
    int32_t injected;
    if (fault::Check("IConverterSession::MAPIToMIMEStm", &injected))
      return injected;
    if (mime == nullptr || message == nullptr)
      return E_INVALIDARG;
    std::vector<std::string> pieces;
    HRESULT hr = MapiToMimePieces(message, flags, settings_, &pieces);
    if (FAILED(hr))
      return hr;
    // A stream of the platform's own takes room for the whole text at once, so that it is
    // not moved to ever larger blocks as the pieces come.
    uint64_t total = 0;
    for (const std::string& piece : pieces)
      total += piece.size();
    ole32::ReserveStreamRoom(mime, total);
    // Each piece is given back once written. A stream's Write takes at most 4 GB less one at a
    // time, more than a piece holds.
    for (std::string& piece : pieces) {
      size_t done = 0;
      while (done < piece.size()) {
        ULONG written = 0;
        hr = mime->Write(piece.data() + done, static_cast<ULONG>(piece.size() - done), &written);
        if (FAILED(hr))
          return hr;
        if (written == 0)
          return STG_E_WRITEFAULT;
        done += written;
      }
      std::string().swap(piece);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) override {
    settings_.wrapText = wrap != FALSE;
    settings_.wrapWidth = width;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSaveFormat(DWORD format) override {
    if (format != SAVE_RFC822 && format != SAVE_RFC1521)
      return E_INVALIDARG;
    settings_.saveFormat = format;
    return S_OK;
  }

 private:
  MimeWriteSettings settings_;
};

// One factory for the life of the library.
class Factory final : public com::StaticComObject<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    *object = nullptr;
    if (outer != nullptr)
      return CLASS_E_NOAGGREGATION;
    com::ComPtr<ConverterSession> session(new ConverterSession());
    return session->QueryInterface(iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory TheFactory;

}  // namespace
}  // namespace converter

extern "C" __attribute__((visibility("default"))) HRESULT STDAPICALLTYPE
DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_IConverterSession)
    return REGDB_E_CLASSNOTREG;
  return converter::TheFactory.QueryInterface(iid, object);
}
