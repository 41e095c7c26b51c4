// MapiToMime on messages built through IMessage, read back with GMime; and on the .msg corpus,
// compared with what @kenjiuno/msgreader reads from the same files.
#include "platform/converter/mapi_to_mime.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/common/utf.h"
#include "platform/converter/mapi_to_mime_test_util.h"
#include "platform/converter/ole_attachment.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"
#include "platform/ole32/storage_tree.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;
using namespace m2xtest;

// The bytes hold NULs, so the length 16 is given explicitly; without it the string would stop at
// the first NUL.
const std::string Png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The 20 includes the NUL after the newline, and 300 0xFF bytes follow, so the round trip must
// carry bytes that are not text.
const std::string Pdf = std::string("%PDF-1.4\n\x00\x01\x02 binary", 20) + std::string(300, '\xFF');

// A message being built through IMessage, converted, and read back with GMime.
class MapiToMimeTest : public ::testing::Test {
 protected:
  // Each test gets a new message backed by m.msg in its own temporary directory; `storage_`
  // receives the storage that the message lives in.
  void SetUp() override { message_ = NewMessage(dir_.File("m.msg"), &storage_); }
  // The message is released before the storage it lives in; either may be null if SetUp failed.
  void TearDown() override {
    if (message_ != nullptr)
      message_->Release();
    if (storage_ != nullptr)
      storage_->Release();
  }
  // EXPECT rather than ASSERT, so a failed conversion still returns whatever `mime` holds and the
  // caller's checks report it.
  std::string Convert(DWORD encoding = IET_QP, ULONG flags = 0) {
    converter::MimeWriteSettings settings;
    settings.encoding = encoding;
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message_, flags, settings, &mime), S_OK);
    return mime;
  }
  // Keeps the raw text in `raw_` so that tests can search it and print it on failure.
  Parsed ConvertAndParse(DWORD encoding = IET_QP) {
    raw_ = Convert(encoding);
    return Parse(raw_);
  }

  testhost::TempDir dir_;
  IStorage* storage_ = nullptr;
  IMessage* message_ = nullptr;
  std::string raw_;
};

TEST_F(MapiToMimeTest, HeadersComeFromTheProperties) {
  // The subject is non-ASCII and long, so it must be encoded and folded. The transport headers
  // carry a Subject that must not replace PR_SUBJECT, and a List-Id and Received that must be
  // copied.
  SetProps(message_, {Text(PR_SUBJECT,
                           u8"R\u00E9union \u2014 \u65E5\u672C budget for the "
                           u8"second quarter, with a subject long enough to fold"),
                      Text(PR_SENT_REPRESENTING_NAME, u8"Ad\u00E1 Lovelace"),
                      Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, "ada@example.org"),
                      Text(PR_SENT_REPRESENTING_ADDRTYPE, "SMTP"),
                      Text(PR_SENDER_NAME, "Assistant"), Text(PR_SENDER_ADDRTYPE, "EX"),
                      Text(PR_SENDER_EMAIL_ADDRESS, "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ASSISTANT"),
                      Text(PR_SENDER_SMTP_ADDRESS, "assistant@example.org"),
                      Time(PR_CLIENT_SUBMIT_TIME, 1700000000), Time(PR_CREATION_TIME, 1600000000),
                      Text(PR_INTERNET_MESSAGE_ID, "<abc.123@example.org>"),
                      Text(PR_IN_REPLY_TO_ID, "<parent@example.org>"),
                      Text(PR_INTERNET_REFERENCES, "<root@example.org> <parent@example.org>"),
                      Long(PR_IMPORTANCE, 2),
                      Text(PR_TRANSPORT_MESSAGE_HEADERS,
                           "Received: from relay.example.org\r\n\tby mx.example.org\r\n"
                           "Subject: not this one\r\nList-Id: <team.example.org>\r\n\r\n")});
  AddRecipient(message_, "Charles Babbage", "charles@example.org", "SMTP", "", MAPI_TO);
  AddRecipient(message_, u8"Mary S\u00F6merville", "/O=ORG/CN=MARY", "EX", "mary@example.org",
               MAPI_CC);
  AddRecipient(message_, "Grace Hopper", "grace@example.org", "SMTP", "", MAPI_BCC);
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
  // The date is the submit time 1700000000, not the creation time 1600000000.
  EXPECT_EQ(parsed.date, 1700000000);
  EXPECT_EQ(parsed.messageId, "abc.123@example.org");
  EXPECT_EQ(parsed.headers["In-Reply-To"], "<parent@example.org>");
  EXPECT_EQ(parsed.headers["References"], "<root@example.org> <parent@example.org>");
  // PR_IMPORTANCE 2 gives both Importance: high and X-Priority 1.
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
  // The EX sender has no SMTP address, so the only mail address available is the one in the From
  // line of the transport headers.
  SetProps(message_, {Text(PR_SENDER_NAME, "Ada"), Text(PR_SENDER_ADDRTYPE, "EX"),
                      Text(PR_SENDER_EMAIL_ADDRESS, "/O=ORG/CN=RECIPIENTS/CN=ADA"),
                      Text(PR_TRANSPORT_MESSAGE_HEADERS, "From: Ada <ada@example.org>\r\n\r\n")});
  AddRecipient(message_, u8"B\u00F6b Builder", "/O=ORG/CN=RECIPIENTS/CN=BOB", "EX", "", MAPI_TO);
  AddRecipient(message_, "Resend copy", "copy@example.org", "SMTP", "",
               static_cast<ULONG>(0x10000000 | MAPI_TO));  // MAPI_P1: not an addressee
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.from, "ada@example.org");
  // One "to:" entry with nothing after the colon: Bob, written by name alone. The P1 recipient is
  // not written at all.
  EXPECT_EQ(parsed.recipients, std::vector<std::string>{"to:"}) << raw_;
  EXPECT_EQ(raw_.find("/O=ORG"), std::string::npos) << raw_;
  // The non-ASCII name becomes an encoded word inside quotes, with no angle address after it.
  EXPECT_NE(raw_.find("To: \"=?UTF-8?Q?B=C3=B6b_Builder?=\"\r\n"), std::string::npos) << raw_;
}

