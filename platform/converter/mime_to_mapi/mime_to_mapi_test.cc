// MimeToMapi from MIME text to a message file on disk and back through IMessage: what a
// received message must look like in Outlook (envelope, people, charsets, bodies, threading).
// Attachments and broken input are in mime_to_mapi_parts_test.cc, other readers of the file
// in mime_to_mapi_readers_test.cc.
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/address_list.h"
#include "platform/common/com_ptr.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/testing/bounded_run.h"
#include "platform/testing/fault.h"

namespace {

using namespace m2mtest;
using namespace mapi32;

// One message that fills every envelope field: two Received headers with the topmost the newest, a
// Sender distinct from From, a To that mixes a named and a bare address, and a Cc whose quoted
// display name holds a comma that must not split it.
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

// AddSenders maps From to the sent-representing properties and Sender, when present, to the sender
// properties, so the two sets here name different people.
TEST_F(MimeToMapiTest, ReceivedMailHasItsEnvelopeAndPeople) {
  Converted m = Convert(ReceivedMail);
  EXPECT_EQ(Str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
  // Only the read and unsent bits are checked: the converted message must be read and not unsent,
  // whatever other flag bits are set.
  EXPECT_EQ(Num(m.props, PR_MESSAGE_FLAGS) & (MSGFLAG_READ | MSGFLAG_UNSENT), MSGFLAG_READ);
  EXPECT_EQ(Str(m.props, PR_SUBJECT), "RE: Budget 2.0");
  // The subject splits into its prefix with the trailing blank and the rest; the conversation
  // topic is that rest, so a reply and its original share it.
  EXPECT_EQ(Str(m.props, PR_SUBJECT_PREFIX), "RE: ");
  EXPECT_EQ(Str(m.props, PR_NORMALIZED_SUBJECT), "Budget 2.0");
  EXPECT_EQ(Str(m.props, PR_CONVERSATION_TOPIC), "Budget 2.0");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), "Ada Lovelace");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), "ada@example.org");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_ADDRTYPE), "SMTP");
  EXPECT_EQ(Str(m.props, PR_SENDER_NAME), "Secretary");
  EXPECT_EQ(Str(m.props, PR_SENDER_EMAIL_ADDRESS), "office@example.org");
  EXPECT_EQ(Str(m.props, PR_SENDER_SMTP_ADDRESS), "office@example.org");
  // The Date's 10:15 at +0100 is 09:15 UTC; Ticks moves those Unix seconds to the FILETIME epoch
  // and 100-ns units.
  EXPECT_EQ(Str(m.props, PR_CLIENT_SUBMIT_TIME), Ticks(1796116500));     // 09:15 UTC
  // 1796116800 is 300 s after the submit time, the topmost Received's 09:20, not the lower one's
  // 09:16.
  EXPECT_EQ(Str(m.props, PR_MESSAGE_DELIVERY_TIME), Ticks(1796116800));  // newest Received
  EXPECT_EQ(Str(m.props, PR_INTERNET_MESSAGE_ID), "<budget-2@example.org>");
  // Importance high and Sensitivity Private both map to the MAPI value 2; 65001 is the UTF-8 code
  // page the charset declares.
  EXPECT_EQ(Num(m.props, PR_IMPORTANCE), 2);
  EXPECT_EQ(Num(m.props, PR_SENSITIVITY), 2);
  EXPECT_EQ(Num(m.props, PR_INTERNET_CPID), 65001);
  // The body's LF line end comes out as CRLF.
  EXPECT_EQ(Str(m.props, PR_BODY), "Numbers attached.\r\n");
  std::string headers = Str(m.props, PR_TRANSPORT_MESSAGE_HEADERS);
  // rfind with position 0 only matches at the start, so the stored headers begin with the topmost
  // Received line.
  EXPECT_EQ(headers.rfind("Received: from relay", 0), 0u) << headers;
  // Header lines keep their order and are joined by CRLF; the body must not leak into this
  // property.
  EXPECT_NE(headers.find("Sensitivity: Private\r\nMIME-Version"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Numbers"), std::string::npos);

  // Two To rows and one Cc row; there is no Bcc header and no flag to include one.
  ASSERT_EQ(m.recipients.size(), 3u);
  const struct {
    LONG type;
    const char* name;
    const char* address;
  } expected[] = {{MAPI_TO, "Charles Babbage", "charles@example.org"},
                  {MAPI_TO, "plain@example.org", "plain@example.org"},
                  {MAPI_CC, "Somerville, Mary", "mary@example.org"}};
  // Rows come in header order, To before Cc, as WriteRecipients collects them.
  for (size_t i = 0; i < 3; ++i) {
    const Props& r = m.recipients[i];
    EXPECT_EQ(Num(r, PR_RECIPIENT_TYPE), expected[i].type) << i;
    EXPECT_EQ(Str(r, PR_DISPLAY_NAME), expected[i].name) << i;
    // For the bare address the display name falls back to the address itself, as DisplayNameOf
    // does.
    EXPECT_EQ(Str(r, PR_EMAIL_ADDRESS), expected[i].address) << i;
    EXPECT_EQ(Str(r, PR_SMTP_ADDRESS), expected[i].address) << i;
    EXPECT_EQ(Str(r, PR_ADDRTYPE), "SMTP") << i;
    EXPECT_EQ(Num(r, PR_OBJECT_TYPE), static_cast<LONG>(MAPI_MAILUSER)) << i;
    EXPECT_EQ(Num(r, PR_DISPLAY_TYPE), 0) << i;
  }
  // PR_DISPLAY_TO joins only the To rows' display names with "; "; the Cc row is left out.
  EXPECT_EQ(Str(m.props, PR_DISPLAY_TO), "Charles Babbage; plain@example.org");
}

// Each case builds a message from its From and Subject, plus a Content-Type only when the case
// gives one, and checks the decoded subject and sender name.
TEST_F(MimeToMapiTest, HeadersDecodeFromEveryCharset) {
  const struct {
    const char* subject;  // as written in the header
    const char* from;
    const char* wantSubject;
    const char* wantName;
    // Default member initializers let most cases list only their first four fields.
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
      // A body charset whose ASCII bytes may be halves of characters (UTF-16, UTF-7) is never
      // the header's: raw bytes read as undeclared, not as CJK code units.
      {"Caf\xE9 cr\xE8me", "J\xFCrgen <j@example.org>", "Caf\xC3\xA9 cr\xC3\xA8me", "J\xC3\xBCrgen",
       "text/plain; charset=utf-16"},
      {"Caf\xE9", "x@example.org", "Caf\xC3\xA9", "x@example.org", "text/plain; charset=utf-7"},
      // Nor does a US-ASCII label, which 8-bit bytes prove wrong, in raw bytes or in words.
      {"Caf\xC3\xA9", "=?us-ascii?q?J=C3=BCrgen?= <j@example.org>", "Caf\xC3\xA9", "J\xC3\xBCrgen",
       "text/plain; charset=us-ascii"},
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
    // Without a Content-Type case the message has no MIME-Version line either, so raw bytes in it
    // carry no declared charset.
    std::string contentType =
        *c.contentType != '\0'
            ? std::string("MIME-Version: 1.0\nContent-Type: ") + c.contentType + "\n"
            : "";
    // To and body stay the same in every case so only the fields under test vary.
    Converted m =
        Convert(std::string("From: ") + c.from + "\nTo: x@example.org\nSubject: " + c.subject +
                "\n" + contentType + "\nbody\n");
    EXPECT_EQ(Str(m.props, PR_SUBJECT), c.wantSubject) << c.subject;
    EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), c.wantName) << c.from;
    // With a declared charset the stored transport headers must hold the subject decoded the same
    // way as PR_SUBJECT.
    if (*c.contentType != '\0') {  // the header block reads in the same charset
      EXPECT_NE(Str(m.props, PR_TRANSPORT_MESSAGE_HEADERS).find(c.wantSubject), std::string::npos);
    }
    // Only the case whose address follows the name without angle brackets checks the address.
    if (*c.wantAddress != '\0') {
      EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), c.wantAddress) << c.from;
    }
  }
}

