// Control characters shown as \xHH.
#include "client/visible_text.h"

#include <cstdio>

namespace client {
namespace {

void Escape(unsigned char byte, std::string* out) {
  char text[5];
  std::snprintf(text, sizeof(text), "\\x%02x", byte);
  out->append(text);
}

// The length of the UTF-8 character at `at`, 0 when the bytes there are none (a stray
// continuation byte, a lead byte without its continuations, an overlong or surrogate form).
size_t CharacterLength(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80)
      return 0;
  }
  unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string Visible(const std::string& text, Layout layout) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      bool kept = layout == Layout::kLineBreaks &&
                  (byte == '\t' || byte == '\n' ||
                   (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n'));
      if ((byte < 0x20 || byte == 0x7F) && !kept)
        Escape(byte, &out);
      else
        out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    size_t length = CharacterLength(text, i);
    if (length == 0) {
      // Not UTF-8: kept as the byte it is, unless a terminal of 8-bit text would obey it.
      if (byte <= 0x9F)
        Escape(byte, &out);
      else
        out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    for (size_t k = 0; k < length; ++k) {
      if (c1)
        Escape(static_cast<unsigned char>(text[i + k]), &out);
      else
        out.push_back(text[i + k]);
    }
    i += length;
  }
  return out;
}

}  // namespace client
