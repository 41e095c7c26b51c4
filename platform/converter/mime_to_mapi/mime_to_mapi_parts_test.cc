// MimeToMapi on the parts of a message: attachments with their names and inline images,
// attached messages, and MIME that is broken, deeply nested or misread by GMime.
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/common/gobject_ptr.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/testing/fault.h"

namespace {

using namespace m2mtest;
using namespace mapi32;

// Five parts in document order, each checked by the test below: an HTML body that refers to the
// PNG by cid:logo@x, the PNG itself, a PDF named with RFC 2231, a text part named by an encoded
// word in Content-Type's name, an empty named file, and an unnamed binary part. The text part
// carries Content-Disposition: attachment, so it is a file and not a second body.
// FailuresOfTheMessageAreReturned reuses this message because it both sets properties and creates
// attachments.
const char* const RelatedMail =
    "From: a@example.org\nSubject: logo\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=mix\n\n"
    "--mix\nContent-Type: multipart/related; boundary=rel\n\n"
    "--rel\nContent-Type: text/html; charset=utf-8\n\n<p>Logo: <img src=\"cid:logo@x\"></p>\n"
    "--rel\nContent-Type: image/png\nContent-ID: <logo@x>\nContent-Transfer-Encoding: base64\n\n"
    "iVBORw0KGgo=\n"
    "--rel--\n"
    "--mix\nContent-Type: application/pdf\n"
    "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9.pdf\n"
    "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQ=\n"
    "--mix\nContent-Type: text/plain; name=\"=?UTF-8?Q?Notiz_=C3=BC.txt?=\"\n"
    "Content-Disposition: attachment\n\nnote text\n"
    "--mix\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
    "filename=\"empty.dat\"\n\n"
    "--mix\nContent-Type: application/octet-stream\n\n\x01\x02\n"
    "--mix--\n";

TEST_F(MimeToMapiTest, AttachmentsKeepNamesTypesAndInlineImagesHide) {
  Converted m = Convert(RelatedMail);
  EXPECT_EQ(Str(m.props, PR_BODY), "Logo:");
  // The HTML part becomes the body, so five of the six leaf parts remain as attachments.
  ASSERT_EQ(m.attachments.size(), 5u);
  // Rows follow document order. The PNG has no name of its own and image/png is not a typed part,
  // so FileNameOf builds "image" + ExtensionFor("image/png") = "image.png". The last part gives
  // "attachment" + ".bin", because application/octet-stream is not in ExtensionFor's table and
  // does not start with "text/".
  const struct {
    const char* name;
    const char* extension;
    const char* mimeType;
    std::string data;
    // Only the PNG is hidden. In the HTML, "cid:logo@x" is followed by a double quote, one of the
    // characters ReferencedFromHtml accepts after the ID.
    bool hidden;
  } expected[] = {
      {"image.png", ".png", "image/png", "\x89PNG\r\n\x1a\n", true},
      {"R\xC3\xA9sum\xC3\xA9.pdf", ".pdf", "application/pdf", "%PDF-1.4", false},
      {"Notiz \xC3\xBC.txt", ".txt", "text/plain", "note text", false},
      {"empty.dat", ".dat", "application/octet-stream", "", false},
      {"attachment.bin", ".bin", "application/octet-stream", "\x01\x02", false},
  };
  // Every row checks the same fields. The `<< i` on each expectation names the failing row.
  for (size_t i = 0; i < m.attachments.size(); ++i) {
    const Props& a = m.attachments[i].props;
    EXPECT_EQ(Num(a, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_BY_VALUE)) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_LONG_FILENAME), expected[i].name) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_FILENAME), expected[i].name) << i;
    // ExtensionOf takes everything from the last dot, so "empty.dat" gives ".dat" and
    // "attachment.bin" gives ".bin". A name with no dot, or with its only dot first, gets no
    // PR_ATTACH_EXTENSION.
    EXPECT_EQ(Str(a, PR_ATTACH_EXTENSION), expected[i].extension) << i;
    // The PNG and the unnamed part count as typed because they have no file name, so their tag
    // carries parameters. Neither has any, so the tag is still the bare type.
    EXPECT_EQ(Str(a, PR_ATTACH_MIME_TAG), expected[i].mimeType) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_DATA_BIN), expected[i].data) << i;
    EXPECT_EQ(Num(a, PR_ATTACHMENT_HIDDEN), expected[i].hidden ? 1 : 0) << i;
    // -1 is NoRenderingPosition, which WriteFileAttachment sets on every file attachment, hidden
    // or not.
    EXPECT_EQ(Num(a, PR_RENDERING_POSITION), -1) << i;
  }
  // ContentIdOf strips the angle brackets of "<logo@x>", and that bare ID is what the "cid:"
  // search in the HTML matches.
  EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_CONTENT_ID), "logo@x");
  // 4 is AttachMhtmlRef, written only beside PR_ATTACHMENT_HIDDEN true.
  EXPECT_EQ(Num(m.attachments[0].props, PR_ATTACH_FLAGS), 4);
  // A part that is not referenced gets no PR_ATTACH_FLAGS at all, not a zero.
  EXPECT_FALSE(Has(m.attachments[1].props, PR_ATTACH_FLAGS));
}

