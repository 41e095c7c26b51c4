// MapiToMime's header fields, from messages built through IMessage and read back with GMime:
// sender, recipients (never an Exchange name or a made-up address in place of a mail address),
// date, message IDs written raw, subjects keeping their spaces, and 8-bit strings decoded with
// the message's code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_fixture.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"
#include "platform/mapi32/tags.h"
#include "platform/testing/bounded_run.h"

namespace {

using namespace mapi32;
using namespace m2xtest;

TEST_F(MapiToMimeTest, HeadersComeFromTheProperties) {
  SetProps(message_.get(),
           {Text(PR_SUBJECT,
                 u8"R\u00E9union \u2014 \u65E5\u672C budget for the "
                 u8"second quarter, with a subject long enough to fold"),
            Text(PR_SENT_REPRESENTING_NAME, u8"Ad\u00E1 Lovelace"),
            Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, "ada@example.org"),
            Text(PR_SENT_REPRESENTING_ADDRTYPE, "SMTP"), Text(PR_SENDER_NAME, "Assistant"),
            Text(PR_SENDER_ADDRTYPE, "EX"),
            Text(PR_SENDER_EMAIL_ADDRESS, "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ASSISTANT"),
            Text(PR_SENDER_SMTP_ADDRESS, "assistant@example.org"),
            Time(PR_CLIENT_SUBMIT_TIME, 1700000000), Time(PR_CREATION_TIME, 1600000000),
            Text(PR_INTERNET_MESSAGE_ID, "<abc.123@example.org>"),
            Text(PR_IN_REPLY_TO_ID, "<parent@example.org>"),
            Text(PR_INTERNET_REFERENCES, "<root@example.org> <parent@example.org>"),
            Long(PR_IMPORTANCE, 2),
            Text(PR_TRANSPORT_MESSAGE_HEADERS,
                 "Received: from relay.example.org\r\n\tby mx.example.org\r\n"
                 "Subject: not this one\r\nList-Id: <team.example.org>\r\n"
                 ">From relay.example.org\r\n continued, of no field\r\n\r\n")});
  AddRecipient(message_.get(), "Charles Babbage", "charles@example.org", "SMTP", "", MAPI_TO);
  AddRecipient(message_.get(), u8"Mary S\u00F6merville", "/O=ORG/CN=MARY", "EX", "mary@example.org",
               MAPI_CC);
  AddRecipient(message_.get(), "Grace Hopper", "grace@example.org", "SMTP", "", MAPI_BCC);
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.subject,
            u8"R\u00E9union \u2014 \u65E5\u672C budget for the second quarter, "
            u8"with a subject long enough to fold");
  EXPECT_EQ(parsed.from, "ada@example.org");
  EXPECT_EQ(parsed.fromName, u8"Ad\u00E1 Lovelace");
  EXPECT_EQ(parsed.sender, "assistant@example.org");
  EXPECT_EQ(parsed.to, "charles@example.org");
  EXPECT_EQ(parsed.cc, "mary@example.org");
  EXPECT_EQ(parsed.bcc, "grace@example.org");
  EXPECT_EQ(parsed.date, 1700000000);
  EXPECT_EQ(parsed.messageId, "abc.123@example.org");
  EXPECT_EQ(parsed.headers["In-Reply-To"], "<parent@example.org>");
  EXPECT_EQ(parsed.headers["References"], "<root@example.org> <parent@example.org>");
  EXPECT_EQ(parsed.headers["Importance"], "high");
  EXPECT_EQ(parsed.headers["X-Priority"], "1 (Highest)");
  EXPECT_EQ(parsed.headers["List-Id"], "<team.example.org>");
  EXPECT_NE(parsed.headers["Received"].find("mx.example.org"), std::string::npos);
  EXPECT_EQ(parsed.headers["MIME-Version"], "1.0");
  ExpectWellFormed(raw_);
}

// An Exchange directory name is no mail address: without an SMTP address a sender takes the
// address of the received message's own From field, and a recipient is written by name only.
TEST_F(MapiToMimeTest, ExchangeNamesAreNeverWrittenAsAddresses) {
  SetProps(message_.get(),
           {Text(PR_SENDER_NAME, "Ada"), Text(PR_SENDER_ADDRTYPE, "EX"),
            Text(PR_SENDER_EMAIL_ADDRESS, "/O=ORG/CN=RECIPIENTS/CN=ADA"),
            Text(PR_TRANSPORT_MESSAGE_HEADERS, "From: Ada <ada@example.org>\r\n\r\n")});
  AddRecipient(message_.get(), u8"B\u00F6b Builder", "/O=ORG/CN=RECIPIENTS/CN=BOB", "EX", "",
               MAPI_TO);
  AddRecipient(message_.get(), "Resend copy", "copy@example.org", "SMTP", "",
               static_cast<ULONG>(0x10000000 | MAPI_TO));  // MAPI_P1: not an addressee
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.from, "ada@example.org");
  EXPECT_EQ(parsed.recipients, std::vector<std::string>{"to:"}) << raw_;
  EXPECT_EQ(raw_.find("/O=ORG"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("To: \"=?UTF-8?Q?B=C3=B6b_Builder?=\"\r\n"), std::string::npos) << raw_;
}