// A prefix is a short word with its colon, with or without a blank after it; a time, a longer word
// before a colon and a subject with no colon give none, and a non-ASCII word counts too.
TEST_F(MimeToMapiTest, SubjectPrefixIsAShortWordWithItsColon) {
  const struct {
    const char* subject;
    const char* prefix;
  } cases[] = {{"RE: Budget", "RE: "}, {"Fwd: Budget", "Fwd: "},
               {"AW: Budget", "AW: "}, {"Re:Budget", "Re:"},
               {"10:30 meeting", ""},  {"Budget: final", ""},
               {"Subject", ""},        {"\xD0\x9D\xD0\xB0: x", "\xD0\x9D\xD0\xB0: "}};
  for (const auto& c : cases) {
    Converted m = Convert(std::string("Subject: ") + c.subject + "\n\nx\n");
    EXPECT_EQ(Str(m.props, PR_SUBJECT_PREFIX), c.prefix) << c.subject;
    // c.subject plus the prefix's byte length is pointer arithmetic: "RE: Budget" plus 4 is
    // "Budget", and an empty prefix leaves the whole subject.
    EXPECT_EQ(Str(m.props, PR_NORMALIZED_SUBJECT), c.subject + std::string(c.prefix).size())
        << c.subject;
  }
}

// A named group contributes its members, an empty group contributes nothing, and Bcc rows appear
// only with CCSF_INCLUDE_BCC.
TEST_F(MimeToMapiTest, GroupsGiveTheirMembersAndBccNeedsTheFlag) {
  const std::string mime =
      "From: a@example.org\n"
      "To: Team: ada@example.org, Charles <charles@example.org>;, undisclosed-recipients:;\n"
      "Bcc: Hidden <hidden@example.org>\n"
      "Subject: Team\n\nx\n";
  Converted without = Convert(mime);
  // Only the two members of the group remain from To; neither group name becomes a row.
  ASSERT_EQ(without.recipients.size(), 2u);
  EXPECT_EQ(Str(without.recipients[0], PR_SMTP_ADDRESS), "ada@example.org");
  EXPECT_EQ(Str(without.recipients[1], PR_DISPLAY_NAME), "Charles");
  Converted with = Convert(mime, CCSF_INCLUDE_BCC);
  ASSERT_EQ(with.recipients.size(), 3u);
  // The Bcc row is index 2 because WriteRecipients adds Bcc after To and Cc.
  EXPECT_EQ(Num(with.recipients[2], PR_RECIPIENT_TYPE), static_cast<LONG>(MAPI_BCC));
  EXPECT_EQ(Str(with.recipients[2], PR_SMTP_ADDRESS), "hidden@example.org");
  EXPECT_EQ(Str(with.props, PR_DISPLAY_BCC), "Hidden");
}

