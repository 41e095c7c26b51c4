// NotesTranslate between the native character set (UTF-8) and UTF-16.
//
// The output capacity is in bytes and always holds the terminating NUL (one byte for native
// text, one unit for UTF-16); characters that do not fit whole are left out, never cut. The
// result is the number of bytes written before the NUL; 0 means nothing was translated.
#include <cstring>

#include "host/notes_api.h"
#include "platform/common/utf.h"
#include "platform/testing/fault.h"

namespace {

// Native (UTF-8) to UTF-16: `size` bytes of input, output units into `out` (capacity bytes).
WORD NativeToUnicode(const unsigned char* in, size_t size, char* out, size_t capacity) {
  if (capacity < sizeof(char16_t)) {
    if (capacity == 1)
      out[0] = '\0';
    return 0;
  }
  size_t room = capacity / sizeof(char16_t) - 1;  // units, the NUL excluded
  size_t used = 0;
  size_t pos = 0;
  std::u16string units;
  while (pos < size) {
    char32_t c = utf::DecodeUtf8(in, size, &pos);
    if (used + utf::Utf16Length(c) > room)
      break;
    used += utf::AppendUtf16(c, &units);
  }
  units.push_back(u'\0');
  std::memcpy(out, units.data(), units.size() * sizeof(char16_t));
  return static_cast<WORD>(used * sizeof(char16_t));
}

// UTF-16 to native (UTF-8): `count` input units (read unaligned), bytes into `out`.
WORD UnicodeToNative(const char* in, size_t count, char* out, size_t capacity) {
  if (capacity == 0)
    return 0;
  std::u16string units(count, u'\0');
  std::memcpy(&units[0], in, count * sizeof(char16_t));
  size_t room = capacity - 1;
  std::string text;
  size_t pos = 0;
  while (pos < units.size()) {
    char32_t c = utf::DecodeUtf16(units.data(), units.size(), &pos);
    if (text.size() + utf::Utf8Length(c) > room)
      break;
    utf::AppendUtf8(c, &text);
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<WORD>(text.size());
}

// The length of a UTF-16 text up to its NUL unit, read unaligned.
size_t UnicodeLength(const char* in) {
  size_t count = 0;
  for (;; ++count) {
    char16_t unit;
    std::memcpy(&unit, in + count * sizeof(char16_t), sizeof(unit));
    if (unit == 0)
      return count;
  }
}

}  // namespace

extern "C" WORD LNPUBLIC NotesTranslate(WORD mode, const char* input, WORD inputLength,
                                        char* output, WORD outputCapacity) {
  if (fault::Check("NotesTranslate", nullptr))
    return 0;
  if (output == nullptr)
    return 0;
  if (input == nullptr)
    input = "\0";  // an absent input translates as the empty text
  switch (mode) {
    case TRANSLATE_NATIVE_TO_UNICODE: {
      size_t size = inputLength == TRANSLATE_WHOLE_TEXT ? std::strlen(input) : inputLength;
      return NativeToUnicode(reinterpret_cast<const unsigned char*>(input), size, output,
                             outputCapacity);
    }
    case TRANSLATE_UNICODE_TO_NATIVE: {
      size_t count = inputLength == TRANSLATE_WHOLE_TEXT ? UnicodeLength(input)
                                                         : inputLength / sizeof(char16_t);
      return UnicodeToNative(input, count, output, outputCapacity);
    }
    default:
      if (outputCapacity > 0)
        output[0] = '\0';
      return 0;
  }
}
