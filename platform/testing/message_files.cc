// Message files for tests. COM references are held by com::ComPtr, so that every path gives
// back what it took.
#include "platform/testing/message_files.h"

#include <regex>

#include "host/com_api.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"

namespace testhost {
namespace {

// kernel32::DosPath's form of the path, converted to UTF-16 for the wide-path compound-file calls.
std::u16string WidePath(const std::string& posixPath) {
  return utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
}

// The ComPtr stays empty when CoCreateInstance fails, which is why callers test `!converter`
// before using it.
com::ComPtr<IConverterSession> NewConverter() {
  com::ComPtr<IConverterSession> converter;
  CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER, IID_IConverterSession,
                   reinterpret_cast<void**>(converter.put()));
  return converter;
}

bool Write(const std::string& mime, const std::string& posixPath) {
  com::ComPtr<IConverterSession> converter = NewConverter();
  com::ComPtr<IStream> in;
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message;
  ULONG written = 0;
  // The `||` chain stops at the first step that fails. Each ComPtr filled so far releases its
  // reference when Write returns, so nothing is held after false.
  if (!converter || CreateStreamOnHGlobal(nullptr, TRUE, in.put()) != S_OK ||
      in->Write(mime.data(), static_cast<ULONG>(mime.size()), &written) != S_OK ||
      StgCreateDocfile(WidePath(posixPath).c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE,
                       0, storage.put()) != S_OK ||
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, MAPI_UNICODE,
                     message.put()) != S_OK) {
    return false;
  }
  // The encoding and format are set only once every object exists. Success then needs MIMEToMAPI,
  // SaveChanges and Commit all to succeed. Commit comes last because the storage is transacted, so
  // nothing reaches the file before it.
  converter->SetEncoding(IET_QP);
  converter->SetSaveFormat(SAVE_RFC822);
  return converter->MIMEToMAPI(in.get(), message.get(), nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC) ==
             S_OK &&
         message->SaveChanges(FORCE_SAVE) == S_OK && storage->Commit(STGC_OVERWRITE) == S_OK;
}

std::string Read(const std::string& posixPath) {
  com::ComPtr<IConverterSession> converter = NewConverter();
  com::ComPtr<IStorage> storage;
  com::ComPtr<IMessage> message;
  com::ComPtr<IStream> out;
  std::string text;
  // The storage is opened exclusive and read-only (no write flag), and the message is opened
  // without MAPI_UNICODE, unlike in Write.
  if (converter &&
      StgOpenStorage(WidePath(posixPath).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     storage.put()) == S_OK &&
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                     message.put()) == S_OK &&
      CreateStreamOnHGlobal(nullptr, TRUE, out.put()) == S_OK &&
      converter->MAPIToMIMEStm(message.get(), out.get(), CCSF_SMTP) == S_OK) {
    // Rewinds the stream that was just written, so the reads start at its first byte.
    LARGE_INTEGER start{0};
    out->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[4096];
    ULONG count = 0;
    // Reads 4096 bytes at a time until a Read fails (a negative HRESULT) or returns no bytes.
    while (out->Read(buffer, sizeof(buffer), &count) >= 0 && count > 0)
      text.append(buffer, count);
  }
  return text;
}

}  // namespace

bool WriteMessageFile(const std::string& mime, const std::string& posixPath) {
  // S_FALSE when COM is started already (a run whose CoUninitialize failed leaves it so).
  if (FAILED(CoInitialize(nullptr)))
    return false;
  // Write's ComPtrs are all released when it returns, so they are gone before CoUninitialize ends
  // COM.
  bool written = Write(mime, posixPath);
  CoUninitialize();
  return written;
}

std::string MimeOfMessageFile(const std::string& posixPath) {
  if (FAILED(CoInitialize(nullptr)))
    return "";
  // Uses the same pairing as WriteMessageFile. An empty result stands both for a failed
  // CoInitialize and for a failed read.
  std::string text = Read(posixPath);
  CoUninitialize();
  return text;
}

std::string WithStableBoundaries(std::string text) {
  size_t from = 0;
  for (int n = 0;; ++n) {
    size_t at = text.find("boundary=", from);
    if (at == std::string::npos)
      return text;
    // 9 is the length of "boundary=". A quoted value runs to the closing quote; an unquoted one
    // runs to ';', a space, CR or LF.
    at += 9;
    bool quoted = at < text.size() && text[at] == '"';
    if (quoted)
      ++at;
    size_t end = text.find_first_of(quoted ? "\"" : "; \r\n", at);
    // An unterminated or empty value ends the scan. The text is returned with the boundaries
    // before it already replaced.
    if (end == std::string::npos || end == at)
      return text;
    std::string boundary = text.substr(at, end - at);
    std::string stable = "BOUNDARY" + std::to_string(n);
    // The search restarts from the top, so delimiter lines before the parameter are replaced too.
    // Each search after that resumes past the name just written. Example: "abc" found at 10 and 50
    // becomes BOUNDARY0 at both.
    for (size_t p = text.find(boundary); p != std::string::npos;
         p = text.find(boundary, p + stable.size())) {
      text.replace(p, boundary.size(), stable);
    }
    // The value at `at` now holds the stable name, which has no "boundary=" in it. The next search
    // therefore finds the following parameter.
    from = at;
  }
}

std::string StableMime(const std::string& text) {
  // Static, so the pattern is compiled only once. It matches only IDs ending in @zarvo.invalid;
  // other Message-IDs are left as they are.
  static const std::regex generatedId("Message-ID: <[^>]*@zarvo\\.invalid>");
  return std::regex_replace(WithStableBoundaries(text), generatedId, "Message-ID: <generated>");
}

}  // namespace testhost
