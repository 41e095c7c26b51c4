// MimeToMapi from MIME text to a message file on disk and back through IMessage: what a
// received message must look like in Outlook (envelope, people, charsets, bodies,
// attachments, embedded messages, threading), broken input, and other readers of the file.
#include "platform/converter/mime_to_mapi.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/converter/mime_to_mapi_test_util.h"
#include "platform/testing/fault.h"

namespace {

using namespace m2mtest;
using namespace mapi32;

const char* const ReceivedMail =
    "Received: from relay.example.net by mx.example.org; Tue, 01 Dec 2026 09:20:00 +0000\n"
    "Received: from laptop by relay.example.net; Tue, 01 Dec 2026 09:16:00 +0000\n"
    "From: Ada Lovelace <ada@example.org>\n"
    "Sender: Secretary <office@example.org>\n"
    "To: Charles Babbage <charles@example.org>, plain@example.org\n"
    "Cc: \"Somerville, Mary\" <mary@example.org>\n"
    "Subject: RE: Budget 2.0\n"
    "Date: Tue, 01 Dec 2026 10:15:00 +0100\n"
    "Message-ID: <budget-2@example.org>\n"
    "Importance: high\n"
    "Sensitivity: Private\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "Numbers attached.\n";

// Both Received headers carry their own timestamp, and only the first one, the newest, becomes the
// delivery time. From and Sender name different mailboxes, so the sent-representing and sender
// properties can be told apart. The quoted Cc name holds a comma, yet it must stay one mailbox.
TEST_F(MimeToMapiTest, ReceivedMailHasItsEnvelopeAndPeople) {
  Converted m = Convert(ReceivedMail);
  EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
  // Only the READ and UNSENT bits are compared, so other message flags may be set freely: a
  // received message is read and not unsent.
  EXPECT_EQ(Num(m.props, PR_MESSAGE_FLAGS) & (MSGFLAG_READ | MSGFLAG_UNSENT), MSGFLAG_READ);
  EXPECT_EQ(Str(m.props, PR_SUBJECT), "RE: Budget 2.0");
  // The prefix keeps its trailing blank, so the prefix and the normalized subject joined together
  // give back the subject exactly.
  EXPECT_EQ(Str(m.props, PR_SUBJECT_PREFIX), "RE: ");
  EXPECT_EQ(Str(m.props, PR_NORMALIZED_SUBJECT), "Budget 2.0");
  EXPECT_EQ(Str(m.props, PR_CONVERSATION_TOPIC), "Budget 2.0");
  // AddSenders fills the sent-representing properties from the first From mailbox, and the sender
  // properties from the Sender header.
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), "Ada Lovelace");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), "ada@example.org");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_ADDRTYPE), "SMTP");
  // Sender has a mailbox here. Without one, AddSenders would copy the From mailbox into the sender
  // properties as well.
  EXPECT_EQ(Str(m.props, PR_SENDER_NAME), "Secretary");
  EXPECT_EQ(Str(m.props, PR_SENDER_EMAIL_ADDRESS), "office@example.org");
  EXPECT_EQ(Str(m.props, PR_SENDER_SMTP_ADDRESS), "office@example.org");
  // The Date header reads 10:15 at +0100, which is 09:15 UTC. The delivery time at the next line
  // is 1796116800 − 1796116500 = 300 seconds, or five minutes, later: the 09:20 of the newest
  // Received header.
  EXPECT_EQ(Str(m.props, PR_CLIENT_SUBMIT_TIME), Ticks(1796116500));     // 09:15 UTC
  EXPECT_EQ(Str(m.props, PR_MESSAGE_DELIVERY_TIME), Ticks(1796116800));  // newest Received
  EXPECT_EQ(Str(m.props, PR_INTERNET_MESSAGE_ID), "<budget-2@example.org>");
  EXPECT_EQ(Num(m.props, PR_IMPORTANCE), 2);
  EXPECT_EQ(Num(m.props, PR_SENSITIVITY), 2);
  // 65001 is the Windows code page number for UTF-8.
  EXPECT_EQ(Num(m.props, PR_INTERNET_CPID), 65001);
  // The body came with LF line ends and is stored with CRLF, as WithCrlf turns any bare LF into
  // CRLF.
  EXPECT_EQ(Str(m.props, PR_BODY), "Numbers attached.\r\n");
  std::string headers = Str(m.props, PR_TRANSPORT_MESSAGE_HEADERS);
  // The header block starts with the first Received header, so headers keep their order from the
  // top.
  EXPECT_EQ(headers.rfind("Received: from relay", 0), 0u) << headers;
  // Headers are joined with CRLF, and a header that no property uses still stays in the block.
  EXPECT_NE(headers.find("Sensitivity: Private\r\nMIME-Version"), std::string::npos) << headers;
  // The header block stops at the blank line, so no body text gets into it.
  EXPECT_EQ(headers.find("Numbers"), std::string::npos);

  // WriteRecipients adds rows for all To mailboxes first, then all Cc mailboxes, so row order
  // follows the kinds and then the order within each header.
  ASSERT_EQ(m.recipients.size(), 3u);
  const struct {
    LONG type;
    const char* name;
    const char* address;
  } expected[] = {{MAPI_TO, "Charles Babbage", "charles@example.org"},
                  {MAPI_TO, "plain@example.org", "plain@example.org"},
                  {MAPI_CC, "Somerville, Mary", "mary@example.org"}};
  for (size_t i = 0; i < 3; ++i) {
    const Props& r = m.recipients[i];
    EXPECT_EQ(Num(r, PR_RECIPIENT_TYPE), expected[i].type) << i;
    // The second To address has no name, so DisplayNameOf gives its address as the display name.
    EXPECT_EQ(Str(r, PR_DISPLAY_NAME), expected[i].name) << i;
    EXPECT_EQ(Str(r, PR_EMAIL_ADDRESS), expected[i].address) << i;
    EXPECT_EQ(Str(r, PR_SMTP_ADDRESS), expected[i].address) << i;
    EXPECT_EQ(Str(r, PR_ADDRTYPE), "SMTP") << i;
    // AddRecipientRow writes every recipient as a mail user, with display type 0.
    EXPECT_EQ(Num(r, PR_OBJECT_TYPE), static_cast<LONG>(MAPI_MAILUSER)) << i;
    EXPECT_EQ(Num(r, PR_DISPLAY_TYPE), 0) << i;
  }
  // Display names are joined with "; ", and only To recipients count, so the Cc recipient is left
  // out.
  EXPECT_EQ(Str(m.props, PR_DISPLAY_TO), "Charles Babbage; plain@example.org");
}

