// Text for MimeToMapi: bytes in whatever charset a sender declared (or failed to declare)
// made into valid UTF-8, and the property lists that carry it into a message as UTF-16.
#include <iconv.h>
#include <cerrno>
#include <cstring>

#include "platform/common/utf.h"
#include "platform/converter/mime_to_mapi_internal.h"

namespace converter {
namespace m2m {
namespace {

// Windows-1252 at 0x80-0x9F; the five holes map to the C1 controls of the same value, so no
// byte is ever lost.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Windows1252ToUtf8(const char* data, size_t size) {
  std::string out;
  out.reserve(size + size / 8);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    char32_t code = (c >= 0x80 && c < 0xA0) ? Cp1252High[c - 0x80] : c;
    utf::AppendUtf8(code, &out);
  }
  return out;
}

bool IsValidUtf8(const char* data, size_t size) {
  return g_utf8_validate(data, static_cast<gssize>(size), nullptr) != FALSE;
}

std::string SanitizeUtf8(const char* data, size_t size) {
  if (IsValidUtf8(data, size))
    return std::string(data, size);
  std::string out;
  out.reserve(size);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t pos = 0;
  while (pos < size)
    utf::AppendUtf8(utf::DecodeUtf8(bytes, size, &pos), &out);
  return out;
}

bool IsUtf8Name(const char* charset) {
  return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0;
}

bool IsAsciiName(const char* charset) {
  return g_ascii_strcasecmp(charset, "us-ascii") == 0 || g_ascii_strcasecmp(charset, "ascii") == 0;
}

// Converts with iconv, a byte it cannot decode becoming U+FFFD; false when iconv does not
// know the charset.
bool IconvToUtf8(const char* data, size_t size, const char* charset, std::string* out) {
  iconv_t cd = g_mime_iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  char buffer[4096];
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, inLeft > 0 ? &in : nullptr, &inLeft, &outPtr, &outLeft);
    out->append(buffer, sizeof(buffer) - outLeft);
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0)
        break;
      continue;
    }
    if (errno == E2BIG)
      continue;
    out->append("\xEF\xBF\xBD");  // EILSEQ, or EINVAL at a truncated end
    ++in;
    --inLeft;
  }
  g_mime_iconv_close(cd);
  return true;
}

}  // namespace

std::string TextToUtf8(const char* data, size_t size, const char* charset) {
  if (charset == nullptr || *charset == '\0' || IsAsciiName(charset)) {
    return IsValidUtf8(data, size) ? std::string(data, size) : Windows1252ToUtf8(data, size);
  }
  if (IsUtf8Name(charset))
    return SanitizeUtf8(data, size);
  std::string out;
  if (IconvToUtf8(data, size, charset, &out))
    return SanitizeUtf8(out.data(), out.size());
  return Windows1252ToUtf8(data, size);
}

std::string HeaderBytesToUtf8(const std::string& bytes) {
  return TextToUtf8(bytes.data(), bytes.size(), nullptr);
}

std::string ValidUtf8(const char* text) {
  return text == nullptr ? std::string() : SanitizeUtf8(text, std::strlen(text));
}

std::string WithCrlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
      out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

GByteArray* PartContent(GMimePart* part) {
  GMimeStream* stream = g_mime_stream_mem_new();
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content != nullptr &&
      g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE) {
    // GMime's uudecoder misreads lines that lost their trailing blanks: decoded here instead.
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    GPtr<GMimeStream> encoded(g_mime_stream_mem_new());
    g_mime_stream_reset(raw);
    g_mime_stream_write_to_stream(raw, encoded.get());
    GByteArray* text = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(encoded.get()));
    std::string bytes =
        DecodeUuencode(std::string(reinterpret_cast<const char*>(text->data), text->len));
    g_mime_stream_write(stream, bytes.data(), bytes.size());
  } else if (content != nullptr) {
    g_mime_data_wrapper_write_to_stream(content, stream);
  }
  // The array outlives the stream: the stream would empty it when finalized.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
  g_object_unref(stream);
  return bytes;
}

void PropList::Text(ULONG tag, const std::string& utf8) {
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
  if (values_.empty())
    return S_OK;
  SPropProblemArray* problems = nullptr;
  HRESULT hr = object->SetProps(size(), data(), &problems);
  if (problems != nullptr)
    MAPIFreeBuffer(problems);
  return hr;
}

}  // namespace m2m
}  // namespace converter
