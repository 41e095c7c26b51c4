// Conversion of property values between SPropValue and the model.
#include "platform/mapi32/props.h"

#include <cstring>

#include "platform/common/utf.h"

namespace mapi32 {
namespace {

// Windows-1252 characters 0x80..0x9F; the rest of the high half is Latin-1.
const char16_t Cp1252High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                 0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool ValidUtf8(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t before = pos;
    char32_t c = utf::DecodeUtf8(data, bytes.size(), &pos);
    if (c == utf::Replacement &&
        !(pos - before == 3 && bytes.compare(before, 3, "\xEF\xBF\xBD") == 0)) {
      return false;
    }
  }
  return true;
}

// Copies `size` bytes into a block linked to `parent`; null on failure.
void* CopyMore(const void* data, size_t size, void* parent) {
  void* block = nullptr;
  if (MAPIAllocateMore(static_cast<ULONG>(size == 0 ? 1 : size), parent, &block) != S_OK) {
    return nullptr;
  }
  if (size != 0)
    std::memcpy(block, data, size);
  return block;
}

// Copies a model string, terminated, into a block linked to `parent`; null on failure. The
// bytes go straight into the block, so a body of many megabytes is not copied twice.
void* CopyTerminated(const std::string& bytes, bool wide, void* parent) {
  size_t terminator = wide ? 2 : 1;
  void* block = nullptr;
  if (MAPIAllocateMore(static_cast<ULONG>(bytes.size() + terminator), parent, &block) != S_OK)
    return nullptr;
  std::memcpy(block, bytes.data(), bytes.size());
  std::memset(static_cast<char*>(block) + bytes.size(), 0, terminator);
  return block;
}

}  // namespace

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty())
    std::memcpy(&text[0], bytes.data(), text.size() * 2);
  return text;
}

std::string ToUtf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::u16string String8ToUnicode(const std::string& bytes) {
  if (ValidUtf8(bytes))
    return utf::Utf8ToUtf16(bytes);
  std::u16string text;
  text.reserve(bytes.size());
  for (unsigned char c : bytes) {
    text.push_back(c >= 0x80 && c < 0xA0 ? Cp1252High[c - 0x80] : static_cast<char16_t>(c));
  }
  return text;
}

std::string UnicodeToString8(const std::u16string& text) {
  return utf::Utf16ToUtf8(text);
}

std::string StringOf(const PropValue& value) {
  switch (PROP_TYPE(value.tag)) {
    case PT_UNICODE:
      return utf::Utf16LeBytesToUtf8(value.data);
    case PT_STRING8:
      return utf::Utf16ToUtf8(String8ToUnicode(value.data));
    default:
      return std::string();
  }
}