// Fields with a default stay "" in cases that give four values. Such a case then adds no
// Content-Type and skips the address check.
TEST_F(MimeToMapiTest, HeadersDecodeFromEveryCharset) {
  const struct {
    const char* subject;  // as written in the header
    const char* from;
    const char* wantSubject;
    const char* wantName;
    const char* contentType = "";  // the message's own charset, for raw 8-bit bytes
    const char* wantAddress = "";
  } cases[] = {
      {"=?ISO-8859-1?Q?R=E9union_=E0_Z=FCrich?=", "=?iso-8859-1?q?Fran=E7ois?= <f@example.org>",
       "R\xC3\xA9union \xC3\xA0 Z\xC3\xBCrich", "Fran\xC3\xA7ois"},
      {"=?KOI8-R?B?8NLJ18XUIPfTxc0=?=", "=?koi8-r?b?6dfBzg==?= <ivan@example.org>",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x92\xD1\x81\xD0\xB5\xD0\xBC",
       "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <y@example.jp>",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE5\xB1\xB1\xE7\x94\xB0"},
      {"=?UTF-8?B?8J+Ogg==?= party", "=?utf-8?q?Zo=C3=AB?= <zoe@example.org>",
       "\xF0\x9F\x8E\x82 party", "Zo\xC3\xAB"},
      // Unencoded 8-bit bytes: UTF-8 when valid, else Windows-1252.
      {"Caf\xC3\xA9 ready", "J\xC3\xBCrgen <j@example.org>", "Caf\xC3\xA9 ready", "J\xC3\xBCrgen"},
      {"Caf\xE9 \x80 5", "J\xFCrgen <j@example.org>", "Caf\xC3\xA9 \xE2\x82\xAC 5",
       "J\xC3\xBCrgen"},
      // Every base64 word padded on its own; the blank between encoded words goes.
      {"=?UTF-8?B?SGVsbG8g?= =?UTF-8?B?d29ybGQ=?=",
       "=?UTF-8?B?SmFuZSA=?= =?UTF-8?B?RG9l?= <jane@example.org>", "Hello world", "Jane Doe"},
      // Raw 8-bit bytes in the charset the message declares (EUC-KR under its Windows label,
      // KOI8-R under one iconv does not know), not as Windows-1252.
      {"\xC7\xD1\xB1\xDB", "\xB1\xE8 <kim@example.kr>", "\xED\x95\x9C\xEA\xB8\x80", "\xEA\xB9\x80",
       "text/plain; charset=ks_c_5601-1987"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "x@example.org",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "x@example.org",
       "text/plain; charset=koi8_r"},
      // A single-byte declared charset does not turn valid UTF-8 into mojibake.
      {"Caf\xC3\xA9", "x@example.org", "Caf\xC3\xA9", "x@example.org",
       "text/plain; charset=windows-1251"},
      // Labels as mail clients know them.
      {"=?x-sjis?B?k/qWew==?=", "=?utf8?q?caf=C3=A9?= <c@example.org>", "\xE6\x97\xA5\xE6\x9C\xAC",
       "caf\xC3\xA9"},
      {"=?x-mac-cyrillic?q?=8F=F0=E8=E2=E5=F2?=", "=?iso-8859-1?q?=93Q=94?= <q@example.org>",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xE2\x80\x9CQ\xE2\x80\x9D"},
      // An encoded display name with its address after it, without angle brackets.
      {"s", "=?ks_c_5601-1987?B?x9Gx2w==?= user@example.com", "s", "\xED\x95\x9C\xEA\xB8\x80", "",
       "user@example.com"},
  };
  for (const auto& c : cases) {
    // MIME-Version comes only together with a declared charset, so the other cases are bare RFC
    // 822 messages.
    std::string contentType =
        *c.contentType != '\0'
            ? std::string("MIME-Version: 1.0\nContent-Type: ") + c.contentType + "\n"
            : "";
    // Every case builds a From, a To, a Subject, the optional Content-Type, a blank line and a
    // one-line body.
    Converted m =
        Convert(std::string("From: ") + c.from + "\nTo: x@example.org\nSubject: " + c.subject +
                "\n" + contentType + "\nbody\n");
    EXPECT_EQ(Str(m.props, PR_SUBJECT), c.wantSubject) << c.subject;
    EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), c.wantName) << c.from;
    if (*c.contentType != '\0') {  // the header block reads in the same charset
      EXPECT_NE(Str(m.props, PR_TRANSPORT_MESSAGE_HEADERS).find(c.wantSubject), std::string::npos);
    }
    // Only the last case writes an address after its encoded name without angle brackets, so only
    // that case checks the address.
    if (*c.wantAddress != '\0') {
      EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), c.wantAddress) << c.from;
    }
  }
}

