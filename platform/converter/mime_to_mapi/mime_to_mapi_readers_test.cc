// Message files MimeToMapi writes, read by the readers other programs use, and the sample
// mailbox converted whole.
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/testing/fault.h"

namespace {

using namespace m2mtest;
using namespace mapi32;

// Converts one rich message and checks that two outside readers recover its addresses, subject,
// both bodies and both attachments, then converts each listed file of the sample mailbox and
// checks its recipient and attachment counts. Convert writes the message file at path_, which the
// reader commands are given. Each reader test skips when its tool is not installed. RichMail nests
// a plain/HTML alternative inside a mixed multipart, followed by a base64 PDF and an unencoded
// message/rfc822 part, so one message covers both body slots, a file attachment and an embedded
// message.
const char* const RichMail =
    "From: =?utf-8?q?Ada_L=C3=B6velace?= <ada@example.org>\n"
    "To: Charles Babbage <charles@example.org>\nCc: mary@example.org\n"
    "Subject: =?utf-8?b?0J/RgNC40LLQtdGCIOKAlCBSw6l1bmlvbg==?=\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0000\nMessage-ID: <rich@example.org>\n"
    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n\n"
    "--m\nContent-Type: multipart/alternative; boundary=a\n\n"
    "--a\nContent-Type: text/plain; charset=utf-8\n\nPlain R\xC3\xA9union text\n"
    "--a\nContent-Type: text/html; charset=utf-8\n\n<p>Html R\xC3\xA9union text</p>\n"
    "--a--\n"
    "--m\nContent-Type: application/pdf; name=\"report.pdf\"\nContent-Transfer-Encoding: base64\n"
    "\nJVBERi0xLjQK\n"
    "--m\nContent-Type: message/rfc822\n\nFrom: inner@example.org\nSubject: Inner note\n\nHi.\n"
    "--m--\n";
// Expected decoded form of the encoded-word Subject, compared byte for byte with the reader's JSON
// output.
const char* const RichSubject =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x94 R\xC3\xA9union";

TEST_F(MimeToMapiTest, MsgconvertReadsTheFile) {
  if (!Available("command -v msgconvert"))
    GTEST_SKIP() << "msgconvert is not installed";
  Convert(RichMail);
  std::string eml = dir_.File("rich.eml");
  // The command runs in the test directory with stderr folded into the captured output, and only
  // the written file is checked.
  RunCommand("cd " + dir_.Path() + " && msgconvert --outfile " + eml + " " + path_ + " 2>&1");
  std::string text = testhost::ReadWholeFile(eml);
  ASSERT_FALSE(text.empty()) << "msgconvert wrote nothing";
  for (const char* expected : {"charles@example.org", "mary@example.org", "ada@example.org",
                               "report.pdf", "Inner note", "JVBERi0xLjQK", "Plain R"}) {
    // A missing string prints the first 3000 characters of the converted text, to show what was
    // written instead.
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 3000);
  }
}

TEST_F(MimeToMapiTest, MsgreaderReadsTheFile) {
  std::string root = ZARVO_SOURCE_DIR;
  if (!Available("node -e 'require(\"" + root +
                 "/tools/msgreader/node_modules/@kenjiuno/msgreader\")'")) {
    GTEST_SKIP() << "@kenjiuno/msgreader is not installed (scripts/install-deps.sh installs it)";
  }
  Convert(RichMail);
  std::string out = RunCommand("node " + root + "/tools/msgreader/dump.js " + path_);
  // "size":9 follows from the twelve base64 characters of the PDF decoding to nine bytes.
  // "embedded":true is what the message/rfc822 part must be read as.
  for (const std::string& expected :
       {"\"subject\":\"" + std::string(RichSubject) + "\"",
        std::string("\"senderEmail\":\"ada@example.org\""),
        std::string(
            "{\"name\":\"Charles Babbage\",\"email\":\"charles@example.org\",\"type\":\"to\"}"),
        std::string("\"email\":\"mary@example.org\",\"type\":\"cc\""),
        std::string("\"fileName\":\"report.pdf\",\"size\":9"), std::string("\"embedded\":true"),
        std::string("\"body\":\"Plain R\xC3\xA9union text\""),
        std::string("Html R\xC3\xA9union text")}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
}

TEST_F(MimeToMapiTest, SampleMailboxConverts) {
  std::string folder = std::string(ZARVO_SOURCE_DIR) + "/samples/mail/";
  const struct {
    const char* file;
    // Counts To, Cc and Bcc alike, which holds only because Convert is passed CCSF_INCLUDE_BCC
    // below; 11-bcc.eml's count of 3 depends on it.
    size_t recipients;  // with Bcc
    size_t attachments;
  } samples[] = {{"01-plain.eml", 1, 0},     {"04-inline-image.eml", 1, 1},
                 {"06-forwarded.eml", 1, 1}, {"08-cyrillic.eml", 1, 0},
                 {"09-japanese.eml", 1, 0},  {"11-bcc.eml", 3, 0},
                 {"12-group.eml", 2, 0}};
  for (const auto& sample : samples) {
    std::string mime = testhost::ReadWholeFile(folder + sample.file);
    ASSERT_FALSE(mime.empty()) << sample.file;
    Converted m = Convert(mime, CCSF_INCLUDE_BCC);
    // "<missing>" is what Str yields for an absent property, so every sample must produce a
    // subject, a sender address and a plain body.
    EXPECT_NE(Str(m.props, PR_SUBJECT), "<missing>") << sample.file;
    EXPECT_NE(Str(m.props, PR_SENDER_SMTP_ADDRESS), "<missing>") << sample.file;
    EXPECT_TRUE(Has(m.props, PR_BODY)) << sample.file;
    EXPECT_EQ(m.recipients.size(), sample.recipients) << sample.file;
    EXPECT_EQ(m.attachments.size(), sample.attachments) << sample.file;
  }
}

}  // namespace
