// MapiToMime's bodies, from messages built through IMessage and read back with GMime: plain and
// HTML bodies as alternatives with their inline images related, the HTML body string in place of
// PR_HTML, the transfer encoding the session asks for, and odd messages that still convert.
#include <gtest/gtest.h>

#include <string>

#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_fixture.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/mapi32/tags.h"

namespace {

using namespace mapi32;
using namespace m2xtest;

// The HTML cites "cid:Logo@X" but the image's Content-ID is "logo@x". The expected structure still
// puts the PNG in multipart/related, so the match must ignore case.
TEST_F(MapiToMimeTest, BodiesAreAlternativesAndImagesRelated) {
  std::string html = "<html><body><p>Caf\xC3\xA9 <img src=\"cid:Logo@X\"></p></body></html>";
  SetProps(message_.get(), {Text(PR_BODY, u8"Caf\u00E9\nsecond line\r\nthird"),
                            Binary(PR_HTML, html), Long(PR_INTERNET_CPID, 65001)});
  AddAttachment(message_.get(), "logo.png", Png, "logo@x", "");
  AddAttachment(message_.get(), u8"R\u00E9sum\u00E9 \u65E5\u672C.pdf", Pdf, "", "");
  // This Content-ID is not cited by the HTML, so the part stays an ordinary attachment in
  // multipart/mixed, typed by its own text/plain tag.
  AddAttachment(message_.get(), "notes.bin", "abc", "unused@x", "text/plain");
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
            "image/png),application/pdf,text/plain)");
  // The lone "\n" becomes CRLF, while the existing "\r\n" is not doubled.
  EXPECT_EQ(parsed.plain, u8"Caf\u00E9\r\nsecond line\r\nthird");
  EXPECT_EQ(parsed.html, html);
  ASSERT_EQ(parsed.attachments.size(), 3u);
  EXPECT_EQ(parsed.attachments[0].contentId, "logo@x");
  EXPECT_EQ(parsed.attachments[0].disposition, "inline");
  EXPECT_EQ(parsed.attachments[0].data, Png);
  EXPECT_EQ(parsed.attachments[1].fileName, u8"R\u00E9sum\u00E9 \u65E5\u672C.pdf");
  EXPECT_EQ(parsed.attachments[1].disposition, "attachment");
  EXPECT_EQ(parsed.attachments[1].data, Pdf);
  EXPECT_EQ(parsed.attachments[2].fileName, "notes.bin");
  EXPECT_EQ(parsed.attachments[2].data, "abc");
  // GMime hands back the decoded name, so the RFC 2231 percent-encoded UTF-8 form is checked in
  // the raw text.
  EXPECT_NE(raw_.find("filename*=UTF-8''R%C3%A9sum%C3%A9"), std::string::npos) << raw_;
  ExpectWellFormed(raw_);
}

TEST_F(MapiToMimeTest, HtmlBodyStringStandsInForPrHtml) {
  // With no PR_BODY, the result is a single text/html part, not an alternative.
  SetProps(message_.get(), {Text(PROP_TAG(PT_UNICODE, 0x1013), u8"<p>\u00E9t\u00E9</p>")});
  Parsed parsed = ConvertAndParse();
  EXPECT_EQ(parsed.structure, "text/html");
  EXPECT_EQ(parsed.html, u8"<p>\u00E9t\u00E9</p>");
}

// The requested encoding is only a starting point. IET_8BIT on pure ASCII still yields 7bit,
// IET_7BIT cannot carry "é" and falls back to quoted-printable, and a 1200-character line forces
// quoted-printable even under IET_8BIT.
TEST_F(MapiToMimeTest, TextBodiesUseTheSessionEncoding) {
  struct Case {
    DWORD encoding;
    std::string body, transfer;
  } cases[] = {
      {IET_QP, "plain ascii", "quoted-printable"},
      {IET_BASE64, "plain ascii", "base64"},
      {IET_8BIT, "plain ascii", "7bit"},
      {IET_8BIT, u8"caf\u00E9", "8bit"},
      {IET_7BIT, u8"caf\u00E9", "quoted-printable"},
      {IET_8BIT, std::string(1200, 'x'), "quoted-printable"},  // a line SMTP would not carry
  };
  for (const Case& c : cases) {
    // Each case overwrites PR_BODY on the same message before converting again.
    SetProps(message_.get(), {Text(PR_BODY, c.body)});
    Parsed parsed = ConvertAndParse(c.encoding);
    EXPECT_EQ(parsed.plainTransfer, c.transfer) << c.encoding << " " << c.body.substr(0, 10);
    EXPECT_EQ(parsed.plain, c.body);
    ExpectWellFormed(raw_);
  }
}

// Odd messages still convert: nothing set at all, absurd times, a recipient with no address,
// an attachment without data or name, an attached message that is empty.
TEST_F(MapiToMimeTest, OddMessagesStillConvert) {
  Parsed empty = ConvertAndParse();
  ASSERT_TRUE(empty.ok) << raw_;
  EXPECT_EQ(empty.structure, "text/plain");
  EXPECT_EQ(empty.plain, "");

  // The submit time is out of range, and the expected Date equals the delivery time instead. The
  // line break in the message ID must not produce a Bcc header, and the ID itself must be dropped.
  // The subject's CRLF must fold to one space.
  SetProps(message_.get(), {TimeTicks(PR_CLIENT_SUBMIT_TIME, 0x7FFFFFFFFFFFFFFFll),
                            Time(PR_MESSAGE_DELIVERY_TIME, 1500000000),
                            Text(PR_INTERNET_MESSAGE_ID, "not an id\r\nBcc: evil@example.org"),
                            Text(PR_SUBJECT, "two\r\nlines")});
  // These are recipients with no address at all, to check they convert without failing.
  AddRecipient(message_.get(), "Nobody", "", "SMTP", "", MAPI_TO);
  AddRecipient(message_.get(), "", "", "", "", MAPI_CC);
  AddAttachment(message_.get(), "", "", "", "");
  AddEmbedded(message_.get(), "");  // released at once
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.date, 1500000000);
  EXPECT_EQ(parsed.subject, "two lines");
  EXPECT_EQ(parsed.bcc, "");
  EXPECT_EQ(parsed.messageId, "");
  ExpectWellFormed(raw_);

  // A null message or a null output string is refused before anything is written.
  std::string mime;
  EXPECT_EQ(converter::MapiToMime(nullptr, 0, converter::MimeWriteSettings(), &mime),
            MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(converter::MapiToMime(message_.get(), 0, converter::MimeWriteSettings(), nullptr),
            MAPI_E_INVALID_PARAMETER);
}

}  // namespace