// A short word with its colon is split off as the prefix. Times, longer words and a subject with
// no colon keep an empty prefix.
TEST_F(MimeToMapiTest, SubjectPrefixIsAShortWordWithItsColon) {
  const struct {
    const char* subject;
    const char* prefix;
  } cases[] = {{"RE: Budget", "RE: "}, {"Fwd: Budget", "Fwd: "},
               {"AW: Budget", "AW: "}, {"Re:Budget", "Re:"},
               {"10:30 meeting", ""},  {"Budget: final", ""},
               {"Subject", ""},        {"\xD0\x9D\xD0\xB0: x", "\xD0\x9D\xD0\xB0: "}};
  // The message carries nothing but a Subject header and a one-line body, so the prefix rule is
  // the only thing under test.
  for (const auto& c : cases) {
    Converted m = Convert(std::string("Subject: ") + c.subject + "\n\nx\n");
    EXPECT_EQ(Str(m.props, PR_SUBJECT_PREFIX), c.prefix) << c.subject;
    // Adding the prefix length to the pointer skips that many bytes. For "Re:Budget" the prefix is
    // 3 bytes, which leaves "Budget". An empty prefix leaves the whole subject.
    EXPECT_EQ(Str(m.props, PR_NORMALIZED_SUBJECT), c.subject + std::string(c.prefix).size())
        << c.subject;
  }
}

TEST_F(MimeToMapiTest, GroupsGiveTheirMembersAndBccNeedsTheFlag) {
  // The group "Team" holds two members. The empty group contributes none, because CollectMailboxes
  // walks each group's members one level deeper and finds nothing there.
  const std::string mime =
      "From: a@example.org\n"
      "To: Team: ada@example.org, Charles <charles@example.org>;, undisclosed-recipients:;\n"
      "Bcc: Hidden <hidden@example.org>\n"
      "Subject: Team\n\nx\n";
  // Without CCSF_INCLUDE_BCC, WriteRecipients never reads the Bcc header.
  Converted without = Convert(mime);
  ASSERT_EQ(without.recipients.size(), 2u);
  EXPECT_EQ(Str(without.recipients[0], PR_SMTP_ADDRESS), "ada@example.org");
  EXPECT_EQ(Str(without.recipients[1], PR_DISPLAY_NAME), "Charles");
  // With the flag, the Bcc kind is added last, so its single row follows the two To rows at index
  // 2.
  Converted with = Convert(mime, CCSF_INCLUDE_BCC);
  ASSERT_EQ(with.recipients.size(), 3u);
  EXPECT_EQ(Num(with.recipients[2], PR_RECIPIENT_TYPE), static_cast<LONG>(MAPI_BCC));
  EXPECT_EQ(Str(with.recipients[2], PR_SMTP_ADDRESS), "hidden@example.org");
  // PR_DISPLAY_BCC is set as soon as Bcc recipients are written.
  EXPECT_EQ(Str(with.props, PR_DISPLAY_BCC), "Hidden");
}

