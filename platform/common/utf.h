// UTF-8 and UTF-16 conversion shared by the stand-in libraries. Invalid input never stops a
// conversion: each maximal ill-formed subsequence becomes one U+FFFD.
#ifndef ZARVO_PLATFORM_COMMON_UTF_H_
#define ZARVO_PLATFORM_COMMON_UTF_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace utf {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one character of UTF-8 at data[*pos] (pos < size) and advances *pos past it, or past
// the maximal ill-formed subsequence, which yields Replacement.
char32_t DecodeUtf8(const unsigned char* data, size_t size, size_t* pos);

// Decodes one character of UTF-16 at units[*pos] and advances *pos; a lone surrogate yields
// Replacement.
char32_t DecodeUtf16(const char16_t* units, size_t size, size_t* pos);

// Appends the encoding of `c` (a scalar value) and returns the number of code units written.
size_t AppendUtf8(char32_t c, std::string* out);
size_t AppendUtf16(char32_t c, std::u16string* out);
size_t Utf8Length(char32_t c);
size_t Utf16Length(char32_t c);

std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text);
std::string Utf16ToUtf8(const char16_t* text);  // up to its terminating NUL
// Bytes of UTF-16LE (an odd last byte is left out) as UTF-8, without a copy in between.
std::string Utf16LeBytesToUtf8(const std::string& bytes);

}  // namespace utf

#endif  // ZARVO_PLATFORM_COMMON_UTF_H_
