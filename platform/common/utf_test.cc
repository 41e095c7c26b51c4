#include "platform/common/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(UtfTest, RoundTripsEveryPlane) {
  const std::string text = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  std::u16string wide = utf::Utf8ToUtf16(text);
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf::Utf16ToUtf8(wide), text);
}

}  // namespace