TEST_F(MimeToMapiTest, PeopleWithoutAnAddressKeepTheirNames) {
  // The From has a name and no address. The To list holds a name alone, a bare word and a name
  // followed by an address without angle brackets.
  Converted m = Convert(
      "From: \"Unknown Sender\"\nTo: \"Unknown\", postmaster, Ann Lee a.lee@example.org\n"
      "Subject: s\n\nx\n");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), "Unknown Sender");
  // A sender with no address keeps the name but gets no SMTP address property at all.
  EXPECT_FALSE(Has(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS));
  const struct {
    const char* name;
    const char* address;  // "" for none
  } expected[] = {{"Unknown", ""}, {"postmaster", "postmaster"}, {"Ann Lee", "a.lee@example.org"}};
  ASSERT_EQ(m.recipients.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Str(m.recipients[i], PR_DISPLAY_NAME), expected[i].name) << i;
    const Props& r = m.recipients[i];
    // An address counts only when the property exists and its type is not PT_ERROR.
    bool hasAddress = Has(r, PR_SMTP_ADDRESS) && r.at(PROP_ID(PR_SMTP_ADDRESS)).type != PT_ERROR;
    EXPECT_EQ(hasAddress, *expected[i].address != '\0') << i;  // a table row: PT_ERROR if none
    if (*expected[i].address != '\0') {
      EXPECT_EQ(Str(m.recipients[i], PR_SMTP_ADDRESS), expected[i].address) << i;
    }
  }
}