// Every case must produce the same decoded name, whichever of the header encodings it uses.
TEST_F(MimeToMapiTest, AttachmentNamesDecodeEveryWayMailersWriteThem) {
  const struct {
    const char* headers;  // the part's Content-Type and Content-Disposition
    const char* name;
  } cases[] = {
      // Base64 encoded words padded one by one, inside a quoted string.
      {"Content-Type: application/pdf;\n name=\"=?UTF-8?B?UsOp?= =?UTF-8?B?c3Vtw6kucGRm?=\"",
       "R\xC3\xA9sum\xC3\xA9.pdf"},
      // RFC 2231 sections, a character cut between two of them.
      {"Content-Type: application/pdf\nContent-Disposition: attachment;\n"
       " filename*0*=utf-8''R%C3; filename*1*=%A9sum%C3%A9.pdf",
       "R\xC3\xA9sum\xC3\xA9.pdf"},
      {"Content-Type: application/pdf\nContent-Disposition: attachment;\n"
       " filename*=ks_c_5601-1987''%C7%D1%B1%DB.pdf",
       "\xED\x95\x9C\xEA\xB8\x80.pdf"},
      // Sections of encoded words, as some mailers cut long names.
      {"Content-Type: application/pdf\nContent-Disposition: attachment;\n"
       " filename*0=\"=?UTF-8?B?UsOp?=\"; filename*1=\"=?UTF-8?B?c3Vtw6kucGRm?=\"",
       "R\xC3\xA9sum\xC3\xA9.pdf"},
      // Raw bytes in the message's charset; filename wins over name.
      {"Content-Type: application/pdf; name=other.pdf\nContent-Disposition: attachment;\n"
       " filename=\"\xF0\xD2\xC9\xD7\xC5\xD4.pdf\"",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.pdf"},
  };
  // The first part declares koi8-r. That is the message charset the last case's raw 8-bit filename
  // is read in, and in that case filename also wins over Content-Type's name.
  for (const auto& c : cases) {
    Converted m = Convert(std::string("Subject: a\nMIME-Version: 1.0\n"
                                      "Content-Type: multipart/mixed; boundary=b\n\n"
                                      "--b\nContent-Type: text/plain; charset=koi8-r\n\nbody\n"
                                      "--b\n") +
                          c.headers + "\n\n%PDF-1.4\n--b--\n");
    // The text/plain part is the body, so the PDF part is the one attachment.
    ASSERT_EQ(m.attachments.size(), 1u) << c.headers;
    // Only the long name is checked, because WriteFileAttachment writes the same string to
    // PR_ATTACH_FILENAME and PR_DISPLAY_NAME_ATTACH.
    EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), c.name) << c.headers;
  }
}

