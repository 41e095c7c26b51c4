// Rich text items and rich text from typed text: what is encoded decodes back the same, damaged
// values are refused, and typed markers and links become the runs a user means.
#include "platform/nnotes/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nnotes::RichParagraph;
using nnotes::RichRun;
using nnotes::RichText;

// Runs as "b{text}" (style letters b, i, u, m), links as "link{url}" or "link(url){text}",
// plain runs as their text; paragraphs joined by " ¶ ", an attachment as "[file:name]".
std::string Describe(const RichText& text) {
  std::string out;
  for (size_t p = 0; p < text.paragraphs.size(); ++p) {
    const RichParagraph& paragraph = text.paragraphs[p];
    out += p == 0 ? "" : " ¶ ";
    if (!paragraph.attachmentName.empty())
      out += "[file:" + paragraph.attachmentName + "]";
    for (const RichRun& run : paragraph.runs) {
      std::string styles;
      for (auto [bit, letter] : {std::pair{1u, 'b'}, {2u, 'i'}, {4u, 'u'}, {8u, 'm'}}) {
        if (run.style & bit)
          styles.push_back(letter);
      }
      if (!run.linkUrl.empty())
        styles += run.text == run.linkUrl ? "link" : "link(" + run.linkUrl + ")";
      out += styles.empty() ? run.text : styles + "{" + run.text + "}";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Item encoding.

RichText SampleRichText() {
  RichText text;
  text.paragraphs.resize(4);
  text.paragraphs[0].runs = {{"Hello ", 0, ""},
                             {"all", nnotes::StyleBold | nnotes::StyleItalic, ""},
                             {"site", nnotes::StyleUnderline, "https://example.org/"},
                             {std::string("nul\0byte", 8), nnotes::StyleMonospace, ""}};
  text.paragraphs[1].attachmentName = "Übersicht.pdf";
  // Past 127 bytes and 127 runs, lengths and counts take more than one byte.
  text.paragraphs[2].runs.assign(130, RichRun{"x", 0, ""});
  text.paragraphs[2].runs[0].text.assign(200, 'y');
  return text;  // paragraphs[3] stays empty
}

TEST(RichTextEncodingTest, DecodesWhatItEncoded) {
  for (const RichText& original : {RichText(), SampleRichText()}) {
    RichText decoded;
    decoded.paragraphs.resize(2);  // replaced, not added to
    ASSERT_TRUE(nnotes::DecodeRichText(nnotes::EncodeRichText(original), &decoded));
    EXPECT_EQ(Describe(decoded), Describe(original));
    EXPECT_EQ(decoded.paragraphs.size(), original.paragraphs.size());
  }
}

TEST(RichTextEncodingTest, RefusesMalformedValuesAndLeavesTheTextAlone) {
  std::string valid = nnotes::EncodeRichText(SampleRichText());
  std::vector<std::string> malformed = {
      "",
      std::string("\x02\x00", 2),   // unknown version
      std::string("\x01\x00x", 3),  // bytes after the last paragraph
      std::string("\x01\x01\x05"
                  "ab",
                  5),                                  // a name running past the end
      std::string("\x01\xFF\xFF\xFF\xFF\x0F", 6),      // 2^32 - 1 paragraphs in 0 bytes
      std::string("\x01\x01\x00\xFF\xFF\xFF\x7F", 7),  // a huge run count
      std::string("\x01\x01\x00\x01\x10\x00\x00", 7),  // a style bit nobody knows
      std::string("\x01\x80\x00", 3),                  // a count not in its shortest form
      std::string("\x01\x01\x00\x01\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 15),  // > 2^64
  };
  for (size_t length = 0; length < valid.size(); ++length)
    malformed.push_back(valid.substr(0, length));

  for (const std::string& value : malformed) {
    RichText text = SampleRichText();
    EXPECT_FALSE(nnotes::DecodeRichText(value, &text)) << testing::PrintToString(value);
    EXPECT_EQ(Describe(text), Describe(SampleRichText()));
  }
}

// ---------------------------------------------------------------------------------------------
// Rich text from typed text.

TEST(RichTextFromPlainTextTest, ReadsParagraphsMarkersAndLinks) {
  struct Case {
    const char* typed;
    const char* rich;
  } cases[] = {
      {"", ""},
      {"\n \n\t\n", ""},
      {"one\ntwo\n\n\n  \nthree\r\n\r\nfour\r\rfive", "one\ntwo ¶ three ¶ four ¶ five"},
      {"*bold* _italic_ `code`", "b{bold} i{italic} m{code}"},
      {"*bold _both_ again*", "b{bold }bi{both}b{ again}"},
      {"`keeps *stars* and https://x.org`", "m{keeps *stars* and https://x.org}"},
      {"*across\nlines*", "b{across\nlines}"},
      // Unmatched, inside words or around blanks: markers stay as typed.
      {"*open _only", "*open _only"},
      {"snake_case_name 2*3*4 a * b * c", "snake_case_name 2*3*4 a * b * c"},
      {"caf\xC3\xA9_au_lait _\xC3\xA9t\xC3\xA9_", "caf\xC3\xA9_au_lait i{\xC3\xA9t\xC3\xA9}"},
      {"*a\n\nb*", "*a ¶ b*"},  // markers never span paragraphs
      // URLs: underscores inside are no markers; closing punctuation is no part of them.
      {"see https://x.org/a_b_c.", "see link{https://x.org/a_b_c}."},
      {"(HTTP://x.org/wiki/A_(b)), http://y.org?q=1!",
       "(link{HTTP://x.org/wiki/A_(b)}), link{http://y.org?q=1}!"},
      {"*read https://x.org/p*", "b{read }blink{https://x.org/p}"},
      {"<https://x.org/a>", "<link{https://x.org/a}>"},
      {"xhttps://x.org https:// http:", "xhttps://x.org https:// http:"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(nnotes::RichTextFromPlainText(c.typed)), c.rich) << c.typed;
}

TEST(RichTextFromPlainTextTest, ManyOpenersStayFast) {
  // Each opener looks its closer up instead of scanning the rest of the text.
  std::string typed;
  for (int i = 0; i < 50000; ++i)
    typed += " *a _b";
  RichText rich = nnotes::RichTextFromPlainText(typed);
  ASSERT_EQ(rich.paragraphs.size(), 1u);
  EXPECT_TRUE(Describe(rich) == typed);  // all literal: no marker has a closer
}

}  // namespace
