// Property values between the caller's form (SPropValue, allocated with MAPI's linked
// allocations) and the model's form (PropValue).
#ifndef ZARVO_PLATFORM_MAPI32_PROPS_H_
#define ZARVO_PLATFORM_MAPI32_PROPS_H_

#include <string>

#include "platform/mapi32/message_model.h"
#include "platform/mapi32/type_sizes.h"

namespace mapi32 {

// The size of one value of a fixed-size type (also of one entry of its multi-valued form),
// or 0 for a variable-size type.
inline size_t FixedSize(ULONG type) {
  return FixedTypeSize(type);
}

// The model's form of a caller's value; false for a type the model cannot hold.
bool FromSPropValue(const SPropValue& in, PropValue* out);

// Fills `out` with `in` as the caller asked for it in `wantTag` (PT_UNSPECIFIED: the stored
// type, with strings Unicode when `unicode`, else 8-bit). Strings are converted between the
// widths. Variable data is allocated with MAPIAllocateMore on `parent`. Returns
// MAPI_E_NOT_FOUND when the stored type cannot become the asked type.
HRESULT ToSPropValue(const PropValue& in, ULONG wantTag, bool unicode, void* parent,
                     SPropValue* out);

// An 8-bit string of the model as UTF-16 (UTF-8 when it is valid UTF-8, else Windows-1252),
// and a Unicode string as 8-bit (UTF-8).
std::u16string String8ToUnicode(const std::string& bytes);
std::string UnicodeToString8(const std::u16string& text);

// UTF-16LE bytes of the model to and from text.
std::u16string FromUtf16Bytes(const std::string& bytes);
std::string ToUtf16Bytes(const std::u16string& text);

// A string property's text as UTF-8, whichever width it is stored in; "" for other types.
std::string StringOf(const PropValue& value);

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_PROPS_H_
