// Tests of the MIME tree: exact round trips through parse, storage and composition for sound
// and broken messages, the shapes the parser gives them, and the refusal of damaged stored
// values. The readings of header text, address lists and dates are in mime_fields_test.cc.
#include "platform/nnotes/mime_tree.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/common/header_text.h"
#include "platform/nnotes/mime_test_util.h"

namespace nnotes {
namespace {

using namespace std::string_literals;
using test_util::IsUtf8;

// The tree as text: "L" for a leaf, "M(...)" for a multipart with its parts.
std::string ShapeAt(const std::deque<MimeSegment>& segments, size_t* index) {
  const MimeSegment& segment = segments[(*index)++];
  if (!segment.multipart)
    return "L";
  std::string out = "M(";
  while (*index < segments.size() && segments[*index].depth > segment.depth) {
    out += out.size() > 2 ? "," : "";
    out += ShapeAt(segments, index);
  }
  return out + ")";
}

std::string Shape(const MimeMessage& message) {
  std::string out;
  size_t index = 0;
  while (index < message.segments.size())
    out += ShapeAt(message.segments, &index);
  return out;
}

// The message as a note stores it: each field and segment through its item encoding.
MimeMessage ThroughStorage(const MimeMessage& message) {
  MimeMessage stored;
  stored.headerEnd = message.headerEnd;
  for (const HeaderField& field : message.fields) {
    HeaderField decoded;
    EXPECT_TRUE(DecodeHeaderField(EncodeHeaderField(field), &decoded)) << field.name;
    stored.fields.push_back(decoded);
  }
  for (const MimeSegment& segment : message.segments) {
    MimeSegment decoded;
    EXPECT_TRUE(DecodeMimeSegment(EncodeMimeSegment(segment), &decoded));
    stored.segments.push_back(decoded);
  }
  return stored;
}

struct MessageCase {
  const char* name;
  std::string text;  // LF line endings unless the case is about line endings
  std::string shape;
  size_t fields;
  std::string headerEnd;
};

const std::vector<MessageCase>& MessageCases() {
  static const std::vector<MessageCase> cases = {
      {"plain", "From: a@x\nSubject: hi\n\nHello\n", "L", 2, "\r\n"},
      {"alternative",
       "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"alt\"\n\n"
       "preamble\n--alt\nContent-Type: text/plain\n\nHi\n--alt\nContent-Type: text/html\n\n"
       "<p>Hi</p>\n--alt--\nepilogue\n",
       "M(L,L)", 2, "\r\n"},
      {"nested mixed, related, alternative",
       "Content-Type: multipart/mixed; boundary=mix\n\n"
       "--mix\nContent-Type: multipart/related; boundary=\"rel\"\n\n"
       "--rel\nContent-Type: multipart/alternative; boundary=alt\n\n"
       "--alt\n\nplain\n--alt\nContent-Type: text/html\n\n<img src=cid:1>\n--alt--\n"
       "--rel\nContent-Type: image/png\nContent-ID: <1>\n\nPNG\n--rel--\n"
       "--mix\nContent-Type: application/pdf\n\n%PDF\n--mix--\n",
       "M(M(M(L,L),L),L)", 1, "\r\n"},
      {"boundary not in body",
       "Content-Type: multipart/mixed; boundary=abc\n\n--xyz\n\nx\n--xyz--\n", "L", 1, "\r\n"},
      {"no boundary parameter", "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n", "L", 1,
       "\r\n"},
      {"only a close delimiter", "Content-Type: multipart/mixed; boundary=b\n\nx\n--b--\n", "L", 1,
       "\r\n"},
      {"no close delimiter",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b\n\ntwo\n", "M(L,L)", 1,
       "\r\n"},
      {"padding, empty part, comment, case",
       "Content-Type: MULTIPART/Mixed (note); BOUNDARY = \"b\"\n\n--b \t\n--b\n\nx\n--b--  \n",
       "M(L,L)", 1, "\r\n"},
      {"a longer boundary is not a delimiter",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--bx\n--b-\n--b--\n", "M(L)", 1,
       "\r\n"},
      {"message/rfc822 stays whole",
       "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: message/rfc822\n\n"
       "Content-Type: multipart/mixed; boundary=in\n\n--in\n\nx\n--in--\n--out\n\ny\n--out--\n",
       "M(L,L)", 1, "\r\n"},
      {"folded and obsolete fields",
       "Subject : hi\n there\nContent-Type: multipart/mixed;\n\tboundary=b\n\n--b\nx\n--b--\n",
       "M(L)", 2, "\r\n"},
      {"headers only", "Subject: x\nX-Y: z", "L", 2, ""},
      {"body only", "Just text\nwith: a colon\n", "L", 0, ""},
      {"empty", "", "L", 0, ""},
      {"blank line first", "\nSubject: not a field\n", "L", 0, "\r\n"},
      {"a line that is no field stays in the header", "Subject: a\nnot a field\n\nbody\n", "L", 1,
       "\r\n"},
      {"stray lines before the type and in a part's header",
       "Subject: a\n>From x\nContent-Type: multipart/mixed; boundary=b\nX Bad: y\n wrapped\n\n"
       "--b\nContent-Type: multipart/alternative; boundary=c\nodd\n\n--c\n\nx\n--c--\n--b--\n",
       "M(M(L))", 2, "\r\n"},
      {"a line of blanks after a stray line ends the header", "Subject: a\nodd\n  \nbody\n", "L", 1,
       "  \r\n"},
      {"continuation before any field", " folded\nSubject: x\n\n", "L", 0, ""},
      {"a part sent as binary",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\n"
       "Content-Transfer-Encoding: binary\n\n\x78\x9F\n\0\r\n\r\x1A\n--b--\n"s,
       "M(L,L)", 1, "\r\n"},
      {"8-bit and NUL bytes", "Subject: caf\xE9\n\nbody \0 \xFF\n"s, "L", 1, "\r\n"},
      {"CR alone and CRLF kept", "Subject: a\rb\r\n\r\nx\ry\n", "L", 1, "\r\n"},
      {"a line of blanks ends the header", "Subject: ws\nFrom: a@x\n \t\nBody\n", "L", 2,
       " \t\r\n"},
      {"a line of blanks within a folded field", "Subject: a\n  \n more\nFrom: b\n\nx\n", "L", 2,
       "\r\n"},
      {"a line of blanks ends a part's header",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n  \nx\n--b--\n",
       "M(L)", 1, "\r\n"},
  };
  return cases;
}

TEST(MimeTreeTest, ParseGivesTheShapeAndComposesTheExactText) {
  for (const MessageCase& c : MessageCases()) {
    SCOPED_TRACE(c.name);
    std::string text = NormalizeLineEndings(c.text);
    MimeMessage message = ParseMessage(text);
    EXPECT_EQ(Shape(message), c.shape);
    EXPECT_EQ(message.fields.size(), c.fields);
    EXPECT_EQ(message.headerEnd, c.headerEnd);
    EXPECT_EQ(ComposeMessage(message), text);
    EXPECT_EQ(ComposeMessage(ThroughStorage(message)), text);
  }
}

TEST(MimeTreeTest, MultipartPiecesFollowTheDelimiterLines) {
  MimeMessage message = ParseMessage(NormalizeLineEndings(MessageCases()[1].text));
  ASSERT_EQ(message.segments.size(), 3u);
  const MimeSegment& root = message.segments[0];
  EXPECT_EQ(message.fields[1].name, "Content-Type");
  EXPECT_EQ(message.fields[1].rawValue, " multipart/alternative; boundary=\"alt\"\r\n");
  EXPECT_EQ(root.header, "");
  EXPECT_EQ(root.body, "preamble");
  EXPECT_EQ(root.delimiters, (std::vector<std::string>{"\r\n--alt\r\n", "\r\n--alt\r\n"}));
  EXPECT_EQ(root.closing, "\r\n--alt--\r\nepilogue\r\n");
  EXPECT_EQ(message.segments[1].depth, 1);
  EXPECT_EQ(message.segments[1].header, "Content-Type: text/plain\r\n\r\n");
  EXPECT_EQ(message.segments[1].body, "Hi");  // its CRLF belongs to the next delimiter
  EXPECT_EQ(message.segments[2].body, "<p>Hi</p>");

  // A delimiter opening the body has no CRLF before it; padding stays with its line; an empty
  // part between two delimiter lines is an empty segment.
  MimeMessage padded = ParseMessage(NormalizeLineEndings(MessageCases()[7].text));
  ASSERT_EQ(padded.segments.size(), 3u);
  EXPECT_EQ(padded.segments[0].body, "");
  EXPECT_EQ(padded.segments[0].delimiters, (std::vector<std::string>{"--b \t\r\n", "--b\r\n"}));
  EXPECT_EQ(padded.segments[1].header, "");
  EXPECT_EQ(padded.segments[1].body, "");
  EXPECT_EQ(padded.segments[2].header, "\r\n");
  EXPECT_EQ(padded.segments[2].body, "x");
  EXPECT_EQ(padded.segments[0].closing, "\r\n--b--  \r\n");
}

// What follows a header that ends in a line of blanks is the body, not more of the header; a
// byte-order mark before the first field is dropped, and the rest composes back exactly.
TEST(MimeTreeTest, HeadersEndAtALineOfBlanksAndAByteOrderMarkIsDropped) {
  MimeMessage top = ParseMessage(NormalizeLineEndings("Subject: ws\nFrom: a@x\n \t\nBody\n"));
  ASSERT_EQ(top.fields.size(), 2u);
  EXPECT_EQ(top.fields[1].rawValue, " a@x\r\n");
  EXPECT_EQ(top.segments[0].body, "Body\r\n");

  MimeMessage part = ParseMessage(NormalizeLineEndings(MessageCases().back().text));
  ASSERT_EQ(part.segments.size(), 2u);
  EXPECT_EQ(part.segments[1].header, "Content-Type: text/plain\r\n  \r\n");
  EXPECT_EQ(part.segments[1].body, "x");

  std::string text = "Subject: bom\r\n\r\nbody \0 \xFF\r\n"s;
  MimeMessage marked = ParseMessage("\xEF\xBB\xBF" + text);
  ASSERT_EQ(marked.fields.size(), 1u);
  EXPECT_EQ(marked.fields[0].name, "Subject");
  EXPECT_EQ(ComposeMessage(marked), text);
  EXPECT_EQ(ComposeMessage(ThroughStorage(marked)), text);
}

// Only lone LFs become CRLF, and none in a body sent as binary: its bytes are no lines (a
// TNEF file sent raw grew by a CR for each LF in it and could no longer be read).
TEST(MimeTreeTest, NormalizeLineEndingsMakesOnlyLoneLineFeedsCrlfAndKeepsBinaryBodies) {
  // Bare LF, bare CR, CRLF, NUL and Ctrl-Z, after a TNEF signature.
  const std::string blob = "\x78\x9F\x3E\x22\n\x01A\nB\rC\r\nD\0E\x1A\n\n\r\r\nG\rH"s;
  const std::string mixed = "Content-Type: multipart/mixed; boundary=b\n\n--b\n";
  const std::string mixedCrlf = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n";
  const struct {
    const char* name;
    std::string text, normal;
  } cases[] = {
      {"lone LF only", "a\nb\r\nc\rd\n\n", "a\r\nb\r\nc\rd\r\n\r\n"},
      {"one LF", "\n", "\r\n"},
      {"empty", "", ""},
      {"a whole body sent as binary", "Subject: s\nContent-Transfer-Encoding: binary\n\n" + blob,
       "Subject: s\r\nContent-Transfer-Encoding: binary\r\n\r\n" + blob},
      {"one part of several sent as binary, named in any case and with a comment",
       mixed +
           "Content-Type: text/plain\n\nx\ny\n--b\nContent-Type: application/ms-tnef\n"
           "Content-Transfer-Encoding: Binary (raw)\n\n" +
           blob + "\n--b\n\nz\n--b--\n",
       mixedCrlf +
           "Content-Type: text/plain\r\n\r\nx\r\ny\r\n--b\r\n"
           "Content-Type: application/ms-tnef\r\n"
           "Content-Transfer-Encoding: Binary (raw)\r\n\r\n" +
           blob + "\r\n--b\r\n\r\nz\r\n--b--\r\n"},
      {"a binary part that opens with an LF and whose CRLF ends it",
       mixed + "Content-Transfer-Encoding: binary\n\n\nX\r\n--b--\n",
       mixedCrlf + "Content-Transfer-Encoding: binary\r\n\r\n\nX\r\n--b--\r\n"},
      {"a binary part without a close delimiter",
       mixed + "Content-Transfer-Encoding: binary\n\n" + blob,
       mixedCrlf + "Content-Transfer-Encoding: binary\r\n\r\n" + blob},
      {"a multipart said to be binary is still split into lines",
       "Content-Type: multipart/mixed; boundary=b\nContent-Transfer-Encoding: binary\n\n"
       "--b\n\nx\ny\n--b--\n",
       "Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: binary\r\n\r\n"
       "--b\r\n\r\nx\r\ny\r\n--b--\r\n"},
      {"other encodings and the word in a text are lines",
       mixed + "Content-Transfer-Encoding: base64\n\nQQ==\nQg==\n--b\n"
               "Content-Transfer-Encoding: 8bit\n\nbinary\nx\n--b--\n",
       mixedCrlf + "Content-Transfer-Encoding: base64\r\n\r\nQQ==\r\nQg==\r\n--b\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n\r\nbinary\r\nx\r\n--b--\r\n"},
      {"a byte-order mark before a binary message",
       "\xEF\xBB\xBFSubject: s\nContent-Transfer-Encoding: binary\n\n" + blob,
       "\xEF\xBB\xBFSubject: s\r\nContent-Transfer-Encoding: binary\r\n\r\n" + blob},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string normal = NormalizeLineEndings(c.text);
    EXPECT_EQ(normal, c.normal);
    // The text keeps the shape it had, and composes back exactly (but for the mark).
    MimeMessage message = ParseMessage(normal);
    EXPECT_EQ(Shape(message), Shape(ParseMessage(mail::CrlfLineEnds(c.text))));
    EXPECT_EQ(ComposeMessage(message), normal.substr(normal.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0));
  }
}

// A line after a field that is neither a field nor a continuation is read past, as GMime and
// mail clients read it, and is part of no value: the fields after it are the message's, and
// the one before it reads as GMime reads it. Stored, it comes back with its field.
TEST(MimeTreeTest, StrayHeaderLinesArePartOfNoValue) {
  std::string text =
      "Subject: hello\r\nwrapped line\r\n and more\r\nTo: b@y\r\n>From x\r\n"
      "Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nX Bad: y\r\n\r\nbody\r\n";
  MimeMessage message = ParseMessage(text);
  ASSERT_EQ(message.fields.size(), 3u);
  EXPECT_EQ(message.fields[0].rawValue, " hello\r\n");
  EXPECT_EQ(message.fields[0].stray, "wrapped line\r\n and more\r\n");
  EXPECT_EQ(DecodeHeaderText(message.fields[0].rawValue), "hello");
  EXPECT_EQ(message.fields[1].stray, ">From x\r\n");
  EXPECT_EQ(message.fields[2].name, "Date");
  EXPECT_EQ(message.fields[2].stray, "X Bad: y\r\n");
  EXPECT_EQ(message.segments[0].body, "body\r\n");

  MimeMessage stored = ThroughStorage(message);
  for (size_t i = 0; i < message.fields.size(); ++i) {
    EXPECT_EQ(stored.fields[i].rawValue, message.fields[i].rawValue) << i;
    EXPECT_EQ(stored.fields[i].stray, message.fields[i].stray) << i;
  }
  EXPECT_EQ(ComposeMessage(stored), text);
}

TEST(MimeTreeTest, NestingStopsAtSixtyFourLevels) {
  std::string text = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
  std::string tail;
  for (int level = 1; level <= 70; ++level) {
    std::string boundary = "b" + std::to_string(level);
    text += "--b" + std::to_string(level - 1) +
            "\r\nContent-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n";
    tail = "\r\n--b" + std::to_string(level - 1) + "--\r\n" + tail;
  }
  text += "--b70\r\n\r\ninnermost" + tail;
  MimeMessage message = ParseMessage(text);
  ASSERT_EQ(message.segments.size(), 65u);
  EXPECT_EQ(message.segments.back().depth, 64);
  EXPECT_FALSE(message.segments.back().multipart);
  EXPECT_TRUE(message.segments[63].multipart);
  EXPECT_EQ(ComposeMessage(message), text);
}

// Ten megabytes in thousands of parts, and a large part full of lines that look almost like
// delimiters: a parser that rescans would not finish in the test's time.
TEST(MimeTreeTest, LargeBodiesParseInOnePass) {
  std::string text = "Content-Type: multipart/mixed; boundary=big\r\n\r\n";
  std::string part(480, 'x');
  for (int i = 0; i < 10000; ++i)
    text += "--big\r\nContent-Type: text/plain\r\n\r\n" + part + "\r\n";
  text += "--big\r\n\r\n";
  for (int i = 0; i < 500000; ++i)
    text += "--bi\r\n--bigx\r\n";
  text += "\r\n--big--\r\n";
  MimeMessage message = ParseMessage(text);
  EXPECT_EQ(message.segments.size(), 10002u);
  EXPECT_EQ(ComposeMessage(message), text);
}

// A text given to be moved lends its block to the largest body, and that body's stored value
// is built in the same block: the segments, the composed text and the stored values are those
// of a text that was copied.
TEST(MimeTreeTest, ATextTakenWholeGivesWhatACopiedOneGives) {
  std::string large(70000, 'a'), larger(90000, 'b');
  const std::string texts[] = {
      "Subject: one\r\n\r\n" + large,
      "\xEF\xBB\xBFSubject: two\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\npre\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n" +
          large + "\r\n--b\r\n\r\n" + larger + "\r\n--b\r\n\r\nsmall\r\n--b--\r\nepilogue\r\n",
      larger,  // no header at all: the stored value needs more room than the text had
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    MimeMessage copied = ParseMessage(text);
    MimeMessage taken = ParseMessage(std::string(text));
    EXPECT_EQ(Shape(taken), Shape(copied));
    EXPECT_EQ(ComposeMessage(taken), ComposeMessage(copied));
    ASSERT_EQ(taken.segments.size(), copied.segments.size());
    for (size_t i = 0; i < taken.segments.size(); ++i) {
      EXPECT_EQ(taken.segments[i].body, copied.segments[i].body);
      EXPECT_EQ(EncodeMimeSegment(std::move(taken.segments[i])),
                EncodeMimeSegment(copied.segments[i]));
    }
  }
}

// Segments that do not form a tree (as damaged storage could give) still compose every byte.
TEST(MimeTreeTest, ComposeWritesEverySegmentWhateverTheirDepths) {
  MimeMessage message;
  MimeSegment root;
  root.multipart = true;
  root.body = "P";
  root.delimiters = {"<1>", "<2>", "<3>"};
  root.closing = "<end>";
  MimeSegment deep;
  deep.depth = 5;
  deep.body = "a";
  MimeSegment child;
  child.depth = 1;
  child.body = "b";
  child.closing = "c";
  message.segments = {root, deep, child, deep};
  EXPECT_EQ(ComposeMessage(message), "P<1>a<2>bac<3><end>");
}

TEST(MimeStorageTest, SegmentsAndFieldsRoundTrip) {
  MimeSegment segment;
  segment.depth = 3;
  segment.multipart = true;
  segment.header = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  segment.body = std::string("pre\0amble\xFF", 10);
  segment.delimiters = {"--b\r\n", "", std::string(300, 'd')};
  segment.closing = "\r\n--b--\r\n";
  MimeSegment decoded;
  ASSERT_TRUE(DecodeMimeSegment(EncodeMimeSegment(segment), &decoded));
  EXPECT_EQ(decoded.depth, 3);
  EXPECT_TRUE(decoded.multipart);
  EXPECT_EQ(decoded.header, segment.header);
  EXPECT_EQ(decoded.body, segment.body);
  EXPECT_EQ(decoded.delimiters, segment.delimiters);
  EXPECT_EQ(decoded.closing, segment.closing);

  HeaderField field{"Subject ", " a: b\r\n c\r\n", ""};
  EXPECT_EQ(EncodeHeaderField(field), "Subject : a: b\r\n c\r\n");
  HeaderField decodedField;
  ASSERT_TRUE(DecodeHeaderField(EncodeHeaderField(field), &decodedField));
  EXPECT_EQ(decodedField.name, field.name);
  EXPECT_EQ(decodedField.rawValue, field.rawValue);
}

TEST(MimeStorageTest, DamagedValuesAreRefused) {
  MimeSegment segment;
  segment.depth = 1;
  segment.header = "H";
  segment.body = "B";
  segment.delimiters = {"D"};
  segment.closing = "C";
  const std::string good = EncodeMimeSegment(segment);
  ASSERT_EQ(good,
            "\x00\x01\x01H\x01"
            "B\x01\x01"
            "D\x01"
            "C"s);
  MimeSegment out;
  for (size_t size = 0; size < good.size(); ++size)
    EXPECT_FALSE(DecodeMimeSegment(good.substr(0, size), &out)) << "cut at " << size;
  const std::string refused[] = {
      good + "x",                                               // bytes after the closing
      "\x02" + good.substr(1),                                  // an unknown flag
      "\x00\x41\x00\x00\x00\x00"s,                              // depth 65
      "\x00\x80\x00\x00\x00\x00\x00"s,                          // a varint with a redundant byte
      "\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"s,  // a huge delimiter count
      "\x00\x00\x00\x00\x05\x00\x00"s,                          // more delimiters than bytes
      "\x00\x00\xFF\xFF\xFF\xFF\x0F"s + "H",                    // a length past the end
      "\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x02"s,      // a length beyond 64 bits
  };
  for (const std::string& value : refused)
    EXPECT_FALSE(DecodeMimeSegment(value, &out)) << testing::PrintToString(value);
  EXPECT_EQ(out.body, "");  // a refused value leaves the output alone

  HeaderField field;
  for (const char* value : {"", "No colon", ": empty name", " Lead: x", "Two words: x"})
    EXPECT_FALSE(DecodeHeaderField(value, &field)) << value;
}

// Random damage to the table's messages: every parse must compose back exactly, and every stored
// value, damaged in turn, must decode to exactly itself or be refused.
TEST(MimeTreeTest, DamagedMessagesStillRoundTrip) {
  std::mt19937 random(20240229);
  const std::string snippets[] = {"\r\n",
                                  "\n",
                                  "--b",
                                  "--alt\r\n",
                                  "--alt--",
                                  "\r\n\r\n",
                                  "--mix\r\n",
                                  "\0"s,
                                  "\xFF",
                                  ":",
                                  " ",
                                  "\"",
                                  "=?utf-8?q?=C3?=",
                                  "Content-Type: multipart/mixed; boundary=b\r\n"};
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % (n == 0 ? 1 : n)); };
  for (int round = 0; round < 3000; ++round) {
    const MessageCase& c = MessageCases()[pick(MessageCases().size())];
    std::string text = NormalizeLineEndings(c.text);
    for (size_t edits = 1 + pick(4); edits > 0; --edits) {
      size_t at = pick(text.size() + 1);
      switch (pick(4)) {
        case 0:
          text.insert(at, snippets[pick(std::size(snippets))]);
          break;
        case 1:
          text.erase(at, pick(16));
          break;
        case 2:
          text.insert(at, text.substr(pick(text.size() + 1), pick(64)));
          break;
        default:
          if (at < text.size())
            text[at] = static_cast<char>(random());
      }
    }
    std::string normal = NormalizeLineEndings(text);
    MimeMessage message = ParseMessage(normal);
    ASSERT_EQ(ComposeMessage(message), normal) << testing::PrintToString(text);

    for (const MimeSegment& segment : message.segments) {
      std::string value = EncodeMimeSegment(segment);
      value[pick(value.size())] = static_cast<char>(random());
      value.erase(pick(value.size() + 1), pick(3));
      MimeSegment decoded;
      if (DecodeMimeSegment(value, &decoded)) {
        EXPECT_EQ(EncodeMimeSegment(decoded), value);
      }
    }
    for (const HeaderField& field : message.fields) {
      EXPECT_TRUE(IsUtf8(DecodeHeaderText(field.rawValue)));
      for (const std::string& address : DecodeAddressList(field.rawValue))
        EXPECT_TRUE(IsUtf8(address)) << address;
      long long seconds;
      int offset;
      ParseRfc822Date(field.rawValue, &seconds, &offset);
    }
  }
}

}  // namespace
}  // namespace nnotes