// People given only by name keep a name-only row or sender property, while a bare word and a name
// followed by an unbracketed address are read as addresses.
TEST_F(MimeToMapiTest, PeopleWithoutAnAddressKeepTheirNames) {
  Converted m = Convert(
      "From: \"Unknown Sender\"\nTo: \"Unknown\", postmaster, Ann Lee a.lee@example.org\n"
      "Subject: s\n\nx\n");
  EXPECT_EQ(Str(m.props, PR_SENT_REPRESENTING_NAME), "Unknown Sender");
  // AddPerson writes only the name when the mailbox has no address, so the sent-representing SMTP
  // address is absent.
  EXPECT_FALSE(Has(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS));
  const struct {
    const char* name;
    const char* address;  // "" for none
  } expected[] = {{"Unknown", ""}, {"postmaster", "postmaster"}, {"Ann Lee", "a.lee@example.org"}};
  // The three To entries give three rows in order; the bare word counts as an address.
  ASSERT_EQ(m.recipients.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Str(m.recipients[i], PR_DISPLAY_NAME), expected[i].name) << i;
    const Props& r = m.recipients[i];
    bool hasAddress = Has(r, PR_SMTP_ADDRESS) && r.at(PROP_ID(PR_SMTP_ADDRESS)).type != PT_ERROR;
    EXPECT_EQ(hasAddress, *expected[i].address != '\0') << i;  // a table row: PT_ERROR if none
    if (*expected[i].address != '\0') {
      EXPECT_EQ(Str(m.recipients[i], PR_SMTP_ADDRESS), expected[i].address) << i;
    }
  }
}