// A display name that looks like a mail address is the address only when neither whom the
// message was sent for nor its sender has an address field: else anyone could name themselves
// "boss@example.org" and go out as that address. A name kept as a name is quoted.
TEST_F(MapiToMimeTest, AnOriginatorsNameNeverOverridesAnAddress) {
  const struct {
    const char* name;
    std::vector<Prop> props;
    const char* from;    // the From field as written
    const char* sender;  // the Sender field as written, "" for none
  } cases[] = {
      {"beside a sender with an address",
       {Text(PR_SENT_REPRESENTING_NAME, "bogus@acme.com"), Text(PR_SENDER_NAME, "Ada"),
        Text(PR_SENDER_ADDRTYPE, "SMTP"), Text(PR_SENDER_EMAIL_ADDRESS, "ada@example.org")},
       "\"bogus@acme.com\"",
       "Ada <ada@example.org>"},
      {"beside a sender with an SMTP address only",
       {Text(PR_SENT_REPRESENTING_NAME, "bogus@acme.com"),
        Text(PR_SENDER_SMTP_ADDRESS, "ada@example.org")},
       "\"bogus@acme.com\"",
       "<ada@example.org>"},
      {"beside its own Exchange name, the received From giving the address",
       {Text(PR_SENT_REPRESENTING_NAME, "bogus@acme.com"),
        Text(PR_SENT_REPRESENTING_ADDRTYPE, "EX"),
        Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, "/O=ORG/CN=RECIPIENTS/CN=ADA"),
        Text(PR_TRANSPORT_MESSAGE_HEADERS, "From: Ada <ada@example.org>\r\n\r\n")},
       "\"bogus@acme.com\" <ada@example.org>",
       ""},
      {"beside its own SMTP address",
       {Text(PR_SENT_REPRESENTING_NAME, "bogus@acme.com"),
        Text(PR_SENT_REPRESENTING_SMTP_ADDRESS, "ada@example.org")},
       "\"bogus@acme.com\" <ada@example.org>",
       ""},
      {"no address anywhere",
       {Text(PR_SENT_REPRESENTING_NAME, "ada@example.org")},
       "<ada@example.org>",
       ""},
      {"a sender known by name alone",
       {Text(PR_SENDER_NAME, "ada@example.org")},
       "<ada@example.org>",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string mime;
    {
      com::ComPtr<IStorage> storage;
      com::ComPtr<IMessage> message =
          NewMessage(dir_.File(std::string("o") + c.name + ".msg"), &storage);
      ASSERT_NE(message.get(), nullptr);
      SetProps(message.get(), c.props);
      ASSERT_EQ(converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime),
                S_OK);
    }
    mime.insert(0, "\r\n");  // every field, the first too, after a line break
    EXPECT_NE(mime.find(std::string("\r\nFrom: ") + c.from + "\r\n"), std::string::npos) << mime;
    if (*c.sender != '\0') {
      EXPECT_NE(mime.find(std::string("\r\nSender: ") + c.sender + "\r\n"), std::string::npos)
          << mime;
    } else {
      EXPECT_EQ(mime.find("\r\nSender:"), std::string::npos) << mime;
    }
    EXPECT_EQ(mime.find("<bogus@acme.com>"), std::string::npos) << mime;
  }
}