// A recipient is written with the mail address it has, wherever it keeps it, and otherwise by
// name alone: never with an address made up from a name, never as an empty group.
TEST_F(MapiToMimeTest, RecipientsWithoutAMailAddress) {
  // `name`, `address`, `type` and `smtp` are the recipient's properties; `written` is the exact To
  // value expected; `recipient` is the parsed entry, as "to:" followed by the address, or nothing.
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
  };
  // `all` collects the expected CC entries that have an address and `named` those that don't, each
  // in case order.
  std::vector<std::string> all, named;
  for (const Case& c : cases) {
    IStorage* storage = nullptr;
    // A new message for each case, released at the end of the iteration, so its To field holds
    // that one recipient.
    IMessage* message = NewMessage(dir_.File("r.msg"), &storage);
    AddRecipient(message, c.name, c.address, c.type, c.smtp, MAPI_TO);
    // The same recipient also goes onto the fixture message as CC, building up the combined field
    // checked after the loop.
    AddRecipient(message_, c.name, c.address, c.type, c.smtp, MAPI_CC);
    std::string mime;
    ASSERT_EQ(converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &mime), S_OK);
    message->Release();
    storage->Release();
    EXPECT_NE(mime.find(std::string("To: ") + c.written + "\r\n"), std::string::npos)
        << c.name << "\n"
        << mime;
    EXPECT_EQ(Parse(mime).recipients, std::vector<std::string>{c.recipient}) << mime;
    (std::strchr(c.recipient, '@') ? all : named).push_back(std::string("cc") + (c.recipient + 2));
  }
  // All in one field: each one of the list still, those known by name last.
  all.insert(all.end(), named.begin(), named.end());
  // Converts the fixture message, which now has all eight recipients in CC.
  Parsed parsed = ConvertAndParse();
  EXPECT_EQ(parsed.recipients, all) << raw_;
  // ":;" would be a group with no members.
  EXPECT_EQ(raw_.find(":;"), std::string::npos) << raw_;
  ExpectWellFormed(raw_);
}

// Readers drop the spaces at the ends of a field, so the writer must carry them itself.
TEST_F(MapiToMimeTest, SubjectsKeepTheirSpaces) {
  // Spaces at the start, at the end, or both; runs inside; nothing but spaces; spaces next to a
  // fold in long subjects; and non-ASCII.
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
    // Each iteration sets PR_SUBJECT on the same fixture message again before converting.
    SetProps(message_, {Text(PR_SUBJECT, subject)});
    Parsed parsed = ConvertAndParse();
    EXPECT_EQ(parsed.subject, subject) << raw_;
    ExpectWellFormed(raw_);
  }
}

