// Tests of the readings of MIME header values: header text with encoded words and undeclared
// bytes, address lists, and dates in current and obsolete forms.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/common/header_text.h"
#include "platform/nnotes/mime_test_util.h"
#include "platform/nnotes/mime_tree.h"

namespace nnotes {
namespace {

using namespace std::string_literals;
using test_util::IsUtf8;

TEST(MimeHeaderTextTest, DecodesEncodedWordsAndUndeclaredBytes) {
  const struct {
    std::string raw;
    std::string text;
    const char* declared = "";  // the message's charset
  } cases[] = {
      {" Hello world \r\n", "Hello world"},
      {" folded\r\n  line\r\n", "folded  line"},
      {" =?utf-8?q?caf=C3=A9_cr=C3=A8me?=\r\n", "caf\u00E9 cr\u00E8me"},
      {" =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", "Gr\u00FC\u00DFe aus K\u00F6ln"},
      {" =?iso-8859-1?Q?a?= \r\n =?iso-8859-1?Q?b?= c", "ab c"},  // blanks between words go
      {" =?utf-8?q?a?= =?iso-8859-1?q?=E9?=", "a\u00E9"},
      {" Re: =?utf-8?q?x?= y", "Re: x y"},
      {" =?utf-8?B?4oI=?= =?utf-8?B?rHVybw==?=", "\u20ACuro"},  // a character cut in two
      {" =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "\u30C6\u30B9\u30C8"},
      {" =?koi8-r?q?=F0=D2=C9=D7=C5=D4?=", "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {" =?utf-8*en?q?lang?=", "lang"},
      {" =?windows-1252?q?=80=96?=", "\u20AC\u2013"},
      {" =?utf-8?q?bad=FF?=", "bad\u00FF"},  // not UTF-8 after all
      // Words that say US-ASCII over 8-bit bytes: UTF-8 when they are, else Windows-1252.
      {" =?us-ascii?q?caf=C3=A9?= =?us-ascii?B?4oI=?= =?us-ascii?B?rA==?=", "caf\u00E9\u20AC"},
      {" =?US-ASCII?Q?=93hi=94?=", "\u201Chi\u201D"},
      {" caf\xC3\xA9", "caf\u00E9", "us-ascii"},  // raw bytes under a US-ASCII message
      // One word that is not UTF-8 falls back by itself; the words around it keep their text,
      // a character cut between two of them included.
      {" =?utf-8?q?caf=C3=A9?= =?utf-8?q?_na=EFve?= =?utf-8?q?_cr=C3=A8me?=",
       "caf\u00E9 na\u00EFve cr\u00E8me"},
      {" =?utf-8?B?4oI=?= =?utf-8?B?rA==?= =?utf-8?q?_=FF?= =?utf-8?B?4oI=?= =?utf-8?B?rA==?=",
       "\u20AC \u00FF\u20AC"},
      {" =?utf-8?q?caf=E9?= =?utf-8?q?_ok?=", "caf\u00E9 ok"},  // its end is no cut character
      {" =?utf-8?B?4oI=?= =?utf-8?q?x?=", "\u00E2\u201Ax"},     // nor is this one's
      {" =?euc-kr?B?x9E=?= =?euc-kr?q?=FF?= =?euc-kr?B?sds=?=", "\uD55C\uFFFD\uAE00"},
      {" =?x-unknown?q?plain?=", "plain"},
      {" =?utf-8?x?no?= =?utf-8?q?not closed", "=?utf-8?x?no?= =?utf-8?q?not closed"},
      {" caf\xC3\xA9", "caf\u00E9"},                                  // UTF-8 kept
      {" caf\xE9 \x93quoted\x94", "caf\u00E9 \u201Cquoted\u201D"},    // Windows-1252
      {" =?UTF-8?B?SGVsbG8g?= =?UTF-8?B?d29ybGQ=?=", "Hello world"},  // padded word by word
      {" =?ks_c_5601-1987?B?x9Gx2w==?= =?x-sjis?B?k/qWew==?=", "\uD55C\uAE00\u65E5\u672C"},
      {" \xC7\xD1\xB1\xDB", "\uD55C\uAE00", "euc-kr"},  // raw bytes in the declared charset
      {" \xF0\xD2\xC9\xD7\xC5\xD4 =?utf-8?q?!?=", "\u041F\u0440\u0438\u0432\u0435\u0442 !",
       "koi8_r"},
      {" caf\xC3\xA9", "caf\u00E9", "windows-1251"},                   // valid UTF-8 beats one byte
      {" \xC7\xD1 \xFF\xFF", "\u00C7\u00D1 \u00FF\u00FF", "euc-kr"},   // not EUC-KR: 1252
      {" caf\xE9s =?utf-16?b?SQArAA==?=", "caf\u00E9s I+", "utf-16"},  // a body's UTF-16: not raw
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeHeaderText(c.raw, c.declared), c.text) << c.raw;
}

// File names read as header text is: raw bytes in an ASCII-compatible declared charset only.
TEST(MimeHeaderTextTest, ParametersReadAsHeaderText) {
  const struct {
    std::string raw;
    const char* declared;
    const char* name;
  } cases[] = {
      {" application/pdf; name=\"R\xE9sum\xE9.pdf\"", "utf-16", "R\u00E9sum\u00E9.pdf"},
      {" application/pdf; name*=R\xE9sum\xE9.pdf", "utf-7", "R\u00E9sum\u00E9.pdf"},
      {" application/pdf; name=\"=?utf-8?q?R=C3=A9sum=C3=A9?= =?utf-8?q?_=E9t=E9?= "
       "=?utf-8?q?.pdf?=\"",
       "", "R\u00E9sum\u00E9 \u00E9t\u00E9.pdf"},
      // RFC 2231 sections likewise: a character cut between two, one section not UTF-8.
      {" application/pdf; name*0*=utf-8''R%C3; name*1*=%A9sum%C3%A9; name*2*=_%E9t%E9.pdf", "",
       "R\u00E9sum\u00E9_\u00E9t\u00E9.pdf"},
      {" application/pdf; name=\"\xF0\xD2\xC9\xD7\xC5\xD4.pdf\"", "koi8-r",
       "\u041F\u0440\u0438\u0432\u0435\u0442.pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mail::HeaderParameter(c.raw, "name", c.declared).value_or("(none)"), c.name) << c.raw;
}

// Values pieced together from the syntax the readers know, broken anywhere: readable text
// always comes out, and no reader runs past its input.
TEST(MimeHeaderTextTest, RandomValuesGiveUtf8) {
  std::mt19937 random(7);
  const std::string pieces[] = {
      "=?",    "?=", "?q?", "?B?",  "utf-8", "koi8-r", "=C3",     "=A9", "4oI=", "_",   " ",
      "\r\n ", "\"", "\\",  "(",    ")",     "<",      ">",       "@",   ",",    ";",   ":",
      "[",     "]",  ".",   "\xE9", "\xC3",  "Jan",    "10:00:0", "+01", "2024", "\0"s, "x"};
  for (int round = 0; round < 2000; ++round) {
    std::string value;
    for (size_t count = random() % 12; count > 0; --count)
      value += pieces[random() % std::size(pieces)];
    EXPECT_TRUE(IsUtf8(DecodeHeaderText(value))) << testing::PrintToString(value);
    for (const std::string& address : DecodeAddressList(value))
      EXPECT_TRUE(IsUtf8(address)) << testing::PrintToString(value);
    long long seconds;
    int offset;
    ParseRfc822Date(value, &seconds, &offset);
  }
}

TEST(MimeAddressTest, ListsGiveEachMailboxAsShown) {
  using List = std::vector<std::string>;
  const struct {
    std::string raw;
    List addresses;
  } cases[] = {
      {" a@x.org\r\n", {"a@x.org"}},
      {" Ann <ann@x.org>, bob@y.org,\r\n\t\"Doe, John\" <jd@z.org>",
       {"Ann <ann@x.org>", "bob@y.org", "Doe, John <jd@z.org>"}},
      {" =?utf-8?q?J=C3=B6rg?= M <j@x>, \"=?utf-8?b?SsO2cmc=?=\" <k@x>",
       {"J\u00F6rg M <j@x>", "J\u00F6rg <k@x>"}},
      {" John Q. Public <jqp@x>", {"John Q. Public <jqp@x>"}},
      {" =?utf-8?q?Team:_Dr._M=C3=BCller?= <m@x>", {"Team: Dr. M\u00FCller <m@x>"}},
      {" jd@x (John (the) Doe)", {"John (the) Doe <jd@x>"}},
      {" <bare@x>", {"bare@x"}},
      {" Team: a@x, B <b@y>;, c@z", {"a@x", "B <b@y>", "c@z"}},
      {" undisclosed-recipients:;", {}},
      {" john . doe @ x", {"john.doe@x"}},
      {" \"john doe\"@x", {"\"john doe\"@x"}},
      {" <@relay:r@x>", {"r@x"}},
      {" postmaster, , ", {"postmaster"}},
      {" Ann Smith <ann>, <bob>", {"Ann Smith <ann>", "bob"}},
      {" M\xFCller <m@x>", {"M\u00FCller <m@x>"}},
      {" =?UTF-8?B?SmFuZSA=?= =?UTF-8?B?RG9l?= <jd@x>", {"Jane Doe <jd@x>"}},
      {" =?ks_c_5601-1987?B?x9Gx2w==?= user@example.com, Ann Lee a.lee@x",
       {"\uD55C\uAE00 <user@example.com>", "Ann Lee <a.lee@x>"}},
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeAddressList(c.raw), c.addresses) << c.raw;
}

TEST(MimeDateTest, ReadsCurrentAndObsoleteForms) {
  const struct {
    const char* raw;
    long long seconds;
    int offset;
  } cases[] = {
      {" Tue, 1 Jul 2003 10:52:37 +0200\r\n", 1057049557, 120},
      {" 1 Jul 2003 10:52:37 +0200", 1057049557, 120},
      {" Fri, 31 Dec 99 18:59 EST", 946684740, -300},
      {" 4 Mar 05 05:06:07 GMT", 1109912767, 0},
      {" Thu, 29 Feb 2024 04:00:00 -0800 (PST)", 1709208000, -480},
      {" Thu,\r\n 29 Feb 2024 05:00:00 PDT", 1709208000, -420},
      {" Thu Feb 29 13:00:00 2024 +0100", 1709208000, 60},
      {" 1 Jan 1970 00:00:00 UT", 0, 0},
      {" 1 January 1970 01:00 CET", 3600, 0},  // an unknown zone reads as UTC
  };
  for (const auto& c : cases) {
    long long seconds = -1;
    int offset = -1;
    ASSERT_TRUE(ParseRfc822Date(c.raw, &seconds, &offset)) << c.raw;
    EXPECT_EQ(seconds, c.seconds) << c.raw;
    EXPECT_EQ(offset, c.offset) << c.raw;
  }
  for (const char* garbage :
       {"", "hello world", "1 Jan 2024", "30 Feb 2024 10:00 +0000", "1 Foo 2024 10:00 +0000",
        "1 Jan 2024 24:00 +0000", "1 Jan 2024 10:00 +2500", "1 Jan 2024 10:00 +0100 +0200",
        "1 Jan 2024 10:00:00:00 +0000", "1 Jan 2024 10h00 +0000"}) {
    long long seconds;
    int offset;
    EXPECT_FALSE(ParseRfc822Date(garbage, &seconds, &offset)) << garbage;
  }
}

}  // namespace
}  // namespace nnotes