// Each case names the content headers, a raw body and the UTF-8 body expected with CRLF line ends.
TEST_F(MimeToMapiTest, BodiesDecodeTransferEncodingsAndCharsets) {
  const struct {
    const char* name;
    const char* contentHeaders;
    const char* body;
    const char* wantBody;
  } cases[] = {
      {"8bit latin1",
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit",
       "Gr\xFC\xDF"
       "e\n",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n"},
      {"qp utf-8",
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable",
       "Caf=C3=A9 =E2=82=AC=\n5\n",
       "Caf\xC3\xA9 \xE2\x82\xAC"
       "5\r\n"},
      {"base64 koi8-r",
       "Content-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: base64", "8NLJ18XU\n",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"unknown charset", "Content-Type: text/plain; charset=x-no-such-charset", "\x93quoted\x94\n",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D\r\n"},
      {"no type, 8-bit", "", "na\xEFve\n", "na\xC3\xAFve\r\n"},
      {"iso-2022-jp", "Content-Type: text/plain; charset=iso-2022-jp", "\x1B$BF|K\\8l\x1B(B\n",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"},
      // Latin-1 and US-ASCII labels mean Windows-1252, as in every mail client.
      {"latin1 label", "Content-Type: text/plain; charset=ISO-8859-1", "\x93hi\x94 \x80\n",
       "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC\r\n"},
      {"us-ascii label", "Content-Type: text/plain; charset=us-ascii", "\x96\n",
       "\xE2\x80\x93\r\n"},
      {"windows label", "Content-Type: text/plain; charset=ks_c_5601-1987", "\xC7\xD1\xB1\xDB\n",
       "\xED\x95\x9C\xEA\xB8\x80\r\n"},
      {"label iconv knows", "Content-Type: text/plain; charset=utf-7", "caf+AOk-\n",
       "caf\xC3\xA9\r\n"},
      {"unknown label, UTF-8", "Content-Type: text/plain; charset=x-unknown", "caf\xC3\xA9\n",
       "caf\xC3\xA9\r\n"},
  };
  for (const auto& c : cases) {
    // The newline that ends the header block is added only when the case has content headers.
    std::string headers = *c.contentHeaders != '\0' ? c.contentHeaders + std::string("\n") : "";
    Converted m = Convert("Subject: b\nMIME-Version: 1.0\n" + headers + "\n" + c.body);
    EXPECT_EQ(Str(m.props, PR_BODY), c.wantBody) << c.name;
    // A text/plain body never produces a PR_HTML property.
    EXPECT_FALSE(Has(m.props, PR_HTML)) << c.name;
  }
}

TEST_F(MimeToMapiTest, HtmlIsStoredAsUtf8WithAPlainBodyBesideIt) {
  // HTML only, in Windows-1251 as its meta tag says: PR_HTML becomes UTF-8 and says so.
  Converted html = Convert(
      "Subject: h\nContent-Type: text/html\nContent-Transfer-Encoding: 8bit\n\n"
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
      "<style>p{color:red}</style></head><body><p>\xCF\xF0\xE8\xE2\xE5\xF2 &amp; hi</p>"
      "<p>Line<br>two</p></body></html>\n");
  // The meta tag now names utf-8 and the old label is gone, so the HTML declares the charset it is
  // stored in.
  std::string stored = Str(html.props, PR_HTML);
  EXPECT_NE(stored.find("charset=utf-8"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("1251"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos);
  EXPECT_EQ(Num(html.props, PR_INTERNET_CPID), 65001);
  // The plain body is made from the HTML. The entity is decoded, the two paragraphs are parted by
  // a blank line, <br> becomes one CRLF, and the style text and the last line end are dropped.
  EXPECT_EQ(Str(html.props, PR_BODY),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 & hi\r\n\r\nLine\r\ntwo");

  Converted both = Convert(
      "Subject: a\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
      "Content-Type: text/plain; charset=iso-8859-1\n\nPlain \xE9\n--b\n"
      "Content-Type: text/html; charset=iso-8859-1\n\n<p>Rich \xE9</p>\n--b--\n");
  EXPECT_EQ(Str(both.props, PR_BODY), "Plain \xC3\xA9");  // the last newline is the boundary's
  EXPECT_EQ(Str(both.props, PR_HTML), "<p>Rich \xC3\xA9</p>");
  // Alternative parts become the body and the HTML, never attachments.
  EXPECT_TRUE(both.attachments.empty());

  // The message ends at the blank line after its headers, so it has neither a text body nor an
  // HTML body, yet its subject is still kept.
  Converted none = Convert("From: a@example.org\nSubject: nothing\n\n");
  EXPECT_FALSE(Has(none.props, PR_BODY));
  EXPECT_FALSE(Has(none.props, PR_HTML));
  EXPECT_EQ(Str(none.props, PR_SUBJECT), "nothing");
}

// The message holds an HTML part that points to an inline image by cid, and a PDF named in RFC
// 2231 form. It also holds a text part named by an encoded word, an empty attachment and an
// unnamed octet-stream part, which makes five attachments.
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
  // The image tag adds nothing to the plain body, and the line end after "Logo:" is dropped.
  EXPECT_EQ(Str(m.props, PR_BODY), "Logo:");
  ASSERT_EQ(m.attachments.size(), 5u);
  const struct {
    const char* name;
    const char* extension;
    const char* mimeType;
    std::string data;
    bool hidden;
  } expected[] = {
      {"image.png", ".png", "image/png", "\x89PNG\r\n\x1a\n", true},
      {"R\xC3\xA9sum\xC3\xA9.pdf", ".pdf", "application/pdf", "%PDF-1.4", false},
      {"Notiz \xC3\xBC.txt", ".txt", "text/plain", "note text", false},
      {"empty.dat", ".dat", "application/octet-stream", "", false},
      {"attachment.bin", ".bin", "application/octet-stream", "\x01\x02", false},
  };
  // Parts with no name get one from their type: image.png for the inline image and attachment.bin
  // for the unnamed octet-stream part.
  for (size_t i = 0; i < m.attachments.size(); ++i) {
    const Props& a = m.attachments[i].props;
    EXPECT_EQ(Num(a, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_BY_VALUE)) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_LONG_FILENAME), expected[i].name) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_FILENAME), expected[i].name) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_EXTENSION), expected[i].extension) << i;
    EXPECT_EQ(Str(a, PR_ATTACH_MIME_TAG), expected[i].mimeType) << i;
    // The data is compared after the transfer encoding is decoded. The empty part gives empty
    // data.
    EXPECT_EQ(Str(a, PR_ATTACH_DATA_BIN), expected[i].data) << i;
    // Only the image that the HTML refers to by cid is hidden.
    EXPECT_EQ(Num(a, PR_ATTACHMENT_HIDDEN), expected[i].hidden ? 1 : 0) << i;
    EXPECT_EQ(Num(a, PR_RENDERING_POSITION), -1) << i;
  }
  // The Content-ID is stored without its angle brackets.
  EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_CONTENT_ID), "logo@x");
  EXPECT_EQ(Num(m.attachments[0].props, PR_ATTACH_FLAGS), 4);
  // The PDF carries no attachment flags, so the flag value 4 marks only the inline image.
  EXPECT_FALSE(Has(m.attachments[1].props, PR_ATTACH_FLAGS));
}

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
  // The top part is multipart with no charset. MessageCharset therefore falls back to
  // FirstTextCharset, which finds the koi8-r text part, and the raw bytes of the last case are
  // read in that charset.
  for (const auto& c : cases) {
    Converted m = Convert(std::string("Subject: a\nMIME-Version: 1.0\n"
                                      "Content-Type: multipart/mixed; boundary=b\n\n"
                                      "--b\nContent-Type: text/plain; charset=koi8-r\n\nbody\n"
                                      "--b\n") +
                          c.headers + "\n\n%PDF-1.4\n--b--\n");
    // The koi8-r text part becomes the body, so the named part is the only attachment.
    ASSERT_EQ(m.attachments.size(), 1u) << c.headers;
    EXPECT_EQ(Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), c.name) << c.headers;
  }
}