bool FromSPropValue(const SPropValue& in, PropValue* out) {
  ULONG type = PROP_TYPE(in.ulPropTag);
  PropValue value;
  value.tag = in.ulPropTag;
  const PropValueUnion& v = in.Value;
  switch (type) {
    case PT_I2:
      value.fixed = static_cast<uint16_t>(v.i);
      break;
    case PT_BOOLEAN:
      value.fixed = v.b ? 1 : 0;
      break;
    case PT_LONG:
    case PT_ERROR:
      value.fixed = static_cast<uint32_t>(v.l);
      break;
    case PT_R4: {
      uint32_t bits;
      std::memcpy(&bits, &v.flt, 4);
      value.fixed = bits;
      break;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
      std::memcpy(&value.fixed, &v.dbl, 8);
      break;
    case PT_CURRENCY:
    case PT_I8:
      std::memcpy(&value.fixed, &v.li.QuadPart, 8);
      break;
    case PT_SYSTIME:
      value.fixed = (static_cast<uint64_t>(v.ft.dwHighDateTime) << 32) | v.ft.dwLowDateTime;
      break;
    case PT_STRING8:
      value.data = v.lpszA != nullptr ? v.lpszA : "";
      break;
    case PT_UNICODE:
      // The units as bytes at once: a long text is not first copied into a string of its own.
      value.data = v.lpszW != nullptr ? std::string(reinterpret_cast<const char*>(v.lpszW),
                                                    std::char_traits<char16_t>::length(v.lpszW) * 2)
                                      : std::string();
      break;
    case PT_BINARY:
      value.data = std::string(reinterpret_cast<const char*>(v.bin.lpb), v.bin.lpb ? v.bin.cb : 0);
      break;
    case PT_CLSID:
      if (v.lpguid == nullptr)
        return false;
      value.data = std::string(reinterpret_cast<const char*>(v.lpguid), 16);
      break;
    default:
      if (!(type & MV_FLAG))
        return false;
      {
        ULONG base = type & ~static_cast<ULONG>(MV_FLAG);
        ULONG count = v.MVl.cValues;
        size_t size = FixedSize(base);
        if (size != 0) {
          const char* raw = base == PT_I2      ? reinterpret_cast<const char*>(v.MVi.lpi)
                            : base == PT_CLSID ? reinterpret_cast<const char*>(v.MVguid.lpguid)
                                               : reinterpret_cast<const char*>(v.MVl.lpl);
          for (ULONG i = 0; i < count; ++i)
            value.values.emplace_back(raw + i * size, size);
        } else if (base == PT_STRING8) {
          for (ULONG i = 0; i < count; ++i)
            value.values.emplace_back(v.MVszA.lppszA[i]);
        } else if (base == PT_UNICODE) {
          for (ULONG i = 0; i < count; ++i) {
            value.values.push_back(ToUtf16Bytes(v.MVszW.lppszW[i]));
          }
        } else if (base == PT_BINARY) {
          for (ULONG i = 0; i < count; ++i) {
            value.values.emplace_back(reinterpret_cast<const char*>(v.MVbin.lpbin[i].lpb),
                                      v.MVbin.lpbin[i].cb);
          }
        } else {
          return false;
        }
      }
  }
  *out = std::move(value);
  return true;
}

HRESULT ToSPropValue(const PropValue& in, ULONG wantTag, bool unicode, void* parent,
                     SPropValue* out) {
  ULONG stored = PROP_TYPE(in.tag);
  ULONG want = PROP_TYPE(wantTag);
  if (want == PT_UNSPECIFIED) {
    want = stored;
    if (stored == PT_STRING8 || stored == PT_UNICODE)
      want = unicode ? PT_UNICODE : PT_STRING8;
    if (stored == (PT_STRING8 | MV_FLAG) || stored == (PT_UNICODE | MV_FLAG)) {
      want = (unicode ? PT_UNICODE : PT_STRING8) | MV_FLAG;
    }
  }
  bool strings = (stored & ~MV_FLAG) == PT_STRING8 || (stored & ~MV_FLAG) == PT_UNICODE;
  bool wantStrings = (want & ~MV_FLAG) == PT_STRING8 || (want & ~MV_FLAG) == PT_UNICODE;
  if (want != stored && !(strings && wantStrings && (want & MV_FLAG) == (stored & MV_FLAG))) {
    return MAPI_E_NOT_FOUND;
  }
  std::memset(out, 0, sizeof(*out));
  out->ulPropTag = PROP_TAG(want, PROP_ID(in.tag));
  PropValueUnion& v = out->Value;
  // A string in the width asked for, terminated, in a block linked to `parent`.
  auto copyText = [&](const std::string& bytes) {
    bool fromWide = (stored & ~MV_FLAG) == PT_UNICODE;
    bool toWide = (want & ~MV_FLAG) == PT_UNICODE;
    if (fromWide == toWide)
      return CopyTerminated(bytes, toWide, parent);
    return CopyTerminated(
        toWide ? ToUtf16Bytes(String8ToUnicode(bytes)) : utf::Utf16LeBytesToUtf8(bytes), toWide,
        parent);
  };
  switch (want) {
    case PT_I2:
      v.i = static_cast<short>(in.fixed);
      return S_OK;
    case PT_BOOLEAN:
      v.b = in.fixed != 0 ? 1 : 0;
      return S_OK;
    case PT_LONG:
    case PT_ERROR:
      v.l = static_cast<LONG>(in.fixed);
      return S_OK;
    case PT_R4: {
      uint32_t bits = static_cast<uint32_t>(in.fixed);
      std::memcpy(&v.flt, &bits, 4);
      return S_OK;
    }
    case PT_DOUBLE:
    case PT_APPTIME:
      std::memcpy(&v.dbl, &in.fixed, 8);
      return S_OK;
    case PT_CURRENCY:
    case PT_I8:
      std::memcpy(&v.li.QuadPart, &in.fixed, 8);
      return S_OK;
    case PT_SYSTIME:
      v.ft.dwLowDateTime = static_cast<DWORD>(in.fixed);
      v.ft.dwHighDateTime = static_cast<DWORD>(in.fixed >> 32);
      return S_OK;
    case PT_STRING8:
    case PT_UNICODE: {
      void* copy = copyText(in.data);
      if (copy == nullptr)
        return MAPI_E_NOT_ENOUGH_MEMORY;
      if (want == PT_STRING8) {
        v.lpszA = static_cast<char*>(copy);
      } else {
        v.lpszW = static_cast<WCHAR*>(copy);
      }
      return S_OK;
    }
    case PT_BINARY:
      v.bin.cb = static_cast<ULONG>(in.data.size());
      v.bin.lpb = static_cast<BYTE*>(CopyMore(in.data.data(), in.data.size(), parent));
      return v.bin.lpb != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    case PT_CLSID:
      if (in.data.size() != 16)
        return MAPI_E_CORRUPT_DATA;
      v.lpguid = static_cast<GUID*>(CopyMore(in.data.data(), 16, parent));
      return v.lpguid != nullptr ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    default:
      break;
  }
  if (!(want & MV_FLAG))
    return MAPI_E_NOT_FOUND;
  ULONG base = want & ~static_cast<ULONG>(MV_FLAG);
  ULONG count = static_cast<ULONG>(in.values.size());
  v.MVl.cValues = count;
  size_t size = FixedSize(base);
  if (size != 0) {
    std::string packed;
    for (const std::string& entry : in.values)
      packed += entry.substr(0, size);
    packed.resize(size * count);
    void* copy = CopyMore(packed.data(), packed.size(), parent);
    if (copy == nullptr)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    v.MVl.lpl = static_cast<LONG*>(copy);  // every array member of the union shares one layout
    return S_OK;
  }
  void** pointers = nullptr;
  size_t pointerSize = base == PT_BINARY ? sizeof(SBinary) : sizeof(void*);
  if (MAPIAllocateMore(static_cast<ULONG>(pointerSize * (count == 0 ? 1 : count)), parent,
                       reinterpret_cast<void**>(&pointers)) != S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  for (ULONG i = 0; i < count; ++i) {
    const std::string& entry = in.values[i];
    void* copy = base == PT_BINARY ? CopyMore(entry.data(), entry.size(), parent) : copyText(entry);
    if (copy == nullptr)
      return MAPI_E_NOT_ENOUGH_MEMORY;
    if (base == PT_BINARY) {
      SBinary* binaries = reinterpret_cast<SBinary*>(pointers);
      binaries[i].cb = static_cast<ULONG>(entry.size());
      binaries[i].lpb = static_cast<BYTE*>(copy);
    } else {
      pointers[i] = copy;
    }
  }
  if (base == PT_BINARY) {
    v.MVbin.lpbin = reinterpret_cast<SBinary*>(pointers);
  } else if (base == PT_UNICODE) {
    v.MVszW.lppszW = reinterpret_cast<WCHAR**>(pointers);
  } else if (base == PT_STRING8) {
    v.MVszA.lppszA = reinterpret_cast<char**>(pointers);
  } else {
    return MAPI_E_NOT_FOUND;
  }
  return S_OK;
}

}  // namespace mapi32