// Message IDs are identifiers: an encoded word in their place would be another ID.
TEST_F(MapiToMimeTest, MessageIdsAreWrittenRaw) {
  // Both IDs hold non-ASCII, which would otherwise invite encoding.
  const std::string id = u8"<caf\u00E9.1@example.org>", parent = u8"<\u00E9t\u00E9@example.org>";
  const std::string references = "<root@example.org> " + parent;
  SetProps(message_, {Text(PR_INTERNET_MESSAGE_ID, id), Text(PR_IN_REPLY_TO_ID, parent),
                      Text(PR_INTERNET_REFERENCES, references)});
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  // No encoded word anywhere in the output.
  EXPECT_EQ(raw_.find("=?"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("Message-ID: " + id + "\r\n"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("\r\nIn-Reply-To: " + parent + "\r\n"), std::string::npos) << raw_;
  EXPECT_NE(raw_.find("\r\nReferences: " + references + "\r\n"), std::string::npos) << raw_;
  // The parser gives the ID without its angle brackets: substr(1, size - 2) drops the first and
  // last characters.
  EXPECT_EQ(parsed.messageId, id.substr(1, id.size() - 2));
}

TEST_F(MapiToMimeTest, BodiesAreAlternativesAndImagesRelated) {
  // The HTML cites cid:Logo@X, while the attachment's Content-ID is logo@x. The expected structure
  // puts the image in multipart/related, so the match ignores case.
  std::string html = "<html><body><p>Caf\xC3\xA9 <img src=\"cid:Logo@X\"></p></body></html>";
  SetProps(message_, {Text(PR_BODY, u8"Caf\u00E9\nsecond line\r\nthird"), Binary(PR_HTML, html),
                      Long(PR_INTERNET_CPID, 65001)});
  AddAttachment(message_, "logo.png", Png, "logo@x", "");
  AddAttachment(message_, u8"R\u00E9sum\u00E9 \u65E5\u672C.pdf", Pdf, "", "");
  // A Content-ID that the HTML never cites, so this attachment goes to multipart/mixed, with its
  // given MIME type text/plain.
  AddAttachment(message_, "notes.bin", "abc", "unused@x", "text/plain");
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  // Only the cited image shares multipart/related with the bodies; the other attachments follow at
  // the mixed level in attachment order.
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),"
            "image/png),application/pdf,text/plain)");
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
  // The non-ASCII file name is written as an RFC 2231 parameter in percent-encoded UTF-8.
  EXPECT_NE(raw_.find("filename*=UTF-8''R%C3%A9sum%C3%A9"), std::string::npos) << raw_;
  ExpectWellFormed(raw_);
}

// The low 32 bits of `value` as four little-endian bytes: 5 gives 05 00 00 00.
std::string Le32(size_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// An "\x01Ole10Native" stream packaging `data`.
std::string Package(const std::string& label, const std::string& source,
                    const std::string& temporary, const std::string& data) {
  // Layout: two fixed bytes, the label and source each ending in NUL, four fixed bytes, the
  // temporary path's length counting its NUL, the path and its NUL, the data's size, the data. The
  // body is then prefixed with its own size.
  std::string body = std::string("\x02\x00", 2) + label + '\0' + source + '\0' +
                     std::string("\x00\x00\x03\x00", 4) + Le32(temporary.size() + 1) + temporary +
                     '\0' + Le32(data.size()) + data;
  return Le32(body.size()) + body;
}

// Adds an OLE object attachment named `displayName` whose storage, of class `clsid`, holds the
// streams given and a storage "sub" with one stream.
void AddOleObject(IMessage* message, const std::string& displayName, const CLSID& clsid,
                  const std::vector<std::pair<std::u16string, std::string>>& streams) {
  IAttach* attach = nullptr;
  ULONG number = 0;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  // ATTACH_OLE: the data lives in PR_ATTACH_DATA_OBJ as a storage, which is opened below.
  SetProps(attach, {Long(PR_ATTACH_METHOD, ATTACH_OLE), Text(PR_DISPLAY_NAME_ATTACH, displayName)});
  IStorage* storage = nullptr;
  // MAPI_CREATE | MAPI_MODIFY opens a new, writable storage for the attachment's data.
  ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStorage, 0, MAPI_CREATE | MAPI_MODIFY,
                                 reinterpret_cast<IUnknown**>(&storage)),
            S_OK);
  const DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  EXPECT_EQ(storage->SetClass(clsid), S_OK);
  for (const auto& stream : streams) {
    IStream* created = nullptr;
    ASSERT_EQ(storage->CreateStream(stream.first.c_str(), mode, 0, 0, &created), S_OK);
    ULONG written = 0;
    created->Write(stream.second.data(), static_cast<ULONG>(stream.second.size()), &written);
    created->Release();
  }
  IStorage* sub = nullptr;
  // Every object also gets sub/inner holding "deep", so the test can check that nested storages
  // survive.
  ASSERT_EQ(storage->CreateStorage(u"sub", mode, 0, 0, &sub), S_OK);
  IStream* inner = nullptr;
  ASSERT_EQ(sub->CreateStream(u"inner", mode, 0, 0, &inner), S_OK);
  inner->Write("deep", 4, nullptr);
  inner->Release();
  // Children are released before the objects that hold them.
  sub->Release();
  storage->Release();
  attach->Release();
}

