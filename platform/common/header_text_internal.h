// What the decoders of header text (header_text.cc, header_words.cc, header_parameters.cc)
// share among themselves; no part of header_text.h's contract.
#ifndef ZARVO_PLATFORM_COMMON_HEADER_TEXT_INTERNAL_H_
#define ZARVO_PLATFORM_COMMON_HEADER_TEXT_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace mail {
namespace internal {

inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// `text` with each `escape` followed by two hexadecimal digits (either case) made the byte
// they spell ("=41" or "%41": 'A'), and with `underscoreIsSpace` (RFC 2047's Q encoding) each
// '_' a space. All else, an escape without its two digits too, stays as it is.
std::string DecodeHexEscapes(std::string_view text, char escape, bool underscoreIsSpace);

// The bytes of adjacent encoded words in one charset (`starts`: where each word's bytes begin),
// decoded together, as a character may be cut between two words. In a charset that has a
// decoder, a byte it cannot decode becomes U+FFFD. A word that says UTF-8 (or a charset no
// decoder knows) but is not UTF-8 is read as Windows-1252, which is what its sender almost
// always meant; only that word: the words around it keep their text. Words that say US-ASCII
// yet hold 8-bit bytes are read the same way: UTF-8 when they are, else Windows-1252.
void AppendWords(const std::string& charset, std::string_view bytes,
                 const std::vector<size_t>& starts, std::string* out);

}  // namespace internal
}  // namespace mail

#endif  // ZARVO_PLATFORM_COMMON_HEADER_TEXT_INTERNAL_H_