TEST_F(MimeToMapiTest, AttachedMessagesStayEmbeddedTwoLevelsDeep) {
  // Two levels of message/rfc822 nest inside each other, each with its own boundary.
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
  // The outer body keeps only the text part. The newline before the boundary belongs to the
  // boundary, so it is not in the body.
  EXPECT_EQ(Str(m.props, PR_BODY), "See below.");
  ASSERT_EQ(m.attachments.size(), 1u);
  const Attachment& first = m.attachments[0];
  EXPECT_EQ(Num(first.props, PR_ATTACH_METHOD), static_cast<LONG>(ATTACH_EMBEDDED_MSG));
  // The attachment's display name is the decoded subject of the inner message.
  EXPECT_EQ(Str(first.props, PR_DISPLAY_NAME_ATTACH), "Inn\xC3\xA9r");
  ASSERT_NE(first.embedded, nullptr);
  const Converted& inner = *first.embedded;
  EXPECT_EQ(Str(inner.props, PR_SUBJECT), "Inn\xC3\xA9r");
  EXPECT_EQ(Str(inner.props, PR_BODY), "Inner body.");
  EXPECT_EQ(Str(inner.props, PR_SENDER_NAME), "Inner");
  EXPECT_EQ(Str(inner.props, PR_MESSAGE_CLASS), "IPM.Note");
  // The inner message keeps a header block of its own, holding its own To header.
  EXPECT_NE(Str(inner.props, PR_TRANSPORT_MESSAGE_HEADERS).find("To: t@example.org"),
            std::string::npos);
  // The inner To address becomes a recipient of the embedded message rather than of the outer one.
  ASSERT_EQ(inner.recipients.size(), 1u);
  ASSERT_EQ(inner.attachments.size(), 1u);
  ASSERT_NE(inner.attachments[0].embedded, nullptr);
  EXPECT_EQ(Str(inner.attachments[0].embedded->props, PR_SUBJECT), "Deepest");
  EXPECT_EQ(Str(inner.attachments[0].embedded->props, PR_BODY), "Deep.");
}

TEST_F(MimeToMapiTest, RepliesKeepTheirThread) {
  Converted root = Convert(
      "From: a@example.org\nSubject: Plan\nDate: Tue, 01 Dec 2026 09:15:00 +0000\n"
      "Message-ID: <root@example.org>\n\nx\n");
  Converted reply = Convert(
      "From: b@example.org\nSubject: Re: Plan\nDate: Wed, 02 Dec 2026 09:15:00 +0000\n"
      "Message-ID: <reply-2@example.org>\nIn-Reply-To: <reply-1@example.org>\n"
      "References: <root@example.org>\n <reply-1@example.org>\n\nx\n");
  EXPECT_EQ(Str(reply.props, PR_IN_REPLY_TO_ID), "<reply-1@example.org>");
  // References was folded over two lines and is stored as one line, its ids parted by a single
  // blank.
  EXPECT_EQ(Str(reply.props, PR_INTERNET_REFERENCES), "<root@example.org> <reply-1@example.org>");
  // The topic drops the "Re: " prefix, so the reply and the root share the topic "Plan".
  EXPECT_EQ(Str(reply.props, PR_CONVERSATION_TOPIC), "Plan");
  std::string rootIndex = Str(root.props, PR_CONVERSATION_INDEX);
  std::string replyIndex = Str(reply.props, PR_CONVERSATION_INDEX);
  // Both indexes are 22 bytes long, so the reply gets no longer index than the root.
  ASSERT_EQ(rootIndex.size(), 22u);
  ASSERT_EQ(replyIndex.size(), 22u);
  EXPECT_EQ(rootIndex[0], 1);
  EXPECT_EQ(rootIndex.substr(6), replyIndex.substr(6));  // one conversation GUID
  // Bytes 1 to 5 must differ between the two messages, while bytes from 6 on are shared.
  EXPECT_NE(rootIndex.substr(1, 5), replyIndex.substr(1, 5));
}

TEST_F(MimeToMapiTest, TimesComeOnlyFromDatesThatParse) {
  // A missing Date, a Date that does not parse and an empty Date each give no time property. The
  // message is still converted.
  for (const char* date : {"", "Date: next tuesday-ish\n", "Date: \n"}) {
    Converted m = Convert(std::string("From: a@example.org\n") + date + "Subject: t\n\nx\n");
    EXPECT_FALSE(Has(m.props, PR_CLIENT_SUBMIT_TIME)) << date;
    EXPECT_FALSE(Has(m.props, PR_MESSAGE_DELIVERY_TIME)) << date;
    EXPECT_EQ(Str(m.props, PR_SUBJECT), "t");
  }
  // A Received header alone gives a delivery time. The submit time comes only from Date, so it
  // stays unset.
  Converted received =
      Convert("Received: by mx; Tue, 01 Dec 2026 09:20:00 +0000\nSubject: t\n\nx\n");
  EXPECT_FALSE(Has(received.props, PR_CLIENT_SUBMIT_TIME));
  // This is the same 09:20 UTC instant as the newest Received header of ReceivedMail.
  EXPECT_EQ(Str(received.props, PR_MESSAGE_DELIVERY_TIME), Ticks(1796116800));
}