// The recipients of `message` as mailboxes, in the order of its recipient table.
std::vector<mail::Mailbox> RecipientMailboxes(IMessage* message) {
  std::vector<mail::Mailbox> out;
  com::ComPtr<IMAPITable> table;
  ULONG count = 0;
  SRowSet* rows = nullptr;
  if (message->GetRecipientTable(MAPI_UNICODE, table.put()) != S_OK)
    return out;
  // Asks for exactly the row count in one QueryRows call, so tables of tens of thousands of rows
  // are read whole rather than cut at ReadRows's 10000.
  if (table->GetRowCount(0, &count) == S_OK &&
      table->QueryRows(static_cast<LONG>(count), 0, &rows) == S_OK) {
    for (ULONG r = 0; r < rows->cRows; ++r) {
      Props row;
      for (ULONG i = 0; i < rows->aRow[r].cValues; ++i)
        row[PROP_ID(rows->aRow[r].lpProps[i].ulPropTag)] = ValueOf(rows->aRow[r].lpProps[i]);
      // A PT_ERROR column means the row has no address; such a mailbox is compared with an empty
      // address, as the name-only inputs were built.
      bool addressed =
          Has(row, PR_SMTP_ADDRESS) && row.at(PROP_ID(PR_SMTP_ADDRESS)).type != PT_ERROR;
      out.push_back({Str(row, PR_DISPLAY_NAME), addressed ? Str(row, PR_SMTP_ADDRESS) : ""});
      // Each row's values are freed on their own before the row set itself.
      MAPIFreeBuffer(rows->aRow[r].lpProps);
    }
    MAPIFreeBuffer(rows);
  }
  return out;
}

