// TNEF property values made MAPI property values. Fixed-size values are stored little-endian
// in TNEF as in memory here, so they are copied as they are; strings become PT_UNICODE, as
// every string MimeToMapi writes is.
#include "platform/converter/tnef/tnef_props.h"

#include <cstring>

#include "platform/common/utf.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/mapi32/props.h"

namespace converter {
namespace tnef {
namespace {

constexpr ULONG PtString8 = PT_STRING8;
constexpr ULONG PtUnicode = PT_UNICODE;

}  // namespace

// Decodes UTF-16LE for PT_UNICODE and the stream's code page for anything else, the multi-value
// flag aside. Trailing NULs are dropped, so the bytes "Hi\0\0" give "Hi". A NUL left inside the
// text becomes U+FFFD, so the whole string survives.
std::u16string TnefProps::Unicode(const tnef::Property& property, const std::string& value) const {
  std::string utf8 = (property.type & ~tnef::MultiValued) == PtUnicode
                         ? utf::Utf16LeBytesToUtf8(value)
                         : CodePageToUtf8(value, codePage_);
  while (!utf8.empty() && utf8.back() == '\0')
    utf8.pop_back();
  std::u16string text = utf::Utf8ToUtf16(utf8);
  for (char16_t& c : text) {
    if (c == 0)
      c = 0xFFFD;  // a MAPI string would end there
  }
  return text;
}

// Matches by property ID only, so a later value replaces an earlier one even when the type
// differs. The replaced value keeps the place the first one had in values_.
void TnefProps::Put(const SPropValue& value) {
  for (SPropValue& existing : values_) {
    if (PROP_ID(existing.ulPropTag) == PROP_ID(value.ulPropTag)) {
      existing = value;
      return;
    }
  }
  values_.push_back(value);
}

// The pointers stored in `value` point into elements of strings_, bytes_ and arrays_. Those stay
// valid because push_back on a deque never moves existing elements. It fails on a property with no
// values, and on a single-valued one with more than one.
bool TnefProps::Add(ULONG tag, const tnef::Property& property) {
  const ULONG base = property.type & ~tnef::MultiValued;
  const bool multi = (property.type & tnef::MultiValued) != 0;
  if (property.values.empty() || (!multi && property.values.size() != 1))
    return false;
  SPropValue value{};
  const bool string = base == PtString8 || base == PtUnicode;
  // The tag's own type is replaced; for example an 8-bit string that is multi-valued gets
  // PT_UNICODE | MV_FLAG.
  value.ulPropTag = CHANGE_PROP_TYPE(tag, (string ? PtUnicode : base) | (multi ? MV_FLAG : 0));
  // A PT_ERROR value is no value to set.
  const size_t fixed = base == PT_ERROR ? 0 : mapi32::FixedSize(base);
  if (!multi) {
    const std::string& one = property.values.front();
    if (string) {
      strings_.push_back(Unicode(property, one));
      // For an empty string, [0] is the terminator, so the pointer still names a NUL-terminated
      // string.
      value.Value.lpszW = reinterpret_cast<WCHAR*>(&strings_.back()[0]);
    } else if (base == PT_BINARY) {
      bytes_.push_back(one);
      value.Value.bin.cb = static_cast<ULONG>(one.size());
      value.Value.bin.lpb = reinterpret_cast<BYTE*>(&bytes_.back()[0]);
    } else if (base == PT_CLSID) {
      bytes_.push_back(one);
      value.Value.lpguid = reinterpret_cast<GUID*>(&bytes_.back()[0]);
    } else if (fixed != 0 && one.size() >= fixed) {
      std::memcpy(&value.Value, one.data(), fixed);
    } else {
      return false;
    }
    Put(value);
    return true;
  }
  const ULONG count = static_cast<ULONG>(property.values.size());
  if (string || base == PT_BINARY) {
    arrays_.emplace_back();
    std::vector<void*>& pointers = arrays_.back();
    // The SBinary array is built in a string, moved into bytes_, and only then pointed to. Taking
    // the pointer after the move keeps it aimed at the deque's own element.
    std::string binaries(sizeof(SBinary) * count, '\0');
    for (ULONG i = 0; i < count; ++i) {
      if (string) {
        strings_.push_back(Unicode(property, property.values[i]));
        pointers.push_back(&strings_.back()[0]);
      } else {
        bytes_.push_back(property.values[i]);
        SBinary bin{static_cast<ULONG>(bytes_.back().size()),
                    reinterpret_cast<BYTE*>(&bytes_.back()[0])};
        std::memcpy(&binaries[i * sizeof(SBinary)], &bin, sizeof(bin));
      }
    }
    if (string) {
      value.Value.MVszW.cValues = count;
      value.Value.MVszW.lppszW = reinterpret_cast<WCHAR**>(pointers.data());
    } else {
      bytes_.push_back(std::move(binaries));
      value.Value.MVbin.cValues = count;
      value.Value.MVbin.lpbin = reinterpret_cast<SBinary*>(&bytes_.back()[0]);
    }
  } else if (fixed != 0 && base != PT_BOOLEAN) {
    std::string packed;
    for (const std::string& one : property.values) {
      if (one.size() < fixed)
        return false;
      // Three PT_LONG values give a packed buffer of 12 bytes, 4 from each value.
      packed.append(one, 0, fixed);
    }
    bytes_.push_back(std::move(packed));
    // Every multi-valued array has its count first and its pointer after.
    value.Value.MVl.cValues = count;
    value.Value.MVl.lpl = reinterpret_cast<LONG*>(&bytes_.back()[0]);
  } else {
    return false;
  }
  Put(value);
  return true;
}

// The GUID and name are copied into locals because MAPINAMEID takes non-const pointers. With
// MAPI_CREATE, a name the object does not know yet is given a new ID.
void TnefProps::AddNamed(IMAPIProp* object, const tnef::Property& property) {
  GUID guid;
  std::memcpy(&guid, property.guid, sizeof(guid));
  std::u16string name = property.name;
  MAPINAMEID id{};
  id.lpguid = &guid;
  if (property.stringName) {
    id.ulKind = MNID_STRING;
    id.Kind.lpwstrName = reinterpret_cast<WCHAR*>(&name[0]);
  } else {
    id.ulKind = MNID_ID;
    id.Kind.lID = static_cast<LONG>(property.lid);
  }
  MAPINAMEID* ids[] = {&id};
  SPropTagArray* tags = nullptr;
  HRESULT hr = object->GetIDsFromNames(1, ids, MAPI_CREATE, &tags);
  if (hr == S_OK && tags != nullptr && tags->cValues == 1 &&
      PROP_TYPE(tags->aulPropTag[0]) != PT_ERROR) {
    // Add puts the property's own type into the returned tag, and its result is not checked.
    Add(tags->aulPropTag[0], property);
  }
  // The tag array is freed whatever GetIDsFromNames returned.
  if (tags != nullptr)
    MAPIFreeBuffer(tags);
}

// The problem array is freed unread, so only the HRESULT reports a failure. The values still point
// into this object's deques.
HRESULT TnefProps::Apply(IMAPIProp* object) {
  if (values_.empty())
    return S_OK;
  SPropProblemArray* problems = nullptr;
  HRESULT hr = object->SetProps(static_cast<ULONG>(values_.size()), values_.data(), &problems);
  if (problems != nullptr)
    MAPIFreeBuffer(problems);
  return hr;
}

// Named properties and those without values are never returned.
const tnef::Property* FindProperty(const std::vector<tnef::Property>& props, ULONG id) {
  const tnef::Property* found = nullptr;
  for (const tnef::Property& property : props) {
    if (!property.named && property.id == id && !property.values.empty())
      found = &property;  // the last one given counts
  }
  return found;
}

// Only an exact single-valued string type is read, using its first value up to the first NUL.
std::string PropertyText(const tnef::Property* property, UINT codePage) {
  if (property == nullptr || (property->type != PtString8 && property->type != PtUnicode))
    return std::string();
  std::string text = property->type == PtUnicode
                         ? utf::Utf16LeBytesToUtf8(property->values.front())
                         : CodePageToUtf8(property->values.front(), codePage);
  return text.substr(0, text.find('\0'));
}

LONG PropertyNumber(const tnef::Property* property, LONG otherwise) {
  if (property == nullptr)
    return otherwise;
  const std::string& value = property->values.front();
  // Read as signed 16-bit little-endian: the bytes FE FF give -2.
  if ((property->type == PT_I2 || property->type == PT_BOOLEAN) && value.size() >= 2)
    return static_cast<int16_t>(static_cast<uint8_t>(value[0]) | (value[1] << 8));
  if (property->type == PT_LONG && value.size() >= 4) {
    uint32_t number = 0;
    std::memcpy(&number, value.data(), 4);
    return static_cast<LONG>(number);
  }
  return otherwise;
}

}  // namespace tnef
}  // namespace converter
