/*
 * Tests that each reading of a file is compared with one reading of the document: ReadMailValues
 * reads both, and DifferingValues names what differs. The labels are joined with "; " so that each
 * case's expectation is one string, where "" means a faithful conversion could have written that
 * file. The first test builds variations of one plain-text message with Message, changing header
 * forms, charset, line ends and attachment bytes. The second checks an HTML message with an inline
 * image against files that add plain text, a message ID and an image name of their own.
 */
#include "client/mail_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace client {
namespace {

// A message with a plain body and, when `attachment` is not empty, an attachment report.pdf
// holding it; `headers` replaces the default header lines.
std::string Message(const std::string& headers, const std::string& body,
                    const std::string& attachment = "") {
  // The caller's header lines must each end with CRLF, because MIME-Version is appended straight
  // after them.
  std::string text = headers + "MIME-Version: 1.0\r\n";
  // Without an attachment the message is a single text/plain part, and the body follows the blank
  // line unchanged.
  if (attachment.empty())
    return text + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  // The body is followed by CRLF before the "--b" delimiter. A body that already ends in a line
  // end therefore gets trailing empty lines, which NormalText drops when the text is read. The
  // caller's base64 goes in as it stands.
  return text +
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
         body +
         "\r\n--b\r\nContent-Type: application/pdf\r\n"
         "Content-Disposition: attachment; filename=report.pdf\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         attachment + "\r\n--b--\r\n";
}

// The date is given at +0100, which is 08:15 UTC. The second case writes that same moment at +0000
// and must not differ.
const char Headers[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob <bob@example.org>, carol@example.org\r\n"
    "Subject: Budget\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "Message-ID: <m1@example.org>\r\n";

// An empty list gives "", which matches a case that expects no differences.
std::string Joined(const std::vector<std::string>& labels) {
  std::string text;
  for (const std::string& label : labels)
    text += (text.empty() ? "" : "; ") + label;
  return text;
}

// Each case is the document as the exporter read it against what its file gave back; the
// values that differ, or "" when a faithful conversion may have written the file so.
TEST(MailValuesTest, ValuesCompareInOneFormAndEveryChangedValueIsNamed) {
  // The literal is split after the last \x escape because a \x escape takes every hex digit that
  // follows it, and "e" is a hex digit.
  const std::string body =
      "Dear Bob,\r\n\r\nthe budget is attached. Gr\xc3\xbc\xc3\x9f"
      "e\r\n";
  // The "one byte of the attachment changed" case differs from this attachment's base64 in one
  // character, so only the digest of report.pdf differs.
  const std::string document = Message(Headers, body, "JVBERi0xLjQK");
  // The same text in another charset and transfer encoding, the attachment's base64 in other
  // lines.
  const std::string latin1 =
      std::string(Headers) +
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=z\r\n\r\n--z\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Dear Bob,\r\n\r\nthe budget is attached. Gr=FC=DFe=20\r\n\r\n--z\r\n"
      "Content-Type: application/pdf; name=report.pdf\r\n"
      "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nJVBE\r\nRi0xLjQK\r\n--z--\r\n";
  struct Case {
    const char* what;
    std::string file;
    // The labels DifferingValues returns, in its order, joined as Joined does.
    const char* differing;
  } cases[] = {
      {"the same message", document, ""},
      {"date in UTC, addresses quoted and in other case, subject folded, LF line ends",
       Message("From: \"Ada Lovelace\" <Ada@Example.ORG>\r\n"
               "To: \"Bob\" <bob@example.org>, <carol@example.org>\r\n"
               "Subject:\r\n Budget\r\n"
               "Date: Tue, 01 Dec 2026 08:15:00 +0000\r\n"
               "Message-ID: <m1@example.org>\r\n",
               "Dear Bob,\n\nthe budget is attached. Gr\xc3\xbc\xc3\x9f"
               "e\n\n\n",
               "JVBERi0xLjQK"),
       ""},
      {"the body in Latin-1, quoted-printable", latin1, ""},
      {"the body changed",
       Message(Headers, "Dear Bob,\r\n\r\nthe budget is late.\r\n", "JVBERi0xLjQK"), "plain text"},
      {"a date an hour off",
       Message("From: Ada Lovelace <ada@example.org>\r\n"
               "To: Bob <bob@example.org>, carol@example.org\r\nSubject: Budget\r\n"
               "Date: Tue, 01 Dec 2026 09:15:00 +0000\r\nMessage-ID: <m1@example.org>\r\n",
               body, "JVBERi0xLjQK"),
       "date"},
      {"a recipient lost, the subject changed",
       Message("From: Ada Lovelace <ada@example.org>\r\nTo: Bob <bob@example.org>\r\n"
               "Subject: Budget?\r\nDate: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
               "Message-ID: <m1@example.org>\r\n",
               body, "JVBERi0xLjQK"),
       "subject; to"},
      {"one byte of the attachment changed", Message(Headers, body, "JVBERi0xLjUK"),
       "attachment report.pdf"},
      {"the attachment lost", Message(Headers, body), "attachment report.pdf (not in the file)"},
      {"a sender's name changed, a Cc added",
       Message("From: Ada King <ada@example.org>\r\n"
               "To: Bob <bob@example.org>, carol@example.org\r\nCc: eve@example.org\r\n"
               "Subject: Budget\r\nDate: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
               "Message-ID: <m1@example.org>\r\n",
               body, "JVBERi0xLjQK"),
       "from; cc (not in the document)"},
  };
  // The document is read once. Each case compares a fresh reading of its file against it.
  MailValues documentValues;
  ASSERT_TRUE(ReadMailValues(document, &documentValues));
  for (const Case& c : cases) {
    MailValues fileValues;
    // Streaming c.what names the failing case, since every case runs in one loop.
    ASSERT_TRUE(ReadMailValues(c.file, &fileValues)) << c.what;
    EXPECT_EQ(c.differing, Joined(DifferingValues(documentValues, fileValues))) << c.what;
  }
}

// Values that a conversion makes on its own (plain text from HTML, a message ID, a name for an
// inline image) do not count against the file; the charset a HTML body declares neither, but
// its text does, as do the content of an image and text in another charset that differs.
TEST(MailValuesTest, WhatAConversionMakesUpIsNotALossButChangedContentIs) {
  // The HTML is written in Latin-1 and declares that charset with an upper-case META. The image
  // has a Content-ID but no file name, and the message has no Message-ID.
  const std::string document =
      "From: ada@example.org\r\nTo: bob@example.org\r\nSubject: Grüße\r\n"
      "Date: Tue, 01 Dec 2026 09:15:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
      "Content-Type: text/html; charset=iso-8859-1\r\n\r\n"
      "<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">"
      "</head><body>Gr\xfc\xdf"
      "e <img src=\"cid:red@x\"></body></html>\r\n--r\r\n"
      "Content-Type: image/png\r\nContent-ID: <red@x>\r\nContent-Transfer-Encoding: base64\r\n"
      "\r\niVBORw0K\r\n--r--\r\n";
  // A converted file as a converter might write it: an encoded-word subject, a made-up Message-ID,
  // and plain text added beside the HTML. The image gains a name and an inline disposition but
  // keeps the Content-ID <red@x>, so that ID is how the nameless document image is matched.
  auto file = [](const std::string& html, const std::string& image) {
    return "From: ada@example.org\r\nTo: bob@example.org\r\n"
           "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
           "Date: Tue, 01 Dec 2026 09:15:00 +0000\r\n"
           "Message-ID: <generated@zarvo.invalid>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=q\r\n\r\n--q\r\n"
           "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nGr\xc3\xbc\xc3\x9f"
           "e\r\n--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
           html + "\r\n--a--\r\n--q\r\nContent-Type: image/png; name=image.png\r\n" +
           "Content-Disposition: inline; filename=image.png\r\nContent-Id: <red@x>\r\n" +
           "Content-Transfer-Encoding: base64\r\n\r\n" + image + "\r\n--q--\r\n";
  };
  // This is the same HTML in UTF-8, declaring utf-8. Once WithoutCharsetDeclarations removes the
  // declaration from both sides, the decoded texts are equal.
  const std::string html =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "</head><body>Gr\xc3\xbc\xc3\x9f"
      "e <img src=\"cid:red@x\"></body></html>";
  struct Case {
    const char* what;
    std::string file;
    const char* differing;
  } cases[] = {
      {"converted faithfully", file(html, "iVBORw0K"), ""},
      {"the image's content changed", file(html, "iVBORw0L"),
       "unnamed attachment (image/png <red@x>)"},
      {"the HTML text changed", file("<html><body>Grusse</body></html>", "iVBORw0K"), "HTML text"},
  };
  MailValues documentValues;
  ASSERT_TRUE(ReadMailValues(document, &documentValues));
  for (const Case& c : cases) {
    MailValues fileValues;
    ASSERT_TRUE(ReadMailValues(c.file, &fileValues)) << c.what;
    EXPECT_EQ(c.differing, Joined(DifferingValues(documentValues, fileValues))) << c.what;
  }
}

}  // namespace
}  // namespace client
