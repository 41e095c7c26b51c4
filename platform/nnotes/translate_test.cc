/*
 * Checks NotesTranslate in both directions against the same four characters. Output stops at the
 * last whole character the byte capacity holds, a given input length counts bytes, and bad input
 * turns into U+FFFD. An unknown mode or an injected failure gives 0. Each conversion writes into a
 * buffer with eight bytes of 0x7F on either side, so any write past the stated capacity shows up
 * as a changed guard.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/notes_api.h"
#include "platform/testing/fault.h"

namespace {

// Translates native text to UTF-16 into a buffer of `capacity` bytes guarded on both sides.
struct WideResult {
  WORD length;
  std::u16string text;
  bool guardsIntact;
};

WideResult ToWide(const std::string& native, WORD inputLength, WORD capacity) {
  // Eight guard bytes go before and after the capacity, and the output starts at offset 8.
  std::string buffer(capacity + 16, '\x7F');
  char* out = &buffer[8];
  WORD length =
      NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, native.c_str(), inputLength, out, capacity);
  std::u16string text;
  // Reads whole units only while both of their bytes lie inside the capacity, stopping at the NUL
  // unit, so the last byte of an odd capacity is never read as half a unit.
  for (size_t i = 0; i + 1 < capacity; i += 2) {
    char16_t unit;
    std::memcpy(&unit, out + i, 2);
    if (unit == 0)
      break;
    text.push_back(unit);
  }
  bool intact = buffer.compare(0, 8, std::string(8, '\x7F')) == 0 &&
                buffer.compare(8 + capacity, 8, std::string(8, '\x7F')) == 0;
  return {length, text, intact};
}

struct NarrowResult {
  WORD length;
  std::string text;
  bool guardsIntact;
};

NarrowResult ToNative(const std::u16string& wide, WORD inputLength, WORD capacity) {
  std::string buffer(capacity + 16, '\x7F');
  char* out = &buffer[8];
  WORD length =
      NotesTranslate(TRANSLATE_UNICODE_TO_NATIVE, reinterpret_cast<const char*>(wide.c_str()),
                     inputLength, out, capacity);
  // With capacity 0 nothing is written, not even a NUL, so the buffer is not read as a string.
  std::string text = capacity > 0 ? std::string(out) : std::string();
  bool intact = buffer.compare(0, 8, std::string(8, '\x7F')) == 0 &&
                buffer.compare(8 + capacity, 8, std::string(8, '\x7F')) == 0;
  return {length, text, intact};
}

// "aé€😀": 1, 2, 3 and 4 bytes in UTF-8; 1, 1, 1 and 2 units in UTF-16.
const std::string Native = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::u16string Wide = u"a\u00E9\u20AC\U0001F600";

TEST(NotesTranslateTest, NativeToUnicodeCutsOnlyWholeCharactersWithinCapacity) {
  struct Case {
    WORD capacity;
    std::u16string expected;
  };
  // Room is capacity / 2 - 1 units. Capacity 10 gives 4, which holds a, é and € (3 units) but not
  // the 2-unit emoji, so the length is 6 bytes. Capacity 12 gives 5 and takes the whole text, 10
  // bytes. Capacities 0 to 3 leave no room for any character.
  const Case cases[] = {
      {0, u""},
      {1, u""},
      {2, u""},
      {3, u""},  // room for the terminator only
      {4, u"a"},
      {6, u"a\u00E9"},
      {8, u"a\u00E9\u20AC"},
      {10, u"a\u00E9\u20AC"},  // the surrogate pair needs two units: never half of it
      {12, Wide},
      {13, Wide},
      {200, Wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    WideResult r = ToWide(Native, TRANSLATE_WHOLE_TEXT, c.capacity);
    EXPECT_EQ(r.text, c.expected);
    // The length counts the bytes written before the NUL, two for each unit.
    EXPECT_EQ(r.length, c.expected.size() * 2);
    EXPECT_TRUE(r.guardsIntact);
  }
}

TEST(NotesTranslateTest, UnicodeToNativeCutsOnlyWholeCharactersWithinCapacity) {
  struct Case {
    WORD capacity;
    std::string expected;
  };
  // Room is capacity - 1 bytes. Capacity 10 gives 9, one short of the 10 bytes the whole text
  // needs, so the emoji is left out, while capacity 11 fits it.
  const Case cases[] = {
      {1, ""},
      {2, "a"},
      {3, "a"},  // é needs two bytes
      {4, "a\xC3\xA9"},
      {6, "a\xC3\xA9"},
      {7, "a\xC3\xA9\xE2\x82\xAC"},
      {10, "a\xC3\xA9\xE2\x82\xAC"},
      {11, Native},
      {200, Native},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    NarrowResult r = ToNative(Wide, TRANSLATE_WHOLE_TEXT, c.capacity);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.length, c.expected.size());
    EXPECT_TRUE(r.guardsIntact);
  }
  // Capacity 0 returns before writing anything, so both guards stay untouched and the length is 0.
  NarrowResult none = ToNative(Wide, TRANSLATE_WHOLE_TEXT, 0);
  EXPECT_EQ(none.length, 0);
  EXPECT_TRUE(none.guardsIntact);
}

TEST(NotesTranslateTest, InputLengthIsBytesUnlessWholeText) {
  // Native: the first 3 bytes are "a" and "é".
  EXPECT_EQ(ToWide(Native, 3, 100).text, u"a\u00E9");
  // A length that ends inside a character gives one replacement for the partial character.
  EXPECT_EQ(ToWide(Native, 5, 100).text, u"a\u00E9\uFFFD");
  // UTF-16: the length counts bytes, 4 bytes being the first two units.
  EXPECT_EQ(ToNative(Wide, 4, 100).text, "a\xC3\xA9");
  // A length that ends inside a surrogate pair leaves a lone surrogate: replaced.
  EXPECT_EQ(ToNative(Wide, 8, 100).text, "a\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD");
}

TEST(NotesTranslateTest, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    const char* what;
    std::string native;
    std::u16string expected;
  };
  // A byte that can neither start nor continue a sequence gets its own replacement, so the
  // overlong pair and the encoded surrogate give one per byte. A valid start cut short, as E2 82
  // before z, gives a single one.
  const Case cases[] = {
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"truncated three-byte", "\xE2\x82z", u"\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Latin-1 byte", "caf\xE9", u"caf\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToWide(c.native, TRANSLATE_WHOLE_TEXT, 100).text, c.expected);
  }
  // 0xD800 is followed by a non-surrogate and 0xDC00 has no high surrogate before it, so each is
  // unpaired and becomes EF BF BD, U+FFFD in UTF-8.
  std::u16string loneSurrogates = {u'x', 0xD800, u'y', 0xDC00};
  EXPECT_EQ(ToNative(loneSurrogates, TRANSLATE_WHOLE_TEXT, 100).text, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

TEST(NotesTranslateTest, UnknownModeAndInjectedFailureGiveZero) {
  char out[16] = "unchanged";
  // Mode 99 matches no case, so the first output byte is set to NUL and 0 is returned.
  EXPECT_EQ(NotesTranslate(99, "abc", TRANSLATE_WHOLE_TEXT, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "");
  fault::FailCall("NotesTranslate", 1, 0);
  std::strcpy(out, "unchanged");
  // The injected failure returns before the output is touched, so the earlier text is still there.
  EXPECT_EQ(NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, "abc", 3, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "unchanged");
  // Resets the fault seam before the test ends.
  fault::Reset();
}

}  // namespace