// The mailboxes of every header field `name` in MIME text `text` (of its attached messages too),
// one list for each field, in order.
std::vector<std::vector<mail::Mailbox>> FieldMailboxes(const std::string& text,
                                                       const std::string& name) {
  // Scans the text one line at a time, so headers of the attached message are found as well as the
  // outer ones, in file order.
  std::vector<std::vector<mail::Mailbox>> out;
  for (size_t line = 0; line < text.size();) {
    size_t next = text.find('\n', line);
    // next is the start of the following line, or the text's end when the last line has no
    // newline.
    next = next == std::string::npos ? text.size() : next + 1;
    // Only a line starting with the exact name and a colon matches; "To:" does not match "Cc:",
    // and case matters.
    if (text.compare(line, name.size() + 1, name + ":") != 0) {
      line = next;
      continue;
    }
    size_t end = line;
    // Runs at least once to find the field's first newline, then keeps going while the next line
    // starts with a blank or tab; e.g. the test's ",\n " entries all join into one field.
    do {
      end = text.find('\n', end + 1);
    } while (end != std::string::npos && end + 1 < text.size() &&
             (text[end + 1] == ' ' || text[end + 1] == '\t'));
    size_t begin = line + name.size() + 1;
    // When no newline ends the field, end is npos and substr clamps the huge count, so the field
    // runs to the end of the text.
    out.push_back(mail::ParseAddressList(text.substr(begin, end - begin)));
    line = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Whether `got` is `expected`, or where it first differs.
std::string Compare(const std::vector<mail::Mailbox>& got,
                    const std::vector<mail::Mailbox>& expected) {
  // Compares pairwise over the shorter length and reports the first differing mailbox.
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (got[i].name != expected[i].name || got[i].address != expected[i].address)
      return "differs at " + std::to_string(i) + ": " + mail::ShowMailbox(got[i]);
  }
  // A matching prefix of a different length is reported as its count against the expected count.
  if (got.size() != expected.size())
    return std::to_string(got.size()) + " of " + std::to_string(expected.size());
  // "whole" is the token the large test expects for each part of its report.
  return "whole";
}

// Lists of tens of thousands of people, most of them known only by name (as the converter
// writes recipients without an address), convert whole both ways in time in proportion to
// their size, in a child process that a slow conversion cannot outlast: GMime's reader of
// address lists took time with the square of the names without an address that follow one
// another (40,000 took 10 s to parse and as long again to write).
TEST_F(MimeToMapiTest, ThousandsOfPeopleWithoutAnAddressConvertInTimeInProportion) {
  // 40,000 entries, the size at which quadratic parsing was seen to take seconds.
  constexpr int Count = 40000;
  std::vector<mail::Mailbox> names, mixed, mixedOut;
  std::string namesField, mixedField;
  for (int i = 0; i < Count; ++i) {
    std::string n = std::to_string(i);
    // Every To entry is name-only; the Cc list alternates, even numbers with an address and odd
    // ones name-only.
    names.push_back({"Ann Lee " + n, ""});
    mixed.push_back(i % 2 != 0 ? mail::Mailbox{"Bo " + n, ""}
                               : mail::Mailbox{"Cy " + n, "cy" + n + "@example.org"});
    // Each entry after the first is folded onto its own continuation line, so the fields are tens
    // of thousands of lines long.
    namesField += (i > 0 ? ",\n " : "") + ("\"Ann Lee " + n + "\"");
    mixedField += (i > 0 ? ",\n " : "") +
                  (i % 2 != 0 ? "\"Bo " + n + "\"" : "Cy " + n + " <cy" + n + "@example.org>");
  }
  // The writer puts those known only by name after everyone with an address.
  for (int odd = 0; odd < 2; ++odd) {
    // Evens with addresses first, then odds, each in input order; with Count 4 that is 0, 2, 1, 3.
    for (int i = odd; i < Count; i += 2)
      mixedOut.push_back(mixed[static_cast<size_t>(i)]);
  }
  // The outer message has a name-only From, To of all names and the mixed Cc; its attached
  // message/rfc822 part repeats the names in both From and To.
  const std::string mime =
      "From: \"Unknown Sender\"\nTo: " + namesField + "\nCc: " + mixedField +
      "\nSubject: crowd\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"p\"\n\n"
      "--p\nContent-Type: text/plain\n\nBody\n--p\nContent-Type: message/rfc822\n\n"
      "From: " +
      namesField + "\nTo: " + namesField + "\nSubject: inner\n\nInner\n--p--\n";
  std::string report;
  // The work runs with a 20-second limit and its result string comes back through report, so a
  // hang fails the test instead of stalling it.
  bool finished = testhost::RunWithin(
      20,
      [&] {
        HRESULT hr;
        std::string text;
        std::vector<mail::Mailbox> recipients, inner;
        {
          com::ComPtr<IStorage> storage;
          com::ComPtr<IMessage> message = m2xtest::NewMessage(dir_.File("crowd.msg"), &storage);
          // The MIME is converted into the message, and only on success written back out to text;
          // hr holds the last step's result.
          hr = converter::MimeToMapi(mime, message.get(), 0);
          if (SUCCEEDED(hr))
            hr = converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &text);
          // Recipients are read even after a failed conversion, so a failure also shows as
          // mismatches in the report.
          recipients = RecipientMailboxes(message.get());
          com::ComPtr<IAttach> attach;
          com::ComPtr<IMessage> embedded;
          // Attachment 0 is expected to be the embedded message; if it cannot be opened, inner
          // stays empty and its comparison reports the shortfall.
          if (message->OpenAttach(0, nullptr, 0, attach.put()) == S_OK &&
              attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                   reinterpret_cast<IUnknown**>(embedded.put())) == S_OK) {
            inner = RecipientMailboxes(embedded.get());
          }
        }
        // The first Count rows are taken as To and the rest as Cc, which relies on To rows
        // preceding Cc rows in the table.
        std::vector<mail::Mailbox> to(
            recipients.begin(), recipients.begin() + std::min<size_t>(Count, recipients.size()));
        std::vector<mail::Mailbox> cc(recipients.begin() + static_cast<long>(to.size()),
                                      recipients.end());
        // Two To fields are expected in the written text (outer and attached), one Cc and two
        // From; any other count prints "?".
        auto to2 = FieldMailboxes(text, "To"), cc2 = FieldMailboxes(text, "Cc");
        auto from2 = FieldMailboxes(text, "From");
        // All parts go into one string so a single comparison shows every result; the attached
        // From is compared with the first name only because AddSenders keeps just the first
        // mailbox of From.
        return std::to_string(hr) + "; To " + Compare(to, names) + "; Cc " + Compare(cc, mixed) +
               "; attached To " + Compare(inner, names) + "; written To " +
               (to2.size() == 2 ? Compare(to2[0], names) + ", " + Compare(to2[1], names) : "?") +
               "; written Cc " + (cc2.size() == 1 ? Compare(cc2[0], mixedOut) : "?") +
               "; attached From " + (from2.size() == 2 ? Compare(from2[1], {names[0]}) : "?");
      },
      &report);
  // No answer within the limit, scaled by the build's slowdown factor, means the conversion ran
  // too long.
  ASSERT_TRUE(finished) << "no answer in " << 20 * testhost::BuildSlowdown << " s";
  // hr prints as 0 for S_OK, and every comparison must report whole.
  EXPECT_EQ(report,
            "0; To whole; Cc whole; attached To whole; written To whole, whole; written Cc whole; "
            "attached From whole");
}

