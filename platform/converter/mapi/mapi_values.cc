// Reading property values for the MAPI -> MIME writer, and code page decoding with iconv.
#include "platform/converter/mapi/mapi_values.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>

#include "platform/common/charset.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"

namespace converter {
namespace {

// Rows asked of a table at a time; a table ends when it hands back none.
constexpr LONG RowChunk = 256;

// The iconv name of a Windows code page; glibc knows most Windows ones as CP<n>.
std::string IconvName(UINT codePage) {
  static const std::map<UINT, const char*> named = {
      {65001, "UTF-8"},       {1200, "UTF-16LE"},     {1201, "UTF-16BE"}, {20127, "ASCII"},
      {65000, "UTF-7"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},  {50220, "ISO-2022-JP"},
      {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"}, {51932, "EUC-JP"},  {51949, "EUC-KR"},
      {51936, "GB2312"},      {52936, "HZ-GB-2312"},  {54936, "GB18030"}, {28603, "ISO-8859-13"},
      {28605, "ISO-8859-15"}, {10000, "MACINTOSH"}};
  auto it = named.find(codePage);
  if (it != named.end())
    return it->second;
  if (codePage >= 28591 && codePage <= 28599)
    return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

// Converts with iconv; false when iconv does not know `charset`. A byte that cannot be
// converted becomes U+FFFD and the conversion goes on after it.
bool Iconv(const std::string& bytes, const std::string& charset, std::string* out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  out->clear();
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[4096];
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof(buffer);
    size_t done = iconv(cd, inLeft > 0 ? &in : nullptr, &inLeft, &outPtr, &outLeft);
    int error = errno;
    out->append(buffer, static_cast<size_t>(outPtr - buffer));
    if (done != static_cast<size_t>(-1)) {
      if (inLeft == 0)
        break;
      continue;
    }
    if (error == E2BIG)
      continue;
    // EILSEQ or a truncated sequence at the end: one replacement, then the next byte.
    out->append("\xEF\xBF\xBD");
    if (inLeft == 0)
      break;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // A stateful code page (ISO-2022-JP, UTF-7) may hold a last shift back.
  char* outPtr = buffer;
  size_t outLeft = sizeof(buffer);
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out->append(buffer, static_cast<size_t>(outPtr - buffer));
  iconv_close(cd);
  return true;
}

bool IsWindowsCodePage(int64_t codePage) {
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 ||
         codePage == 950 || (codePage >= 1250 && codePage <= 1258);
}

// The ANSI code page of a Windows locale (LCID), by its primary language; 0 when unknown.
UINT LocaleCodePage(int64_t lcid) {
  static const std::map<int, UINT> byLanguage = {
      {0x11, 932},  {0x12, 949},  {0x19, 1251}, {0x22, 1251}, {0x23, 1251}, {0x02, 1251},
      {0x2F, 1251}, {0x05, 1250}, {0x0E, 1250}, {0x15, 1250}, {0x18, 1250}, {0x1B, 1250},
      {0x24, 1250}, {0x1A, 1250}, {0x08, 1253}, {0x1F, 1254}, {0x0D, 1255}, {0x01, 1256},
      {0x29, 1256}, {0x20, 1256}, {0x25, 1257}, {0x26, 1257}, {0x27, 1257}, {0x2A, 1258},
      {0x1E, 874},  {0x09, 1252}, {0x07, 1252}, {0x0C, 1252}, {0x0A, 1252}, {0x10, 1252},
      {0x13, 1252}, {0x16, 1252}, {0x1D, 1252}, {0x06, 1252}, {0x0B, 1252}, {0x14, 1252},
      {0x0F, 1252}, {0x03, 1252}, {0x2D, 1252}, {0x36, 1252}, {0x21, 1252}, {0x3E, 1252}};
  int language = static_cast<int>(lcid & 0x3FF);
  if (language == 0x04) {  // Chinese: traditional in Taiwan, Hong Kong and Macao
    int sub = static_cast<int>(lcid & 0xFFFF);
    return sub == 0x0404 || sub == 0x0C04 || sub == 0x1404 ? 950 : 936;
  }
  auto it = byLanguage.find(language);
  return it != byLanguage.end() ? it->second : 0;
}

}  // namespace

int64_t PropertyValues::Number(ULONG tag, int64_t otherwise) const {
  auto it = numbers.find(tag);
  return it != numbers.end() ? it->second : otherwise;
}

std::string PropertyValues::Bytes(ULONG tag) const {
  auto it = bytes.find(tag);
  return it != bytes.end() ? it->second : std::string();
}

void AddStringTags(ULONG tag, std::vector<ULONG>* tags) {
  tags->push_back(CHANGE_PROP_TYPE(tag, PT_UNICODE));
  tags->push_back(CHANGE_PROP_TYPE(tag, PT_STRING8));
}

PropertyValues ToValues(const SPropValue* values, ULONG count) {
  PropertyValues out;
  for (ULONG i = 0; values != nullptr && i < count; ++i) {
    const SPropValue& v = values[i];
    switch (PROP_TYPE(v.ulPropTag)) {
      case PT_UNICODE:
        if (v.Value.lpszW != nullptr)
          out.bytes[v.ulPropTag] = utf::Utf16ToUtf8(v.Value.lpszW);
        break;
      case PT_STRING8:
        if (v.Value.lpszA != nullptr)
          out.bytes[v.ulPropTag] = v.Value.lpszA;
        break;
      case PT_BINARY:
        if (v.Value.bin.lpb != nullptr || v.Value.bin.cb == 0) {
          out.bytes[v.ulPropTag].assign(reinterpret_cast<const char*>(v.Value.bin.lpb),
                                        v.Value.bin.cb);
        }
        break;
      case PT_LONG:
        out.numbers[v.ulPropTag] = v.Value.l;
        break;
      case PT_I2:
        out.numbers[v.ulPropTag] = v.Value.i;
        break;
      case PT_BOOLEAN:
        out.numbers[v.ulPropTag] = v.Value.b != 0;
        break;
      case PT_I8:
        out.numbers[v.ulPropTag] = v.Value.li.QuadPart;
        break;
      case PT_SYSTIME:
        out.numbers[v.ulPropTag] = static_cast<int64_t>(
            (static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32) | v.Value.ft.dwLowDateTime);
        break;
      case PT_ERROR:
        out.errors[v.ulPropTag] = v.Value.err;
        break;
      default:
        break;
    }
  }
  return out;
}

HRESULT ReadProps(IMAPIProp* object, const std::vector<ULONG>& tags, PropertyValues* out) {
  std::vector<ULONG> block(tags.size() + 1);
  block[0] = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), block.begin() + 1);
  ULONG count = 0;
  SPropValue* values = nullptr;
  HRESULT hr = object->GetProps(reinterpret_cast<SPropTagArray*>(block.data()), MAPI_UNICODE,
                                &count, &values);
  if (FAILED(hr))
    return hr;
  *out = ToValues(values, count);
  MAPIFreeBuffer(values);
  return S_OK;
}

void ReadBothWidths(IMAPIProp* object, ULONG tag, PropertyValues* out) {
  for (ULONG type : {PT_UNICODE, PT_STRING8}) {
    PropertyValues one;
    ULONG typed = CHANGE_PROP_TYPE(tag, type);
    if (SUCCEEDED(ReadProps(object, {typed}, &one)) && one.Has(typed))
      out->bytes[typed] = std::move(one.bytes[typed]);
  }
}

HRESULT ReadPropertyStream(IMAPIProp* object, ULONG tag, std::string* out) {
  com::ComPtr<IStream> stream;
  HRESULT hr =
      object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<IUnknown**>(stream.put()));
  if (FAILED(hr = Opened(hr, stream.get())))
    return hr;
  return ReadToEnd(stream.get(), out);
}