// A recipient is written with the mail address it has, wherever it keeps it, and otherwise by
// name alone: never with an address made up from a name, never as an empty group.
TEST_F(MapiToMimeTest, RecipientsWithoutAMailAddress) {
  struct Case {
    const char *name, *address, *type, *smtp, *written, *recipient;
  } cases[] = {
      {"to@test.com", "", "", "", "<to@test.com>", "to:to@test.com"},
      {"cc@test.com", "", "SMTP", "", "<cc@test.com>", "to:cc@test.com"},
      {"Unknown", "Unknown", "UNKNOWN", "", "\"Unknown\"", "to:"},
      {"", "Plain Name", "SMTP", "", "\"Plain Name\"", "to:"},
      {"New Outlook User", "", "", "", "\"New Outlook User\"", "to:"},
      {"Carol", "carol", "SMTP", "carol@example.org", "Carol <carol@example.org>",
       "to:carol@example.org"},
      {"Dave", "/O=ORG/CN=DAVE", "", "", "\"Dave\"", "to:"},
      {"Two Words <x>", "", "", "", "\"Two Words <x>\"", "to:"},
      // Addresses without a domain, as old mail has them, stay addresses.
      {"Ann Smith", "ann", "SMTP", "ann", "Ann Smith <ann>", "to:ann"},
      {"Bob", "", "", "bob", "Bob <bob>", "to:bob"},
      {"Eve", "eve", "UNKNOWN", "", "\"Eve\"", "to:"},
  };
  std::vector<std::string> all, named;
  for (const Case& c : cases) {
    std::string mime;
    {
      com::ComPtr<IStorage> storage;
      com::ComPtr<IMessage> message = NewMessage(dir_.File("r.msg"), &storage);
      AddRecipient(message.get(), c.name, c.address, c.type, c.smtp, MAPI_TO);
      AddRecipient(message_.get(), c.name, c.address, c.type, c.smtp, MAPI_CC);
      ASSERT_EQ(converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime),
                S_OK);
    }
    EXPECT_NE(mime.find(std::string("To: ") + c.written + "\r\n"), std::string::npos)
        << c.name << "\n"
        << mime;
    EXPECT_EQ(Parse(mime).recipients, std::vector<std::string>{c.recipient}) << mime;
    (std::strlen(c.recipient) > 3 ? all : named).push_back(std::string("cc") + (c.recipient + 2));
  }
  // All in one field: each one of the list still, those known by name last.
  all.insert(all.end(), named.begin(), named.end());
  Parsed parsed = ConvertAndParse();
  EXPECT_EQ(parsed.recipients, all) << raw_;
  EXPECT_EQ(raw_.find(":;"), std::string::npos) << raw_;
  ExpectWellFormed(raw_);
}

// Readers drop the spaces at the ends of a field, so the writer must carry them itself.
TEST_F(MapiToMimeTest, SubjectsKeepTheirSpaces) {
  const std::string subjects[] = {
      "  leading",
      "trailing  ",
      " both ",
      "inner   run and  another",
      "  two words  ",
      "   ",
      "RE: a subject long enough to be folded, with spaces at its end after the fold     ",
      "  the same with spaces at its start, long enough to be folded somewhere in it",
      u8" \u00E9t\u00E9  d\u00E9j\u00E0 ",
  };
  for (const std::string& subject : subjects) {
    SetProps(message_.get(), {Text(PR_SUBJECT, subject)});
    Parsed parsed = ConvertAndParse();
    EXPECT_EQ(parsed.subject, subject) << raw_;
    ExpectWellFormed(raw_);
  }
}