// Each loop run wraps the text in a multipart/mixed part whose boundary is bi. For depth 2, the
// leaf sits inside b0, and that part sits inside b1. The boundaries differ, so each delimiter
// closes only its own level.
std::string Nested(int depth, const std::string& leaf) {
  std::string text = leaf;
  for (int i = 0; i < depth; ++i) {
    text = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
           std::to_string(i) + "\n" + text + "\n--b" + std::to_string(i) + "--\n";
  }
  // The Subject is added once, at the top of the outermost part.
  return "Subject: deep\n" + text;
}

// The chain runs from "level 0" at the top down to "level depth", which holds the body "bottom".
// NestedMessages(2), for example, gives level 0, then level 1, then level 2.
std::string NestedMessages(int depth) {
  std::string text = "Subject: level " + std::to_string(depth) + "\n\nbottom\n";
  for (int i = depth - 1; i >= 0; --i) {
    text = "Subject: level " + std::to_string(i) + "\nContent-Type: message/rfc822\n\n" + text;
  }
  return text;
}

// Each case gives a part of the body that must survive, or "" to skip that check, and the number
// of attachments expected.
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
    // Every case gets the IPM.Note message class, the empty input included.
    EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note") << c.name;
    if (*c.wantBodyPart != '\0') {
      EXPECT_NE(Str(m.props, PR_BODY).find(c.wantBodyPart), std::string::npos)
          << c.name << ": " << Str(m.props, PR_BODY);
    }
    EXPECT_EQ(m.attachments.size(), c.attachments) << c.name;
  }
}