// Each case decodes a text body's transfer encoding and charset into UTF-8 with CRLF line ends,
// and must not produce HTML.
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
      // Latin-1 and US-ASCII labels mean Windows-1252, as in every mail client; but 8-bit
      // bytes under a US-ASCII label that are valid UTF-8 are UTF-8.
      {"latin1 label", "Content-Type: text/plain; charset=ISO-8859-1", "\x93hi\x94 \x80\n",
       "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x82\xAC\r\n"},
      {"us-ascii label", "Content-Type: text/plain; charset=us-ascii", "\x96\n",
       "\xE2\x80\x93\r\n"},
      {"us-ascii label, UTF-8", "Content-Type: text/plain; charset=us-ascii",
       "caf\xC3\xA9 \xE2\x82\xAC\n", "caf\xC3\xA9 \xE2\x82\xAC\r\n"},
      {"us-ascii label, UTF-8 in quoted-printable",
       "Content-Type: text/plain; charset=\"US-ASCII\"\nContent-Transfer-Encoding: "
       "quoted-printable",
       "na=C3=AFve\n", "na\xC3\xAFve\r\n"},
      {"latin1 label, UTF-8 bytes", "Content-Type: text/plain; charset=iso-8859-1", "caf\xC3\xA9\n",
       "caf\xC3\x83\xC2\xA9\r\n"},
      {"windows label", "Content-Type: text/plain; charset=ks_c_5601-1987", "\xC7\xD1\xB1\xDB\n",
       "\xED\x95\x9C\xEA\xB8\x80\r\n"},
      {"label iconv knows", "Content-Type: text/plain; charset=utf-7", "caf+AOk-\n",
       "caf\xC3\xA9\r\n"},
      {"unknown label, UTF-8", "Content-Type: text/plain; charset=x-unknown", "caf\xC3\xA9\n",
       "caf\xC3\xA9\r\n"},
  };
  // Note the contrast in the cases: UTF-8 bytes under a US-ASCII label stay UTF-8, while under a
  // Latin-1 label each byte becomes its own character.
  for (const auto& c : cases) {
    // An empty contentHeaders leaves the body with no Content-Type at all.
    std::string headers = *c.contentHeaders != '\0' ? c.contentHeaders + std::string("\n") : "";
    // The blank line after the optional content headers starts the body.
    Converted m = Convert("Subject: b\nMIME-Version: 1.0\n" + headers + "\n" + c.body);
    EXPECT_EQ(Str(m.props, PR_BODY), c.wantBody) << c.name;
    EXPECT_FALSE(Has(m.props, PR_HTML)) << c.name;
  }
}