// The outer message holds an attachment, which holds another. The attachments are written at
// depths 0 and 1, both below MaxEmbeddedDepth, so both become embedded messages through
// FillMessage rather than .eml files.
TEST_F(MimeToMapiTest, AttachedMessagesStayEmbeddedTwoLevelsDeep) {
  Converted m = Convert(
      "From: outer@example.org\nSubject: Fwd: inner\nContent-Type: multipart/mixed; boundary=o\n\n"
      "--o\nContent-Type: text/plain\n\nSee below.\n"
      "--o\nContent-Type: message/rfc822\n\n"
      "From: Inner <inner@example.org>\nTo: t@example.org\nSubject: =?utf-8?q?Inn=C3=A9r?=\n"
      "Content-Type: multipart/mixed; boundary=i\n\n"
      "--i\nContent-Type: text/plain\n\nInner body.\n"
      "--i\nContent-Type: message/rfc822\n\nFrom: deep@example.org\nSubject: Deepest\n\nDeep.\n"
      "--i--\n"
      "--o--\n");
  EXPECT_EQ(Str(m.props, PR_BODY), "See below.");
  ASSERT_EQ(m.attachments.size(), 1u);
  const Attachment& first = m.attachments[0];
  EXPECT_EQ(Num(first.props, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  // The part gives no file name, so the display name is the inner message's subject, decoded from
  // its Q encoded word as SubjectOf does.
  EXPECT_EQ(Str(first.props, PR_DISPLAY_NAME_ATTACH), "Inn\xC3\xA9r");
  ASSERT_NE(first.embedded, nullptr);
  const Converted& inner = *first.embedded;
  EXPECT_EQ(Str(inner.props, PR_SUBJECT), "Inn\xC3\xA9r");
  EXPECT_EQ(Str(inner.props, PR_BODY), "Inner body.");
  // The inner message has no Sender header, so the sender name comes from From's display name.
  EXPECT_EQ(Str(inner.props, PR_SENDER_NAME), "Inner");
  EXPECT_EQ(Str(inner.props, PR_MESSAGE_CLASS), "IPM.Note");
  // The transport headers of the embedded message come from RawHeadersOf, meaning the inner
  // message's own header block rather than the outer one.
  EXPECT_NE(Str(inner.props, PR_TRANSPORT_MESSAGE_HEADERS).find("To: t@example.org"),
            std::string::npos);
  ASSERT_EQ(inner.recipients.size(), 1u);
  ASSERT_EQ(inner.attachments.size(), 1u);
  ASSERT_NE(inner.attachments[0].embedded, nullptr);
  // The deepest message has no Content-Type, so its body is read as plain text.
  EXPECT_EQ(Str(inner.attachments[0].embedded->props, PR_SUBJECT), "Deepest");
  EXPECT_EQ(Str(inner.attachments[0].embedded->props, PR_BODY), "Deep.");
}

// Wraps `leaf` in `depth` single-part multiparts, with b0 innermost. For depth 2 the text is b1
// around b0 around the leaf. Each level adds one boundary parameter and two delimiter lines, which
// is what ShallowEnoughNesting counts.
std::string Nested(int depth, const std::string& leaf) {
  std::string text = leaf;
  for (int i = 0; i < depth; ++i) {
    text = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
           std::to_string(i) + "\n" + text + "\n--b" + std::to_string(i) + "--\n";
  }
  // The Subject line goes only on the outermost header, so the top level is still a message with a
  // header.
  return "Subject: deep\n" + text;
}

// Builds a chain of message/rfc822 bodies with level 0 outermost. For depth 2 it gives: level 0
// holding level 1, which holds level 2 with the body "bottom".
std::string NestedMessages(int depth) {
  std::string text = "Subject: level " + std::to_string(depth) + "\n\nbottom\n";
  for (int i = depth - 1; i >= 0; --i) {
    text = "Subject: level " + std::to_string(i) + "\nContent-Type: message/rfc822\n\n" + text;
  }
  return text;
}

// Broken input still gives an IPM.Note and keeps whatever text it has. A multipart whose boundary
// never occurs becomes a text part of its whole content, as PlanParts plans it. The NUL case
// passes an explicit length of 16, because the literal stops at its NUL otherwise; the NUL is
// expected back as U+FFFD.
TEST_F(MimeToMapiTest, BrokenMimeKeepsWhatCanBeKept) {
  const struct {
    const char* name;
    std::string mime;
    const char* wantBodyPart;  // found in PR_BODY; "" when no check
    size_t attachments;
  } cases[] = {
      {"empty", "", "", 0},
      {"no headers", "\nJust some words.\n", "Just some words.", 0},
      {"text only", "Just some words.\nMore of them.\n", "More of them.", 0},
      {"no closing boundary",
       "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
       "Start\n--b\nContent-Type: application/pdf\nContent-Disposition: attachment; "
       "filename=a.pdf\n\nPDF\n",
       "Start", 1},
      {"boundary never used",
       "Subject: x\nContent-Type: multipart/mixed; boundary=nothere\n\nOnly preamble text\n",
       "Only preamble text", 0},
      {"bad base64",
       "Subject: x\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
       "SGVsbG8*!!@@ d29y\nbGQ=====\n",
       "Hello", 0},
      {"binary NULs", std::string("Subject: x\n\nA\0B\n", 16),
       "A\xEF\xBF\xBD"
       "B",
       0},
      {"multipart 100 deep", Nested(100, "Content-Type: text/plain\n\nDeep body"), "Deep body", 0},
      {"header without colon", "Subject x\nFrom: a@example.org\n\nBody\n", "", 0},
  };
  for (const auto& c : cases) {
    Converted m = Convert(c.mime);
    EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note") << c.name;
    // An empty wantBodyPart skips the body check, for cases whose body text is not fixed.
    if (*c.wantBodyPart != '\0') {
      EXPECT_NE(Str(m.props, PR_BODY).find(c.wantBodyPart), std::string::npos)
          << c.name << ": " << Str(m.props, PR_BODY);
    }
    // The attachment count is checked in every case. "no closing boundary" must still keep its PDF
    // part.
    EXPECT_EQ(m.attachments.size(), c.attachments) << c.name;
  }
}

// Structures GMime misreads, or that it leaves unsplit, keep all their content: subject, body,
// and each attachment as "name|type|content" (an embedded message as "subject|body").
TEST_F(MimeToMapiTest, StructuresGMimeMisreadsKeepTheirContent) {
  // The expected uuencoded content holds NULs, so it is built from length-counted pieces (5 + 41 +
  // 8 = 54 bytes) rather than from one literal.
  const std::string uuData =
      std::string("A\0\0\0B", 5) + std::string(41, '\0') + std::string("hello\0\0\0", 8);
  // Bytes sent as binary: lone LF, lone CR, CRLF, NUL and Ctrl-Z after a TNEF signature.
  const std::string blob = std::string("\x78\x9F\x3E\x22\n\x01\0A\nB\rC\r\nD\x1A\n\n\r\rE", 22);
  const struct {
    const char* name;
    std::string mime;
    const char* subject;
    // "<missing>" is the body expected when the message gets no PR_BODY, as when the whole body is
    // itself the attachment.
    std::string body;
    std::vector<std::string> attachments;
  } cases[] = {
      {"header ends in a line of blanks",
       "Subject: ws\nFrom: a@example.org\n \t\nLine one\nTwo\n",
       "ws",
       "Line one\r\nTwo\r\n",
       {}},
      {"part header ends in a line of blanks",
       "Subject: p\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
       "  \nbody of part\n--b--\n",
       "p",
       "body of part",
       {}},
      {"a stray line, then a line of blanks that ends the header",
       "Subject: ws\nwrapped line\nFrom: a@example.org\n \t\nLine one\n",
       "ws",
       "Line one\r\n",
       {}},
      {"a line of blanks inside a folded field stays in it",
       "Subject: folded\n  \n more\nFrom: a@example.org\n\nbody\n",
       "folded   more",
       "body\r\n",
       {}},
      {"no boundary parameter",
       "Subject: nb\nContent-Type: multipart/mixed\n\nwhole text\n--x\nmore\n",
       "nb",
       "whole text\r\n--x\r\nmore\r\n",
       {}},
      {"byte-order mark",
       "\xEF\xBB\xBFSubject: bom\nFrom: a@example.org\n\nbody\n",
       "bom",
       "body\r\n",
       {}},
      {"uuencoded lines without their trailing blanks",
       "Subject: uu\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
       "see\n--b\nContent-Type: application/octet-stream; name=z.bin\n"
       "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 z.bin\nM00   $(\n) &AE;&QO\n`\nend\n"
       "--b--\n",
       "uu",
       "see",
       {"z.bin|application/octet-stream|" + uuData}},
      {"no line break after the close delimiter",
       "Subject: end\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: text/plain; name=a.txt\r\n"
       "\r\nlast\r\n--b--",
       "end",
       "hello",
       {"a.txt|text/plain|last"}},
      {"a part sent as binary among parts of lines",
       "Subject: bin\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n"
       "\nsee\n--b\nContent-Type: application/octet-stream; name=winmail.bin\n"
       "Content-Transfer-Encoding: binary\n\n" +
           blob + "\r\n--b--\r\n",
       "bin",
       "see",
       {"winmail.bin|application/octet-stream|" + blob}},
      {"a whole body sent as binary",
       "Subject: whole\r\nContent-Type: application/octet-stream; name=raw.bin\r\n"
       "Content-Transfer-Encoding: binary\r\n\r\n" +
           blob,
       "whole",
       "<missing>",
       {"raw.bin|application/octet-stream|" + blob}},
      {"message/rfc822 in base64 and quoted-printable",
       "Subject: outer\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
       "text/plain\n"
       "\nsee\n--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"
       "RnJvbTogaW5AZXhhbXBsZS5vcmcKU3ViamVjdDogSW5uZXIgb25lCgpJbm5lciBib2R5ID0K\n"
       "--b\nContent-Type: message/rfc822\nContent-Transfer-Encoding: quoted-printable\n\n"
       "From: in@example.org\nSubject: Inner =C3=A9\n\nInner body =3D\n--b--\n",
       "outer",
       "see",
       {"Inner one|Inner body =\r\n", "Inner \xC3\xA9|Inner body ="}},
  };
  // SCOPED_TRACE names the case in every failure below it, so the expectations carry no `<<`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted m = Convert(c.mime);
    EXPECT_EQ(Str(m.props, PR_SUBJECT), c.subject);
    EXPECT_EQ(Str(m.props, PR_BODY), c.body);
    // Each attachment is reduced to one string: an embedded message as "subject|body", a file as
    // "name|tag|data". One vector comparison then checks count, order and content together.
    std::vector<std::string> attachments;
    for (const Attachment& a : m.attachments) {
      attachments.push_back(
          a.embedded
              ? Str(a.embedded->props, PR_SUBJECT) + "|" + Str(a.embedded->props, PR_BODY)
              : Str(a.props, PR_ATTACH_LONG_FILENAME) + "|" + Str(a.props, PR_ATTACH_MIME_TAG) +
                    "|" + Str(a.props, PR_ATTACH_DATA_BIN));
    }
    EXPECT_EQ(attachments, c.attachments);
  }
}

// The body is what a mail client shows as the body, whatever file name a mailer gave it; a
// calendar among alternatives is kept, with its method.
TEST_F(MimeToMapiTest, TheBodyIsWhatAMailClientShows) {
  // The invitation case shows why typed parts keep their parameters. TypedPartName gives
  // "invite.ics", so the tag is MimeTypeOf with parameters and keeps "method=REQUEST".
  const struct {
    const char* name;
    std::string mime;
    const char* html;  // found in PR_HTML; null: no PR_HTML
    const char* body;
    std::vector<std::string> attachments;  // "name|type|hidden"
  } cases[] = {
      {"MHTML page",
       "Subject: page\nContent-Type: multipart/related; boundary=r; type=\"text/html\"\n\n"
       "--r\nContent-Type: text/html; charset=utf-8; name=\"page.htm\"\n"
       "Content-Location: http://example.org/page.htm\n\n<p>Page <img src=\"cid:pic\"></p>\n"
       "--r\nContent-Type: image/gif\nContent-ID: <pic>\nContent-Transfer-Encoding: base64\n\n"
       "R0lGODlh\n--r--\n",
       "<p>Page",
       "Page",
       {"image.gif|image/gif|1"}},
      {"a mailer's story.htm, inline",
       "Subject: story\nContent-Type: multipart/mixed; boundary=m\n\n"
       "--m\nContent-Type: text/html; name=\"story.htm\"\nContent-Disposition: inline; "
       "filename=\"story.htm\"\n\n<p>The story</p>\n"
       "--m\nContent-Type: application/pdf; name=a.pdf\n\n%PDF\n--m--\n",
       "<p>The story</p>",
       "The story",
       {"a.pdf|application/pdf|0"}},
      {"a named page after the body is a file",
       "Subject: two\nContent-Type: multipart/mixed; boundary=m\n\n"
       "--m\nContent-Type: text/plain\n\nSee the page.\n"
       "--m\nContent-Type: text/html; name=\"story.htm\"\n\n<p>The story</p>\n--m--\n",
       nullptr,
       "See the page.",
       {"story.htm|text/html|0"}},
      {"a page sent as an attachment is a file",
       "Subject: att\nContent-Type: text/plain; name=\"notes.txt\"\n"
       "Content-Disposition: attachment\n\nnotes\n",
       nullptr,
       "<missing>",
       {"notes.txt|text/plain|0"}},
      {"invitation",
       "Subject: Meeting\nContent-Type: multipart/alternative; boundary=a\n\n"
       "--a\nContent-Type: text/plain\n\nJoin us.\n--a\nContent-Type: text/enriched\n\nJoin us.\n"
       "--a\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\n\nBEGIN:VCALENDAR\n"
       "--a--\n",
       nullptr,
       "Join us.",
       {"invite.ics|text/calendar; method=REQUEST; charset=utf-8|0"}},
  };
  // An HTML body is checked by substring, because the stored PR_HTML may be wrapped or changed
  // around the sent markup. A null `html` demands that PR_HTML is absent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted m = Convert(c.mime);
    if (c.html != nullptr)
      EXPECT_NE(Str(m.props, PR_HTML).find(c.html), std::string::npos) << Str(m.props, PR_HTML);
    else
      EXPECT_FALSE(Has(m.props, PR_HTML));
    EXPECT_EQ(Str(m.props, PR_BODY), c.body);
    std::vector<std::string> attachments;
    for (const Attachment& a : m.attachments) {
      // Hidden is printed as the number PR_ATTACHMENT_HIDDEN holds, 1 or 0, so that the rows read
      // like "image.gif|image/gif|1".
      attachments.push_back(Str(a.props, PR_ATTACH_LONG_FILENAME) + "|" +
                            Str(a.props, PR_ATTACH_MIME_TAG) + "|" +
                            std::to_string(Num(a.props, PR_ATTACHMENT_HIDDEN)));
    }
    EXPECT_EQ(attachments, c.attachments);
  }
}