// Message IDs are identifiers: an encoded word in their place would be another ID.
TEST_F(MapiToMimeTest, MessageIdsAreWrittenRaw) {
  const std::string id = u8"<caf\u00E9.1@example.org>", parent = u8"<\u00E9t\u00E9@example.org>";
  const std::string references = "<root@example.org> " + parent;
  SetProps(message_.get(), {Text(PR_INTERNET_MESSAGE_ID, id), Text(PR_IN_REPLY_TO_ID, parent),
                            Text(PR_INTERNET_REFERENCES, references)});
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(raw_.find("=?"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("Message-ID: " + id + "\r\n"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("\r\nIn-Reply-To: " + parent + "\r\n"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("\r\nReferences: " + references + "\r\n"), std::string::npos) << raw_;
  EXPECT_EQ(parsed.messageId, id.substr(1, id.size() - 2));
}

// Received fields of any shape go out in bounded time and keep their text, through MIME and on
// through a second message file: GMime's own formatting of a Received value never returns on
// some that mail carries. Each conversion runs in a child process that a hang cannot outlast.
TEST_F(MapiToMimeTest, ReceivedFieldsOfAnyShapeKeepTheirTextInBoundedTime) {
  std::string longRun = "from";
  for (int i = 0; i < 400; ++i)
    longRun += " [ (";
  const std::string values[] = {
      "from [ (",
      "from [",
      "by ;",
      "(((((",
      "by [ (",
      "from [a (b",
      "for <a@[ (",
      "from [192.0.2.1 (helo=\"mx] by [ ; id <x@[ ( with \"",
      ")))) ]]]] >>>> \"\"\"",
      "from mail.example.org ([192.0.2.1]) by mx.example.org with ESMTP id 4Hx; "
      "Tue, 1 Dec 2026 09:20:00 +0000",
      longRun,
      std::string(300, '('),
      u8"from h\u00F4te.example [ (caf\u00E9 by ;",
      "",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 60));
    SetProps(message_.get(),
             {Text(PR_TRANSPORT_MESSAGE_HEADERS,
                   "Received: " + value + "\r\nList-Id: <kept.example.org>\r\n\r\n")});
    // The message as MIME, then that MIME through a second message file and out again.
    std::string both;
    bool finished = testhost::RunWithin(
        20,
        [&] {
          std::string first = Convert(), second;
          com::ComPtr<IStorage> storage;
          com::ComPtr<IMessage> back = NewMessage(dir_.File("back.msg"), &storage);
          if (converter::MimeToMapi(first, back.get(), 0) == S_OK)
            converter::MapiToMime(back.get(), 0, converter::MimeWriteSettings(), &second);
          return std::to_string(first.size()) + "\n" + first + second;
        },
        &both);
    ASSERT_TRUE(finished) << "no answer in " << 20 * testhost::BuildSlowdown << " s";
    size_t newline = both.find('\n');
    std::string first = both.substr(newline + 1, std::stoul(both.substr(0, newline)));
    std::string second = both.substr(newline + 1 + first.size());
    for (const std::string& mime : {first, second}) {
      Parsed parsed = Parse(mime);
      ASSERT_TRUE(parsed.ok) << mime;
      EXPECT_EQ(mime.rfind("Received:", 0), 0u) << mime;
      EXPECT_EQ(parsed.headers["Received"], value) << mime;
      EXPECT_EQ(parsed.headers["List-Id"], "<kept.example.org>") << mime;
      ExpectWellFormed(mime);
    }
  }
}

// 8-bit strings are in the message's code page; the HTML in its Internet code page.
TEST_F(MapiToMimeTest, EightBitStringsAreDecodedWithTheMessageCodePage) {
  struct Case {
    std::vector<std::pair<ULONG, LONG>> codePages;
    std::string subjectBytes, subject;
  } cases[] = {
      {{{PR_MESSAGE_CODEPAGE, 1251}, {PR_INTERNET_CPID, 65001}},
       "\xCF\xF0\xE8\xE2\xE5\xF2",
       u8"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {{{PR_INTERNET_CPID, 932}}, "\x93\xFA\x96\x7B", u8"\u65E5\u672C"},
      {{{PR_INTERNET_CPID, 65001}}, "Caf\xE9 \x80", u8"Caf\u00E9 \u20AC"},  // 1252
      {{},
       "na\xEF"
       "ve",
       u8"na\u00EFve"},
      {{{PR_MESSAGE_CODEPAGE, 1252}}, "already UTF-8 \xC3\xA9", u8"already UTF-8 \u00E9"},
      // US-ASCII over 8-bit bytes: UTF-8 when they are, else Windows-1252; none of them lost.
      {{{PR_MESSAGE_CODEPAGE, 20127}}, "caf\xC3\xA9 \xE2\x82\xAC", u8"caf\u00E9 \u20AC"},
      {{{PR_MESSAGE_CODEPAGE, 20127}}, "caf\xE9 \x80", u8"caf\u00E9 \u20AC"},
  };
  for (const Case& c : cases) {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> message = NewMessage(dir_.File("cp.msg"), &storage);
    std::vector<Prop> props = {Text8(PR_SUBJECT, c.subjectBytes),
                               Text8(PR_SENDER_NAME, c.subjectBytes),
                               Text8(PR_SENDER_EMAIL_ADDRESS, "x@example.org")};
    for (const auto& cp : c.codePages)
      props.push_back(Long(cp.first, cp.second));
    SetProps(message.get(), props);
    std::string mime;
    ASSERT_EQ(converter::MapiToMime(message.get(), 0, converter::MimeWriteSettings(), &mime), S_OK);
    Parsed parsed = Parse(mime);
    EXPECT_EQ(parsed.subject, c.subject) << mime;
    EXPECT_EQ(parsed.fromName, c.subject) << mime;
  }
  // PR_HTML bytes in CP1251, and the HTML body as a string when PR_HTML is absent.
  SetProps(message_.get(), {Binary(PR_HTML, "<p>\xCF\xF0\xE8</p>"), Long(PR_INTERNET_CPID, 1251)});
  EXPECT_EQ(ConvertAndParse().html, u8"<p>\u041F\u0440\u0438</p>");
}

}  // namespace