// HTML is stored as UTF-8 with its charset label rewritten, and a plain body is derived from it or
// taken from a text alternative.
TEST_F(MimeToMapiTest, HtmlIsStoredAsUtf8WithAPlainBodyBesideIt) {
  // HTML only, in Windows-1251 as its meta tag says: PR_HTML becomes UTF-8 and says so.
  Converted html = Convert(
      "Subject: h\nContent-Type: text/html\nContent-Transfer-Encoding: 8bit\n\n"
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
      "<style>p{color:red}</style></head><body><p>\xCF\xF0\xE8\xE2\xE5\xF2 &amp; hi</p>"
      "<p>Line<br>two</p></body></html>\n");
  // The meta tag now declares UTF-8 and the original charset label is gone.
  std::string stored = Str(html.props, PR_HTML);
  EXPECT_NE(stored.find("charset=utf-8"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("1251"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"), std::string::npos);
  EXPECT_EQ(Num(html.props, PR_INTERNET_CPID), 65001);
  // The derived plain body unescapes &amp;, turns the gap between paragraphs into a blank line and
  // br into CRLF, and drops the style element's content.
  EXPECT_EQ(Str(html.props, PR_BODY),
            "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 & hi\r\n\r\nLine\r\ntwo");

  // A multipart/alternative supplies both bodies, each converted from its declared charset, and
  // neither part becomes an attachment.
  Converted both = Convert(
      "Subject: a\nContent-Type: multipart/alternative; boundary=b\n\n--b\n"
      "Content-Type: text/plain; charset=iso-8859-1\n\nPlain \xE9\n--b\n"
      "Content-Type: text/html; charset=iso-8859-1\n\n<p>Rich \xE9</p>\n--b--\n");
  EXPECT_EQ(Str(both.props, PR_BODY), "Plain \xC3\xA9");  // the last newline is the boundary's
  EXPECT_EQ(Str(both.props, PR_HTML), "<p>Rich \xC3\xA9</p>");
  EXPECT_TRUE(both.attachments.empty());

  // A message with an empty body gets neither body property but keeps its subject.
  Converted none = Convert("From: a@example.org\nSubject: nothing\n\n");
  EXPECT_FALSE(Has(none.props, PR_BODY));
  EXPECT_FALSE(Has(none.props, PR_HTML));
  EXPECT_EQ(Str(none.props, PR_SUBJECT), "nothing");
}

// A reply keeps its In-Reply-To and References and shares the conversation topic and index GUID
// with its root.
TEST_F(MimeToMapiTest, RepliesKeepTheirThread) {
  Converted root = Convert(
      "From: a@example.org\nSubject: Plan\nDate: Tue, 01 Dec 2026 09:15:00 +0000\n"
      "Message-ID: <root@example.org>\n\nx\n");
  Converted reply = Convert(
      "From: b@example.org\nSubject: Re: Plan\nDate: Wed, 02 Dec 2026 09:15:00 +0000\n"
      "Message-ID: <reply-2@example.org>\nIn-Reply-To: <reply-1@example.org>\n"
      "References: <root@example.org>\n <reply-1@example.org>\n\nx\n");
  EXPECT_EQ(Str(reply.props, PR_IN_REPLY_TO_ID), "<reply-1@example.org>");
  // References folded over two lines comes back joined by a single blank.
  EXPECT_EQ(Str(reply.props, PR_INTERNET_REFERENCES), "<root@example.org> <reply-1@example.org>");
  EXPECT_EQ(Str(reply.props, PR_CONVERSATION_TOPIC), "Plan");
  std::string rootIndex = Str(root.props, PR_CONVERSATION_INDEX);
  std::string replyIndex = Str(reply.props, PR_CONVERSATION_INDEX);
  // A conversation index is 22 bytes here: a first byte of 1, five further bytes, then a 16-byte
  // GUID, as the slices below assume.
  ASSERT_EQ(rootIndex.size(), 22u);
  ASSERT_EQ(replyIndex.size(), 22u);
  EXPECT_EQ(rootIndex[0], 1);
  EXPECT_EQ(rootIndex.substr(6), replyIndex.substr(6));  // one conversation GUID
  // The five bytes after the first differ between the two messages, whose Dates are a day apart.
  EXPECT_NE(rootIndex.substr(1, 5), replyIndex.substr(1, 5));
}

// A missing, unparsable or blank Date yields neither time, and the rest of the message still
// converts.
TEST_F(MimeToMapiTest, TimesComeOnlyFromDatesThatParse) {
  for (const char* date : {"", "Date: next tuesday-ish\n", "Date: \n"}) {
    Converted m = Convert(std::string("From: a@example.org\n") + date + "Subject: t\n\nx\n");
    EXPECT_FALSE(Has(m.props, PR_CLIENT_SUBMIT_TIME)) << date;
    EXPECT_FALSE(Has(m.props, PR_MESSAGE_DELIVERY_TIME)) << date;
    EXPECT_EQ(Str(m.props, PR_SUBJECT), "t");
  }
  // A Received header alone gives a delivery time but no submit time.
  Converted received =
      Convert("Received: by mx; Tue, 01 Dec 2026 09:20:00 +0000\nSubject: t\n\nx\n");
  EXPECT_FALSE(Has(received.props, PR_CLIENT_SUBMIT_TIME));
  // The Received header's 09:20 UTC, the same instant as the newest Received in ReceivedMail.
  EXPECT_EQ(Str(received.props, PR_MESSAGE_DELIVERY_TIME), Ticks(1796116800));
}

}  // namespace
