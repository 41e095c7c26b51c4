// Visible: which characters are escaped, in which layout.
#include "client/visible_text.h"

#include <gtest/gtest.h>

namespace {

using client::Layout;
using client::Visible;

TEST(VisibleTextTest, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    std::string text;
    std::string oneLine;
    std::string lineBreaks;
  };
  const Case cases[] = {
      {"Budget Q4", "Budget Q4", "Budget Q4"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {"\x1b]0;owned\x07title", "\\x1b]0;owned\\x07title", "\\x1b]0;owned\\x07title"},
      {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"a\tb\nc\r\nd\re", "a\\x09b\\x0ac\\x0d\\x0ad\\x0de", "a\tb\nc\r\nd\\x0de"},
      // C1 controls: CSI and NEL as UTF-8, and a lone 8-bit CSI that is no UTF-8.
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m", "\\xc2\\x9b31m"},
      {"x\xc2\x85y", "x\\xc2\\x85y", "x\\xc2\\x85y"},
      {"\x9b"
       "2J",
       "\\x9b2J", "\\x9b2J"},
      // Text beyond ASCII stays, and so do bytes of another character set above 0x9F.
      {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac \xf0\x9f\x98\x80"},
      {"caf\xe9", "caf\xe9", "caf\xe9"},
      {"\xc2", "\xc2", "\xc2"},
      {"C:\\x1b", "C:\\x1b", "C:\\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oneLine);
    EXPECT_EQ(Visible(c.text), c.oneLine);
    EXPECT_EQ(Visible(c.text, Layout::kLineBreaks), c.lineBreaks);
  }
}

}  // namespace