// Structures GMime misreads, or that it leaves unsplit, keep all their content: subject, body,
// and each attachment as "name|type|content" (an embedded message as "subject|body").
TEST_F(MimeToMapiTest, StructuresGMimeMisreadsKeepTheirContent) {
  // The data is 5 + 41 + 8 = 54 bytes with many NULs. PartContent decodes x-uuencode parts through
  // DecodeUuencode instead of GMime's decoder, so lines that lost their trailing blanks still
  // decode to these bytes.
  const std::string uuData =
      std::string("A\0\0\0B", 5) + std::string(41, '\0') + std::string("hello\0\0\0", 8);
  const struct {
    const char* name;
    std::string mime;
    const char* subject;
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
  for (const auto& c : cases) {
    // SCOPED_TRACE labels every failure in this run of the loop with the name of the case.
    SCOPED_TRACE(c.name);
    Converted m = Convert(c.mime);
    EXPECT_EQ(Str(m.props, PR_SUBJECT), c.subject);
    EXPECT_EQ(Str(m.props, PR_BODY), c.body);
    std::vector<std::string> attachments;
    // An embedded message is shown as "subject|body", and any other attachment as
    // "name|type|data", so one vector comparison checks them all.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Converted m = Convert(c.mime);
    // The HTML is matched by substring, so HTML around the expected text may differ.
    if (c.html != nullptr)
      EXPECT_NE(Str(m.props, PR_HTML).find(c.html), std::string::npos) << Str(m.props, PR_HTML);
    else
      EXPECT_FALSE(Has(m.props, PR_HTML));
    EXPECT_EQ(Str(m.props, PR_BODY), c.body);
    std::vector<std::string> attachments;
    for (const Attachment& a : m.attachments) {
      // PR_ATTACHMENT_HIDDEN is written as "0" or "1", so hidden and shown images can be told
      // apart in the string.
      attachments.push_back(Str(a.props, PR_ATTACH_LONG_FILENAME) + "|" +
                            Str(a.props, PR_ATTACH_MIME_TAG) + "|" +
                            std::to_string(Num(a.props, PR_ATTACHMENT_HIDDEN)));
    }
    EXPECT_EQ(attachments, c.attachments);
  }
}

// The chain is NestedMessages(100), 100 levels of message/rfc822 below the top message.
TEST_F(MimeToMapiTest, MessagesNestedAHundredDeepKeepEveryLevel) {
  // A message file is read back with at most 32 levels of embedded messages; past 32 levels the
  // rest is kept as one .eml file.
  Converted m = Convert(NestedMessages(100));
  // The loop walks down while each level holds exactly one attachment and that attachment is an
  // embedded message.
  const Converted* level = &m;
  int depth = 0;
  while (level->attachments.size() == 1 && level->attachments[0].embedded != nullptr) {
    level = level->attachments[0].embedded.get();
    ++depth;
  }
  // Level 32 is the last embedded message. Its one attachment holds the rest as a file instead.
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(Str(level->props, PR_SUBJECT), "level 32");
  ASSERT_EQ(level->attachments.size(), 1u);
  const Props& rest = level->attachments[0].props;
  EXPECT_EQ(Str(rest, PR_ATTACH_LONG_FILENAME), "message.eml");
  // The .eml file is named after the subject of the first level it holds, which is level 33.
  EXPECT_EQ(Str(rest, PR_DISPLAY_NAME_ATTACH), "level 33");
  std::string eml = Str(rest, PR_ATTACH_DATA_BIN);
  // The file holds every level below, down to the deepest subject and the body "bottom".
  EXPECT_NE(eml.find("Subject: level 100"), std::string::npos);
  EXPECT_NE(eml.find("bottom"), std::string::npos);
}

TEST_F(MimeToMapiTest, LargeAttachmentArrivesWhole) {
  std::string data(10 * 1024 * 1024, '\0');
  // The pattern gives varied bytes, NULs among them. For i = 1 it gives 7919 >> 3 = 989, which
  // becomes 989 − 3 × 256 = 221 as a char.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 7919) >> 3);
  // g_base64_encode returns a newly allocated string. It is appended to the message and then freed
  // with g_free, and it holds the whole 10 MiB as one line with no wraps.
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
  // EXPECT_TRUE reports only that the condition failed, without printing both 10 MiB strings.
  EXPECT_TRUE(Str(m.attachments[0].props, PR_ATTACH_DATA_BIN) == data);
  // The size is compared as a LONG, which holds the 10 MiB easily.
  EXPECT_EQ(Num(m.attachments[0].props, PR_ATTACH_SIZE), static_cast<LONG>(data.size()));
}

TEST_F(MimeToMapiTest, FailuresOfTheMessageAreReturned) {
  for (const char* operation : {"IMessage::SetProps", "IMessage::CreateAttach"}) {
    // Faults set up in an earlier run of the loop are cleared first, so each run injects just one
    // failure.
    fault::Reset();
    fault::FailCall(operation, 1, MAPI_E_NOT_ENOUGH_MEMORY);
    // PropList::Apply returns the error of SetProps as it is, so the injected HRESULT must reach
    // the caller of WriteMessageFile unchanged.
    EXPECT_EQ(WriteMessageFile(RelatedMail, 0, dir_.File("failed.msg")), MAPI_E_NOT_ENOUGH_MEMORY)
        << operation;
  }
}

// A message with a bit of everything, for the readers other programs use.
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
// The expected UTF-8 of RichMail's encoded Subject, which the reader's output must contain
// exactly.
const char* const RichSubject =
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x94 R\xC3\xA9union";

TEST_F(MimeToMapiTest, MsgconvertReadsTheFile) {
  // The test is skipped rather than failed when the external converter is not on the PATH.
  if (!Available("command -v msgconvert"))
    GTEST_SKIP() << "msgconvert is not installed";
  // Convert leaves the message file at path_, which the command below reads.
  Convert(RichMail);
  std::string eml = dir_.File("rich.eml");
  // 2>&1 puts the converter's errors into the captured output.
  RunCommand("cd " + dir_.Path() + " && msgconvert --outfile " + eml + " " + path_ + " 2>&1");
  std::string text = testhost::ReadWholeFile(eml);
  ASSERT_FALSE(text.empty()) << "msgconvert wrote nothing";
  for (const char* expected : {"charles@example.org", "mary@example.org", "ada@example.org",
                               "report.pdf", "Inner note", "JVBERi0xLjQK", "Plain R"}) {
    // On failure, only the first 3000 characters of the output are shown.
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
  // The size of 9 follows from the attachment's 12 base64 characters without padding: 12 × 6 / 8 =
  // 9 bytes.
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
    size_t recipients;  // with Bcc
    size_t attachments;
  } samples[] = {{"01-plain.eml", 1, 0},     {"04-inline-image.eml", 1, 1},
                 {"06-forwarded.eml", 1, 1}, {"08-cyrillic.eml", 1, 0},
                 {"09-japanese.eml", 1, 0},  {"11-bcc.eml", 3, 0},
                 {"12-group.eml", 2, 0}};
  for (const auto& sample : samples) {
    std::string mime = testhost::ReadWholeFile(folder + sample.file);
    ASSERT_FALSE(mime.empty()) << sample.file;
    // CCSF_INCLUDE_BCC lets the Bcc sample count all three of its recipients.
    Converted m = Convert(mime, CCSF_INCLUDE_BCC);
    // Subject and sender address must both be present in every sample.
    EXPECT_NE(Str(m.props, PR_SUBJECT), "<missing>") << sample.file;
    EXPECT_NE(Str(m.props, PR_SENDER_SMTP_ADDRESS), "<missing>") << sample.file;
    EXPECT_TRUE(Has(m.props, PR_BODY)) << sample.file;
    EXPECT_EQ(m.recipients.size(), sample.recipients) << sample.file;
    EXPECT_EQ(m.attachments.size(), sample.attachments) << sample.file;
  }
}

}  // namespace
