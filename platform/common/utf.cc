// UTF-8 and UTF-16 conversion.
#include "platform/common/utf.h"

namespace utf {

char32_t DecodeUtf8(const unsigned char* data, size_t size, size_t* pos) {
  size_t i = *pos;
  unsigned char b0 = data[i];
  if (b0 < 0x80) {
    *pos = i + 1;
    return b0;
  }
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0)
      low = 0xA0;
    if (b0 == 0xED)
      high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;  // nothing above U+10FFFF
  } else {
    *pos = i + 1;
    return Replacement;
  }
  ++i;
  for (size_t k = 1; k < length; ++k, ++i) {
    if (i >= size) {
      *pos = i;
      return Replacement;
    }
    unsigned char b = data[i];
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      *pos = i;
      return Replacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  *pos = i;
  return c;
}

namespace {

// One character of UTF-16 units read through `at(i)`, from *pos, which moves past it; a lone
// surrogate is U+FFFD.
template <typename UnitAt>
char32_t DecodeUtf16At(UnitAt at, size_t size, size_t* pos) {
  char16_t u = at(*pos);
  ++*pos;
  if (u < 0xD800 || u > 0xDFFF)
    return u;
  if (u <= 0xDBFF && *pos < size) {
    char16_t next = at(*pos);
    if (next >= 0xDC00 && next <= 0xDFFF) {
      ++*pos;
      return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (next - 0xDC00);
    }
  }
  return Replacement;
}

}  // namespace

char32_t DecodeUtf16(const char16_t* units, size_t size, size_t* pos) {
  return DecodeUtf16At([units](size_t i) { return units[i]; }, size, pos);
}

size_t Utf8Length(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

size_t Utf16Length(char32_t c) {
  return c < 0x10000 ? 1 : 2;
}

size_t AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
    return 1;
  }
  if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return 2;
  }
  if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return 3;
  }
  out->push_back(static_cast<char>(0xF0 | (c >> 18)));
  out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return 4;
}

namespace {

// Writes `c` as one or two UTF-16 units at `out`; how many.
size_t PutUtf16(char32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  return 2;
}

}  // namespace

size_t AppendUtf16(char32_t c, std::u16string* out) {
  char16_t units[2];
  size_t count = PutUtf16(c, units);
  out->append(units, count);
  return count;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  // No byte makes more than one unit (a four-byte character makes two), so the result is
  // written into room for one unit a byte and cut to its length; ASCII is copied as it comes.
  std::u16string out(text.size(), u'\0');
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0, units = 0;
  while (pos < text.size()) {
    if (data[pos] < 0x80)
      out[units++] = data[pos++];
    else
      units += PutUtf16(DecodeUtf8(data, text.size(), &pos), &out[units]);
  }
  out.resize(units);
  return out;
}

namespace {

// Reserved for one byte a unit, which ASCII text fills exactly: a long text is not grown on
// the way, and each character is decoded once.
template <typename UnitAt>
std::string Utf16ToUtf8(UnitAt at, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t pos = 0; pos < length;) {
    char16_t unit = at(pos);
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      ++pos;
    } else {
      AppendUtf8(DecodeUtf16At(at, length, &pos), &out);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  return Utf16ToUtf8([text](size_t i) { return text[i]; }, length);
}

}  // namespace

std::string Utf16LeBytesToUtf8(const std::string& bytes) {
  auto at = [&bytes](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  return Utf16ToUtf8(at, bytes.size() / 2);
}

std::string Utf16ToUtf8(const std::u16string& text) {
  return Utf16ToUtf8(text.data(), text.size());
}

std::string Utf16ToUtf8(const char16_t* text) {
  return text == nullptr ? std::string()
                         : Utf16ToUtf8(text, std::char_traits<char16_t>::length(text));
}

}  // namespace utf
