// Text for MimeToMapi: bytes in whatever charset a sender declared (or failed to declare)
// made into valid UTF-8, and the property lists that carry it into a message as UTF-16.
#include <cstring>
#include <string_view>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"
#include "platform/common/utf.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"

namespace converter {
namespace m2m {

std::string TextToUtf8(const char* data, size_t size, const char* charset) {
  return charset::ToUtf8(std::string_view(data, size), charset != nullptr ? charset : "");
}

std::string HeaderBytesToUtf8(const std::string& bytes) {
  return charset::ToUtf8(bytes, "");
}

std::string ValidUtf8(const char* text) {
  return text == nullptr ? std::string() : charset::SanitizeUtf8(text);
}

namespace {

GMimeHeader* FindHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
      return header;
  }
  return nullptr;
}

// The charset parameter of a part's Content-Type, "" when it has none.
std::string CharsetOf(GMimeObject* object) {
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  return charset != nullptr ? charset : "";
}

std::string FirstTextCharset(GMimeObject* node, int depth) {
  if (node == nullptr || depth > MaxMimeDepth)
    return "";
  if (GMIME_IS_MULTIPART(node)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      std::string charset = FirstTextCharset(g_mime_multipart_get_part(multipart, i), depth + 1);
      if (!charset.empty())
        return charset;
    }
    return "";
  }
  GMimeContentType* type = g_mime_object_get_content_type(node);
  return GMIME_IS_PART(node) && g_mime_content_type_is_type(type, "text", "*") ? CharsetOf(node)
                                                                               : "";
}

}  // namespace

std::string RawHeader(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  if (header == nullptr)
    return "";
  const char* raw = g_mime_header_get_raw_value(header);
  if (raw == nullptr)
    raw = g_mime_header_get_value(header);
  return raw != nullptr ? raw : "";
}

bool HasHeader(GMimeObject* object, const char* name) {
  return FindHeader(object, name) != nullptr;
}

std::string MessageCharset(GMimeMessage* mime) {
  GMimeObject* body = g_mime_message_get_mime_part(mime);
  std::string charset = body != nullptr ? CharsetOf(body) : "";
  return charset.empty() ? FirstTextCharset(body, 0) : charset;
}

std::string WithCrlf(std::string&& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r')
      return WithCrlf(static_cast<const std::string&>(text));
  }
  return std::move(text);
}

std::string WithCrlf(const std::string& text) {
  return mail::CrlfLineEnds(text);
}

PartBytes PartContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  // The array is given room for the decoded content at once (decoding never makes content
  // longer than its encoded form), not grown to the next power of two on the way; room that
  // is never written is never touched.
  gint64 encoded =
      content != nullptr ? g_mime_stream_length(g_mime_data_wrapper_get_stream(content)) : 0;
  guint room = encoded > 0 && encoded < G_MAXUINT ? static_cast<guint>(encoded) : 1;
  GByteArray* array = g_byte_array_new_take(static_cast<guint8*>(g_malloc(room)), room);
  g_byte_array_set_size(array, 0);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array));
  if (content != nullptr &&
      g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE) {
    // GMime's uudecoder misreads lines that lost their trailing blanks: decoded here instead.
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    GPtr<GMimeStream> encodedText(g_mime_stream_mem_new());
    g_mime_stream_reset(raw);
    g_mime_stream_write_to_stream(raw, encodedText.get());
    GByteArray* text = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(encodedText.get()));
    std::string bytes =
        DecodeUuencode(std::string(reinterpret_cast<const char*>(text->data), text->len));
    g_mime_stream_write(stream.get(), bytes.data(), bytes.size());
  } else if (content != nullptr) {
    g_mime_data_wrapper_write_to_stream(content, stream.get());
  }
  // The array outlives the stream: the stream would empty it when finalized.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  return PartBytes(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get())));
}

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

}  // namespace m2m
}  // namespace converter