HRESULT ReadToEnd(IStream* stream, std::string* out) {
  constexpr ULONG Chunk = 1u << 16;
  std::string data, chunk(Chunk, '\0');
  // Read into a block of the value's size, not one grown (and moved) on the way.
  STATSTG stat{};
  if (stream->Stat(&stat, STATFLAG_NONAME) == S_OK && stat.cbSize.QuadPart < (1ull << 31))
    data.reserve(static_cast<size_t>(stat.cbSize.QuadPart));
  while (true) {
    ULONG read = 0;
    HRESULT hr = stream->Read(&chunk[0], Chunk, &read);
    if (FAILED(hr))
      return hr;
    if (read == 0)
      break;
    data.append(chunk, 0, read);
  }
  *out = std::move(data);
  return S_OK;
}

ULONG InternetHeaderTag(IMAPIProp* object, const char16_t* name, ULONG type, bool create) {
  const GUID internetHeaders = {
      0x00020386, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  return NamedStringTag(object, internetHeaders, name, type, create);
}

ULONG NamedStringTag(IMAPIProp* object, const GUID& set, const char16_t* name, ULONG type,
                     bool create) {
  GUID guid = set;
  std::u16string text(name);
  MAPINAMEID id{};
  id.lpguid = &guid;
  id.ulKind = MNID_STRING;
  id.Kind.lpwstrName = reinterpret_cast<WCHAR*>(&text[0]);
  MAPINAMEID* ids[] = {&id};
  SPropTagArray* tags = nullptr;
  HRESULT hr = object->GetIDsFromNames(1, ids, create ? MAPI_CREATE : 0, &tags);
  ULONG tag = 0;
  if (hr == S_OK && tags != nullptr && tags->cValues == 1 &&
      PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
    tag = CHANGE_PROP_TYPE(tags->aulPropTag[0], type);
  }
  if (tags != nullptr)
    MAPIFreeBuffer(tags);
  return tag;
}

HRESULT ReadRows(IMAPITable* table, const std::vector<ULONG>& tags,
                 const std::function<void(const PropertyValues&)>& visit) {
  std::vector<ULONG> block(tags.size() + 1);
  block[0] = static_cast<ULONG>(tags.size());
  std::copy(tags.begin(), tags.end(), block.begin() + 1);
  HRESULT hr = table->SetColumns(reinterpret_cast<SPropTagArray*>(block.data()), 0);
  if (FAILED(hr))
    return hr;
  while (true) {
    SRowSet* set = nullptr;
    hr = table->QueryRows(RowChunk, 0, &set);
    if (FAILED(hr))
      return hr;
    if (set == nullptr)
      return S_OK;
    ULONG got = set->cRows;
    for (ULONG r = 0; r < got; ++r) {
      PropertyValues row = ToValues(set->aRow[r].lpProps, set->aRow[r].cValues);
      MAPIFreeBuffer(set->aRow[r].lpProps);
      set->aRow[r].lpProps = nullptr;
      visit(row);
    }
    MAPIFreeBuffer(set);
    if (got == 0)
      return S_OK;
  }
}

UINT MessageCodePage(const PropertyValues& values) {
  constexpr ULONG MessageCodepage = PROP_TAG(PT_LONG, 0x3FFD);
  constexpr ULONG InternetCpid = PROP_TAG(PT_LONG, 0x3FDE);
  constexpr ULONG LocaleId = PROP_TAG(PT_LONG, 0x3FF1);
  int64_t codePage = values.Number(MessageCodepage, 0);
  if (codePage > 0 && codePage < 65536)
    return static_cast<UINT>(codePage);
  // The strings are in the ANSI code page of the client that wrote them, which its locale
  // tells; the Internet code page is only that of the HTML body (a German client may send
  // Windows-1251 HTML, a Japanese one ISO-2022-JP while it stores Shift-JIS).
  UINT fromLocale = LocaleCodePage(values.Number(LocaleId, 0));
  if (fromLocale != 0)
    return fromLocale;
  codePage = values.Number(InternetCpid, 0);
  return IsWindowsCodePage(codePage) ? static_cast<UINT>(codePage) : 1252;
}

std::string CodePageToUtf8(const std::string& bytes, UINT codePage) {
  // Valid UTF-8 in UTF-8 is itself; iconv would copy it a character at a time.
  if (codePage == 65001 && charset::IsValidUtf8(bytes))
    return bytes;
  // US-ASCII over 8-bit bytes cannot be true: they are read as charset labels saying so are.
  if (codePage == 20127)
    return charset::ToUtf8(bytes, "us-ascii");
  std::string out;
  if (Iconv(bytes, IconvName(codePage), &out))
    return out;
  if (charset::IsValidUtf8(bytes))
    return bytes;
  Iconv(bytes, "CP1252", &out);
  return out;
}

std::string TextOf(const PropertyValues& values, ULONG tag, UINT codePage) {
  auto wide = values.bytes.find(CHANGE_PROP_TYPE(tag, PT_UNICODE));
  auto narrow = values.bytes.find(CHANGE_PROP_TYPE(tag, PT_STRING8));
  // A Unicode string asked for as 8-bit comes back as its UTF-8; anything else there is the
  // stored bytes of an 8-bit string, which the Unicode form guessed at without the code page.
  if (narrow != values.bytes.end() &&
      (wide == values.bytes.end() || narrow->second != wide->second)) {
    return CodePageToUtf8(narrow->second, codePage);
  }
  return wide != values.bytes.end() ? wide->second : std::string();
}

}  // namespace converter