// Every cut of a package is refused, so that the object goes out whole instead.
TEST(Ole10Native, PackagesCutShortAreRefused) {
  const std::string whole = Package("a.txt", "C:\\docs\\a.txt", "C:\\tmp\\a.txt", "hello");
  converter::OleFile file;
  // 1252 is the code page used to read the package's strings.
  ASSERT_TRUE(converter::UnpackOle10Native(whole, 1252, &file));
  EXPECT_EQ(file.fileName, "a.txt");
  EXPECT_EQ(file.data, "hello");
  // Every proper prefix, the empty one included, must be refused.
  for (size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(converter::UnpackOle10Native(whole.substr(0, size), 1252, &file)) << size;
  }
  std::string shortTotal = whole;
  // Byte 0 is the low byte of the total size in front of the body.
  shortTotal[0] = 8;  // the package ends before its file
  EXPECT_FALSE(converter::UnpackOle10Native(shortTotal, 1252, &file));
  // Package("a", "a", "a", "x") is 25 bytes: the size field for the data occupies bytes 20 to 23,
  // and size - 2 is 23, its highest byte.
  std::string hugeData = Package("a", "a", "a", "x");
  hugeData[hugeData.size() - 2] = '\xFF';  // the file's size claims 4 GiB
  EXPECT_FALSE(converter::UnpackOle10Native(hugeData, 1252, &file));
}

