// Property values read from a MAPI object into plain C++ form for the MAPI -> MIME writer, and
// the decoding of 8-bit strings from the code page they were written in.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_MAPI_VALUES_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_MAPI_VALUES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/mapi_api.h"

namespace converter {

// The values of one object or table row, by full tag (type included). Strings asked for as
// PT_UNICODE are kept as UTF-8, PT_STRING8 strings and binaries as their bytes; PT_LONG,
// PT_I2, PT_BOOLEAN, PT_I8 and PT_SYSTIME (FILETIME ticks) as numbers. Errors are left out.
struct PropertyValues {
  std::map<ULONG, std::string> bytes;
  std::map<ULONG, int64_t> numbers;
  std::map<ULONG, SCODE> errors;  // PT_ERROR results, by the property ID's PT_ERROR tag

  bool Has(ULONG tag) const { return bytes.count(tag) != 0 || numbers.count(tag) != 0; }
  // The number of `tag`, or `otherwise` when it is absent.
  int64_t Number(ULONG tag, int64_t otherwise) const;
  // The bytes of `tag`, or "" when it is absent.
  std::string Bytes(ULONG tag) const;
};

// Appends both widths of a string property (given by either width's tag): the Unicode form
// tells what the text is, the 8-bit form keeps the bytes of a string stored 8-bit.
void AddStringTags(ULONG tag, std::vector<ULONG>* tags);

// Converts `count` values as returned by GetProps or QueryRows.
PropertyValues ToValues(const SPropValue* values, ULONG count);

// Reads `tags` of `object` with GetProps. Returns the failure of GetProps; a missing
// property is no failure.
HRESULT ReadProps(IMAPIProp* object, const std::vector<ULONG>& tags, PropertyValues* out);

// Reads both widths of the string property `tag` into `out` (see AddStringTags), one after
// the other, so that a long text such as a body is in one MAPI block at a time. A width that
// cannot be read is left out.
void ReadBothWidths(IMAPIProp* object, ULONG tag, PropertyValues* out);

// The whole value of binary or string `tag` of `object`, read through its stream, as values
// too large for GetProps are read: the failure to open or read the stream is returned, never
// part of the value.
HRESULT ReadPropertyStream(IMAPIProp* object, ULONG tag, std::string* out);
// Reads `stream` from its position to its end into *out (set only on success), in a block of
// the size Stat gives; the failure of a read.
HRESULT ReadToEnd(IStream* stream, std::string* out);

// `hr`, the result of a call that gives an object, or MAPI_E_NOT_FOUND when the call
// succeeded without giving one.
inline HRESULT Opened(HRESULT hr, const void* object) {
  return SUCCEEDED(hr) && object == nullptr ? MAPI_E_NOT_FOUND : hr;
}

// Reads every row of `table` with the columns `tags`, handing each to `visit` in turn, so
// that a table of many thousand rows is never held whole. Returns the failure of the table.
HRESULT ReadRows(IMAPITable* table, const std::vector<ULONG>& tags,
                 const std::function<void(const PropertyValues&)>& visit);

// The code page that 8-bit strings of a message with `values` are written in:
// PR_MESSAGE_CODEPAGE, else the ANSI code page of PR_MESSAGE_LOCALE_ID's language, else
// PR_INTERNET_CPID when it is a Windows code page, else 1252.
UINT MessageCodePage(const PropertyValues& values);

// `bytes` in code page `codePage` as UTF-8. Bytes the code page does not define become
// U+FFFD; an unknown code page reads as Windows-1252 unless the bytes are valid UTF-8.
std::string CodePageToUtf8(const std::string& bytes, UINT codePage);

// The tag, as type `type`, of the string-named property `name` in property set `set`; the name
// is created when `create`. 0 when the object has no such name or names no properties.
ULONG NamedStringTag(IMAPIProp* object, const GUID& set, const char16_t* name, ULONG type,
                     bool create);

// The tag, as type `type`, of the named property `name` in PS_INTERNET_HEADERS, where a message
// keeps a header field of its MIME form that no other property holds; the name is created when
// `create`. 0 when the object has no such name or names no properties.
ULONG InternetHeaderTag(IMAPIProp* object, const char16_t* name, ULONG type, bool create);

// The text of the string property `tag` (either width) read with AddStringTags, as UTF-8:
// a string stored 8-bit is decoded with `codePage`. "" when absent.
std::string TextOf(const PropertyValues& values, ULONG tag, UINT codePage);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_MAPI_VALUES_H_
