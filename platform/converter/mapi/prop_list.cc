// Property lists that carry UTF-8 text into a MAPI object as UTF-16 (prop_list.h): short
// values in one SetProps call, long texts through their property streams.
#include "platform/converter/mapi/prop_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"

namespace converter {

void PropList::Text(ULONG tag, const std::string& utf8) {
  if (utf8.size() >= StreamedTextSize)
    longTexts_.push_back(LongText{tag, utf8});
  else
    ShortText(tag, utf8);
}

void PropList::Text(ULONG tag, std::string&& utf8) {
  if (utf8.size() >= StreamedTextSize)
    longTexts_.push_back(LongText{tag, std::move(utf8)});
  else
    ShortText(tag, utf8);
}

void PropList::ShortText(ULONG tag, const std::string& utf8) {
  strings_.push_back(utf::Utf8ToUtf16(utf8));
  // A MAPI string ends at its first NUL: text that holds one (a body of arbitrary bytes) shows
  // it as U+FFFD and keeps everything after it.
  for (char16_t& c : strings_.back()) {
    if (c == 0)
      c = 0xFFFD;
  }
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszW = const_cast<WCHAR*>(strings_.back().c_str());
  values_.push_back(v);
}

void PropList::Long(ULONG tag, LONG value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.l = value;
  values_.push_back(v);
}

void PropList::Bool(ULONG tag, bool value) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.b = value ? 1 : 0;
  values_.push_back(v);
}

void PropList::Time(ULONG tag, GDateTime* time) {
  // FILETIME counts 100 ns steps since 1601-01-01 UTC.
  constexpr int64_t EpochDifference = 11644473600;
  int64_t seconds = g_date_time_to_unix(time) + EpochDifference;
  if (seconds < 0)
    return;
  uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000u +
                   static_cast<uint64_t>(g_date_time_get_microsecond(time)) * 10u;
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  v.Value.ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  values_.push_back(v);
}

void PropList::Binary(ULONG tag, const void* data, size_t size) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.bin.cb = static_cast<ULONG>(size);
  v.Value.bin.lpb = static_cast<BYTE*>(const_cast<void*>(data));
  values_.push_back(v);
}

void PropList::OwnedBinary(ULONG tag, std::string bytes) {
  bytes_.push_back(std::move(bytes));
  Binary(tag, bytes_.back().data(), bytes_.back().size());
}

HRESULT PropList::Apply(IMAPIProp* object) {
  HRESULT hr = S_OK;
  if (!values_.empty()) {
    SPropProblemArray* problems = nullptr;
    hr = object->SetProps(size(), data(), &problems);
    if (problems != nullptr)
      MAPIFreeBuffer(problems);
  }
  for (size_t i = 0; i < longTexts_.size() && SUCCEEDED(hr); ++i)
    hr = WriteLongText(object, longTexts_[i]);
  return hr;
}

HRESULT PropList::WriteLongText(IMAPIProp* object, const LongText& text) {
  ULONG tag = CHANGE_PROP_TYPE(text.tag, PT_UNICODE);
  com::ComPtr<IStream> stream;
  HRESULT hr = object->OpenProperty(tag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown**>(stream.put()));
  if (FAILED(hr))
    return hr;
  // Room for the UTF-16 units at once: one for each character, two for one beyond U+FFFF.
  const std::string& utf8 = text.utf8;
  uint64_t units = 0;
  for (char c : utf8) {
    auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
  }
  ULARGE_INTEGER size{};
  size.QuadPart = units * 2;
  stream->SetSize(size);  // room only: a stream that refuses it grows as it is written
  // Pieces end before a byte that starts a character, so that none is cut in two.
  constexpr size_t Piece = 1 << 16;
  uint64_t written = 0;
  for (size_t at = 0; at < utf8.size() && SUCCEEDED(hr);) {
    size_t end = std::min(utf8.size(), at + Piece);
    while (end < utf8.size() && end > at + 1 &&
           (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
      --end;
    std::u16string piece = utf::Utf8ToUtf16(utf8.substr(at, end - at));
    for (char16_t& c : piece) {
      if (c == 0)
        c = 0xFFFD;  // as a short text's NUL
    }
    ULONG bytes = static_cast<ULONG>(piece.size() * 2), done = 0;
    hr = stream->Write(piece.data(), bytes, &done);
    if (SUCCEEDED(hr) && done != bytes)
      hr = MAPI_E_NOT_ENOUGH_MEMORY;
    written += done;
    at = end;
  }
  size.QuadPart = written;
  if (SUCCEEDED(hr))
    hr = stream->SetSize(size);
  if (SUCCEEDED(hr))
    hr = stream->Commit(STGC_DEFAULT);
  return hr;
}

}  // namespace converter