// An RTF body, alone or among the alternatives, is the message's compressed RTF, its bytes
// as sent; the plain and HTML bodies stay as they are, and only beside HTML is the RTF not
// the body Outlook shows. RTF after the body, or sent as a file, is an attachment.
TEST_F(MimeToMapiTest, AnRtfBodyIsTheCompressedRtf) {
  // The RTF includes an escaped byte and a CRLF, so a change to its bytes between the part and
  // PR_RTF_COMPRESSED shows in the comparison.
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg1252 Caf\\'e9 {\\b bold}\\par\r\n}";
  const struct {
    const char* name;
    std::string mime;
    const char* body;
    const char* html;  // found in PR_HTML; null: no PR_HTML
    bool rtf;          // PR_RTF_COMPRESSED unpacks to `rtf`
    LONG inSync;       // PR_RTF_IN_SYNC; -999: none
    size_t attachments;
  } cases[] = {
      {"beside plain text",
       "Subject: r\nContent-Type: multipart/alternative; boundary=a\n\n--a\n"
       "Content-Type: text/plain; charset=utf-8\n\nCaf\xC3\xA9 bold\n--a\n"
       "Content-Type: text/rtf; charset=utf-8\n\n" +
           rtf + "\n--a--\n",
       "Caf\xC3\xA9 bold", nullptr, true, 1, 0},
      {"alone, in base64",
       "Subject: r\nContent-Type: text/rtf\nContent-Transfer-Encoding: base64\n\n" +
           std::string(glib::GCharPtr(
                           g_base64_encode(reinterpret_cast<const guchar*>(rtf.data()), rtf.size()))
                           .get()) +
           "\n",
       "Caf\xC3\xA9 bold\r\n", nullptr, true, 1, 0},
      {"beside plain text and HTML",
       "Subject: r\nContent-Type: multipart/alternative; boundary=a\n\n--a\n"
       "Content-Type: text/plain\n\nCafe bold\n--a\nContent-Type: text/rtf\n\n" +
           rtf + "\n--a\nContent-Type: text/html\n\n<p>Cafe <b>bold</b></p>\n--a--\n",
       "Cafe bold", "<b>bold</b>", true, 0, 0},
      {"after the body",
       "Subject: r\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
       "Content-Type: text/plain\n\nSee the letter.\n--m\nContent-Type: text/rtf\n\n" +
           rtf + "\n--m--\n",
       "See the letter.", nullptr, false, -999, 1},
      {"sent as a file",
       "Subject: r\nContent-Type: multipart/mixed; boundary=m\n\n--m\n"
       "Content-Type: text/rtf; name=letter.rtf\nContent-Disposition: attachment\n\n" +
           rtf + "\n--m--\n",
       "<missing>", nullptr, false, -999, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted m = Convert(c.mime);
    EXPECT_EQ(Str(m.props, PR_BODY), c.body);
    if (c.html != nullptr)
      EXPECT_NE(Str(m.props, PR_HTML).find(c.html), std::string::npos) << Str(m.props, PR_HTML);
    else
      EXPECT_FALSE(Has(m.props, PR_HTML));
    std::string unpacked;
    // Compressed RTF must be present exactly when the case expects it; it is not written for RTF
    // that became an attachment.
    EXPECT_EQ(c.rtf, Has(m.props, PR_RTF_COMPRESSED));
    if (c.rtf) {
      // DecompressRtf must succeed before the bytes are compared. ASSERT stops the case, so no
      // comparison runs on a failed unpack.
      ASSERT_TRUE(converter::DecompressRtf(Str(m.props, PR_RTF_COMPRESSED), &unpacked));
      // Trailing CR and LF are trimmed first. The sample ends in "}", so the line break the part
      // carries before its delimiter does not matter.
      EXPECT_EQ(rtf, unpacked.substr(0, unpacked.find_last_not_of("\r\n") + 1));
    }
    // PR_RTF_IN_SYNC is 1 where the RTF stands beside plain text or alone, and 0 beside HTML.
    EXPECT_EQ(Num(m.props, PR_RTF_IN_SYNC), c.inSync);
    EXPECT_EQ(m.attachments.size(), c.attachments);
  }
}

TEST_F(MimeToMapiTest, MessagesNestedAHundredDeepKeepEveryLevel) {
  // A message file is read back with at most 32 levels of embedded messages; past 32 levels the
  // rest is kept as one .eml file.
  Converted m = Convert(NestedMessages(100));
  // The loop follows the single embedded attachment of each level and stops at the first level
  // whose attachment is not an embedded message.
  const Converted* level = &m;
  int depth = 0;
  while (level->attachments.size() == 1 && level->attachments[0].embedded != nullptr) {
    level = level->attachments[0].embedded.get();
    ++depth;
  }
  // Thirty-two steps from level 0 reach level 32. Its attachment, level 33, is past the embedding
  // limit, so WriteMessageAsFile keeps it.
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(Str(level->props, PR_SUBJECT), "level 32");
  ASSERT_EQ(level->attachments.size(), 1u);
  const Props& rest = level->attachments[0].props;
  EXPECT_EQ(Str(rest, PR_ATTACH_LONG_FILENAME), "message.eml");
  // WriteMessageAsFile shows the kept message by its decoded subject, so the display name is
  // "level 33" while the file name stays "message.eml".
  EXPECT_EQ(Str(rest, PR_DISPLAY_NAME_ATTACH), "level 33");
  std::string eml = Str(rest, PR_ATTACH_DATA_BIN);
  // The .eml holds the MIME text of level 33 with everything inside it, so the subject of level
  // 100 and the body "bottom" are both found in it.
  EXPECT_NE(eml.find("Subject: level 100"), std::string::npos);
  EXPECT_NE(eml.find("bottom"), std::string::npos);
}

// A 10 MiB base64 part runs through WriteAttachmentData's sizing. 13,981,016 base64 characters, or
// one more with a trailing newline, give room = n/4*3+3 = 10,485,765 bytes, and SetSize then cuts
// the stream to the 10,485,760 bytes written.
TEST_F(MimeToMapiTest, LargeAttachmentArrivesWhole) {
  std::string data(10 * 1024 * 1024, '\0');
  // The bytes vary along the whole buffer, so a dropped or shifted byte changes the comparison.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 7919) >> 3);
  // g_base64_encode writes no line breaks and returns memory the caller frees. It is freed once it
  // has been appended.
  gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string mime =
      "Subject: big\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
      "See file.\n--b\nContent-Type: application/octet-stream; name=big.bin\n"
      "Content-Transfer-Encoding: base64\n\n";
  mime += base64;
  g_free(base64);
  mime += "\n--b--\n";
  Converted m = Convert(mime);
  ASSERT_EQ(m.attachments.size(), 1u);
  // EXPECT_TRUE on == keeps a failure from printing both 10 MiB strings.
  EXPECT_TRUE(Str(m.attachments[0].props, PR_ATTACH_DATA_BIN) == data);
  // PR_ATTACH_SIZE is the decoded length taken from the writer's position, not the encoded length
  // of the part.
  EXPECT_EQ(Num(m.attachments[0].props, PR_ATTACH_SIZE), static_cast<LONG>(data.size()));
}

// A failure injected into the message's own calls must come back unchanged. A failed SetProps is
// returned, and a failed CreateAttach is returned by AddAttachment and then by WriteAttachments at
// the first failing part.
TEST_F(MimeToMapiTest, FailuresOfTheMessageAreReturned) {
  for (const char* operation : {"IMessage::SetProps", "IMessage::CreateAttach"}) {
    // Reset clears the previous iteration's fault, so that only the named operation fails.
    fault::Reset();
    fault::FailCall(operation, 1, MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(WriteMessageFile(RelatedMail, 0, dir_.File("failed.msg")), MAPI_E_NOT_ENOUGH_MEMORY)
        << operation;
  }
}

// A message with a bit of everything, for the readers other programs use.
}  // namespace
