// Charset labels as mail clients read them, and decoding that never drops a byte silently.
#include "platform/common/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(CharsetTest, LabelsAreReadAsTheEncodingStandardReadsThem) {
  const struct {
    const char* label;
    const char* name;
  } cases[] = {
      {"utf8", "UTF-8"},
      {"UTF-8", "UTF-8"},
      {" \"koi8_r\" ", "KOI8-R"},
      {"x-mac-cyrillic", "x-mac-cyrillic"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"x-sjis", "Shift_JIS"},
      {"gb2312", "GBK"},
      {"iso-8859-1", "windows-1252"},
      {"US-ASCII", "windows-1252"},
      {"tis-620", "windows-874"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"x-unknown", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(charset::Canonical(c.label), c.name) << c.label;
}

TEST(CharsetTest, EveryLabelDecodesAndNothingIsLost) {
  const struct {
    const char* label;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"iso-8859-1", "\x93\x80\x81\xFF", "\u201C\u20AC\u0081\u00FF"},  // holes stay C1
      {"x-mac-cyrillic", "\x8F\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"x-sjis", "\x93\xFA\x96\x7B", "\u65E5\u672C"},
      {"ks_c_5601-1987", "\xC7\xD1\xB1\xDB", "\uD55C\uAE00"},
      {"gbk", "\xD6\xD0\xCE\xC4", "\u4E2D\u6587"},
      {"utf-16", "\xFE\xFF\x00\x41"s, "A"},  // the byte-order mark decides
      {"utf-16", "A\x00"s, "A"},
      {"x-user-defined", "a\x80", "a\uF780"},
      {"utf-7", "+AOk-", "\u00E9"},               // outside the table: iconv
      {"x-unknown", "caf\xC3\xA9", "caf\u00E9"},  // unknown: UTF-8 when valid
      {"x-unknown", "caf\xE9", "caf\u00E9"},      // else Windows-1252
      {"utf-8",
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},                         // ill-formed: U+FFFD
      {"euc-kr", "\xC7", "\uFFFD"},  // cut at the end: U+FFFD
      // A US-ASCII label over 8-bit bytes cannot be true: UTF-8 when valid, else Windows-1252.
      {"us-ascii", "caf\xC3\xA9 \xE2\x82\xAC", "caf\u00E9 \u20AC"},
      {" \"US-ASCII\" ", "caf\xC3\xA9", "caf\u00E9"},
      {"ANSI_X3.4-1968", "\x93hi\x94 \x80", "\u201Chi\u201D \u20AC"},
      {"us-ascii", "caf\xC3\xA9 \xE9", "caf\u00C3\u00A9 \u00E9"},  // not all UTF-8: 1252
      {"iso646-us", "na\xC3\xAFve", "na\u00EFve"},                 // outside the table too
  };
  for (const auto& c : cases)
    EXPECT_EQ(charset::ToUtf8(c.bytes, c.label), c.utf8) << c.label;
}

// Raw header bytes are read in the message's charset only when that charset can stand among
// ASCII text: a body's UTF-16 or UTF-7 is never the header's.
TEST(CharsetTest, UndeclaredBytesReadOnlyInAnAsciiCompatibleCharset) {
  const struct {
    const char* label;
    bool compatible;
  } labels[] = {
      {"utf-8", true},  {"iso-8859-1", true}, {"koi8_r", true},       {"shift_jis", true},
      {"gbk", true},    {"cp850", true},      {"utf-16", false},      {"UTF-16BE", false},
      {"ucs-2", false}, {"unicode", false},   {"utf-32", false},      {"utf-32le", false},
      {"utf-7", false}, {"cp037", false},     {"iso-2022-jp", false}, {"x-unknown", false},
  };
  for (const auto& c : labels)
    EXPECT_EQ(charset::IsAsciiCompatible(c.label), c.compatible) << c.label;

  const struct {
    const char* declared;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"utf-16", "Caf\xE9 cr\xE8me", "Caf\u00E9 cr\u00E8me"},  // not CJK code units
      {"utf-16le", "Caf\xC3\xA9", "Caf\u00E9"},
      {"utf-32", "J\xFCrg", "J\u00FCrg"},
      {"utf-7", "a+b \xE9", "a+b \u00E9"},
      {"cp850", "caf\x82", "caf\u00E9"},  // an ASCII-compatible one iconv knows still applies
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "\u041F\u0440\u0438\u0432\u0435\u0442"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(charset::UndeclaredToUtf8(c.bytes, c.declared), c.utf8) << c.declared;
}

}  // namespace