// OLE objects keep their data in a storage, not a stream: a packaged file comes out as that
// file, anything else as the object's storage in a compound file of its own.
TEST_F(MapiToMimeTest, OleObjectsComeOutWhole) {
  // Storages of class `package` have their Ole10Native stream unpacked; `word` is another class,
  // whose storage is kept whole.
  const CLSID package = {0x0003000C, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const CLSID word = {0x00020906, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // The first 40 bytes of a package: refused when unpacked, so this object goes out as its
  // storage.
  const std::string cut = Package("report.pdf", "C:\\x\\report.pdf", "", Pdf).substr(0, 40);
  AddOleObject(message_, "Package", package,
               {{u"\u0001Ole10Native",
                 Package("report.pdf", "C:\\Users\\ada\\report.pdf", "C:\\Temp\\report.pdf", Pdf)},
                {u"\u0001CompObj", "compobj"}});
  AddOleObject(message_, "", package,
               {{u"\u0001Ole10Native", Package("label", "", "C:\\Temp\\caf\xE9.txt", "text")}});
  AddOleObject(message_, "Cut package", package, {{u"\u0001Ole10Native", cut}});
  AddOleObject(message_, "Microsoft Word Document", word, {{u"WordDocument", "word data"}});
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  // The empty body comes first as text/plain, then the two unpacked files, then the two objects
  // written whole as octet-stream.
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(text/plain,application/pdf,text/plain,application/octet-stream,"
            "application/octet-stream)");
  ASSERT_EQ(parsed.attachments.size(), 4u);
  EXPECT_EQ(parsed.attachments[0].fileName, "report.pdf");
  EXPECT_EQ(parsed.attachments[0].data, Pdf);
  EXPECT_EQ(parsed.attachments[1].fileName, u8"caf\u00E9.txt");
  EXPECT_EQ(parsed.attachments[1].data, "text");
  // An object written whole is named by its display name plus ".bin".
  EXPECT_EQ(parsed.attachments[2].fileName, "Cut package.bin");
  EXPECT_EQ(parsed.attachments[3].fileName, "Microsoft Word Document.bin");
  // The storages written out read back as they were.
  struct Expected {
    // Refers into `parsed`, which outlives the loop below.
    const ParsedAttachment& attachment;
    CLSID clsid;
    std::u16string stream;
    std::string content;
  } expected[] = {{parsed.attachments[2], package, u"\u0001Ole10Native", cut},
                  {parsed.attachments[3], word, u"WordDocument", "word data"}};
  for (const Expected& e : expected) {
    // ReadCompoundFile reads from a path, so the attachment's bytes are written to a file first.
    std::string path = dir_.File("object.bin");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(e.attachment.data.data(), 1, e.attachment.data.size(), out);
    std::fclose(out);
    ole32::StorageNode root;
    ASSERT_EQ(ole32::ReadCompoundFile(path, &root), S_OK) << e.attachment.fileName;
    // The storage's class ID must come back as it was set.
    EXPECT_EQ(std::memcmp(&root.clsid, &e.clsid, sizeof(CLSID)), 0);
    ASSERT_NE(root.Child(e.stream), nullptr);
    EXPECT_EQ(root.Child(e.stream)->data, e.content);
    ASSERT_NE(root.Child(u"sub"), nullptr);
    ASSERT_NE(root.Child(u"sub")->Child(u"inner"), nullptr);
    EXPECT_EQ(root.Child(u"sub")->Child(u"inner")->data, "deep");
  }
  ExpectWellFormed(raw_);
}

TEST_F(MapiToMimeTest, AttachedMessagesNestAsMessageRfc822) {
  SetProps(message_, {Text(PR_SUBJECT, "Outer"), Text(PR_BODY, "outer body")});
  // AddEmbedded returns the attached message, which the test builds and then releases.
  IMessage* inner = AddEmbedded(message_, "Forwarded note");
  SetProps(inner, {Text(PR_SUBJECT, u8"Inner \u00FC"), Text(PR_BODY, "inner body")});
  AddRecipient(inner, "Inner Person", "inner@example.org", "SMTP", "", MAPI_TO);
  IMessage* innermost = AddEmbedded(inner, "Deeper");
  SetProps(innermost, {Text(PR_SUBJECT, "Innermost")});
  AddAttachment(innermost, "deep.png", Png, "", "");
  innermost->Release();
  inner->Release();
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  // Brackets hold the structure of the message inside each message/rfc822 part.
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(text/plain,message/rfc822[multipart/mixed(text/plain,"
            "message/rfc822[multipart/mixed(text/plain,image/png)])])");
  ASSERT_EQ(parsed.embedded.size(), 1u);
  const Parsed& first = parsed.embedded[0];
  EXPECT_EQ(first.subject, u8"Inner \u00FC");
  EXPECT_EQ(first.to, "inner@example.org");
  EXPECT_EQ(first.plain, "inner body");
  ASSERT_EQ(first.embedded.size(), 1u);
  ASSERT_EQ(first.embedded[0].attachments.size(), 1u);
  EXPECT_EQ(first.embedded[0].attachments[0].data, Png);
  // Attached messages are in `embedded`, not counted among attachments.
  EXPECT_EQ(parsed.attachments.size(), 0u);
  ExpectWellFormed(raw_);
}

// 8-bit strings are in the message's code page; the HTML in its Internet code page.
TEST_F(MapiToMimeTest, EightBitStringsAreDecodedWithTheMessageCodePage) {
  // `codePages` are the properties set, `subjectBytes` the 8-bit subject and sender name, and
  // `subject` the UTF-8 expected for both.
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
  };
  for (const Case& c : cases) {
    IStorage* storage = nullptr;
    IMessage* message = NewMessage(dir_.File("cp.msg"), &storage);
    // The same bytes serve as subject and sender name, so both header paths must decode them.
    std::vector<Prop> props = {Text8(PR_SUBJECT, c.subjectBytes),
                               Text8(PR_SENDER_NAME, c.subjectBytes),
                               Text8(PR_SENDER_EMAIL_ADDRESS, "x@example.org")};
    for (const auto& cp : c.codePages)
      props.push_back(Long(cp.first, cp.second));
    SetProps(message, props);
    std::string mime;
    ASSERT_EQ(converter::MapiToMime(message, 0, converter::MimeWriteSettings(), &mime), S_OK);
    Parsed parsed = Parse(mime);
    EXPECT_EQ(parsed.subject, c.subject) << mime;
    EXPECT_EQ(parsed.fromName, c.subject) << mime;
    message->Release();
    storage->Release();
  }
  // PR_HTML bytes in CP1251, and the HTML body as a string when PR_HTML is absent.
  SetProps(message_, {Binary(PR_HTML, "<p>\xCF\xF0\xE8</p>"), Long(PR_INTERNET_CPID, 1251)});
  // The HTML bytes are decoded with PR_INTERNET_CPID 1251.
  EXPECT_EQ(ConvertAndParse().html, u8"<p>\u041F\u0440\u0438</p>");
}

TEST_F(MapiToMimeTest, HtmlBodyStringStandsInForPrHtml) {
  // With only this HTML string and no PR_HTML or PR_BODY, the output is a lone text/html part.
  SetProps(message_, {Text(PROP_TAG(PT_UNICODE, 0x1013), u8"<p>\u00E9t\u00E9</p>")});
  Parsed parsed = ConvertAndParse();
  EXPECT_EQ(parsed.structure, "text/html");
  EXPECT_EQ(parsed.html, u8"<p>\u00E9t\u00E9</p>");
}

TEST_F(MapiToMimeTest, TextBodiesUseTheSessionEncoding) {
  // `encoding` is the session setting, and `transfer` the Content-Transfer-Encoding expected for
  // `body`.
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
    SetProps(message_, {Text(PR_BODY, c.body)});
    Parsed parsed = ConvertAndParse(c.encoding);
    EXPECT_EQ(parsed.plainTransfer, c.transfer) << c.encoding << " " << c.body.substr(0, 10);
    EXPECT_EQ(parsed.plain, c.body);
    ExpectWellFormed(raw_);
  }
}

// Odd messages still convert: nothing set at all, absurd times, a recipient with no address,
// an attachment without data or name, an attached message that is empty.
TEST_F(MapiToMimeTest, OddMessagesStillConvert) {
  // A message with nothing set becomes a single empty text/plain part.
  Parsed empty = ConvertAndParse();
  ASSERT_TRUE(empty.ok) << raw_;
  EXPECT_EQ(empty.structure, "text/plain");
  EXPECT_EQ(empty.plain, "");

  SetProps(message_, {TimeTicks(PR_CLIENT_SUBMIT_TIME, 0x7FFFFFFFFFFFFFFFll),
                      Time(PR_MESSAGE_DELIVERY_TIME, 1500000000),
                      Text(PR_INTERNET_MESSAGE_ID, "not an id\r\nBcc: evil@example.org"),
                      Text(PR_SUBJECT, "two\r\nlines")});
  AddRecipient(message_, "Nobody", "", "SMTP", "", MAPI_TO);
  AddRecipient(message_, "", "", "", "", MAPI_CC);
  AddAttachment(message_, "", "", "", "");
  // Released at once, so the attached message stays empty.
  AddEmbedded(message_, "")->Release();
  Parsed parsed = ConvertAndParse();
  ASSERT_TRUE(parsed.ok) << raw_;
  EXPECT_EQ(parsed.date, 1500000000);
  EXPECT_EQ(parsed.subject, "two lines");
  EXPECT_EQ(parsed.bcc, "");
  EXPECT_EQ(parsed.messageId, "");
  ExpectWellFormed(raw_);

  std::string mime;
  // A null message or a null output string gives MAPI_E_INVALID_PARAMETER.
  EXPECT_EQ(converter::MapiToMime(nullptr, 0, converter::MimeWriteSettings(), &mime),
            MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(converter::MapiToMime(message_, 0, converter::MimeWriteSettings(), nullptr),
            MAPI_E_INVALID_PARAMETER);
}

}  // namespace
