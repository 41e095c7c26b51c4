// MIME to MAPI to MIME through the converter class as the filters use it: created through the
// COM class table, fed a stream whose position stands at its end, saved into a message file,
// and read back out as MIME. Every field a user cares about survives.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/temp_dir.h"

namespace {

// What a message says, as GMime reads it.
struct Summary {
  std::string subject, from, to, cc, bcc, messageId, inReplyTo, references, date;
  std::string plain, html;
  std::map<std::string, std::string> attachments;  // file name to content
  std::vector<std::string> contentIds;
  std::vector<std::string> embeddedSubjects;
};

// Gives the addresses of one header as their addr-specs only, sorted and each followed by ";", so
// display names and order do not count in a comparison. For example, "Bob <b@x>, a@y" becomes
// "a@y;b@x;", and an absent header gives "".
std::string Addresses(GMimeMessage* message, GMimeAddressType type) {
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  std::vector<std::string> addresses;
  // A header that is not there can give no list, so the bound is checked only after the null test.
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      addresses.push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      // A group is flattened into its member mailboxes, so "Team: a@y, b@x;" compares equal to the
      // same two addresses written without the group.
      InternetAddressList* members =
          internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      for (int m = 0; m < internet_address_list_length(members); ++m) {
        InternetAddress* member = internet_address_list_get_address(members, m);
        if (INTERNET_ADDRESS_IS_MAILBOX(member)) {
          addresses.push_back(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(member)));
        }
      }
    }
  }
  // Sorting makes a writer that reorders recipients still match.
  std::sort(addresses.begin(), addresses.end());
  std::string joined;
  for (const std::string& a : addresses)
    joined += a + ";";
  return joined;
}

// Gives a part's bytes after its transfer encoding is undone, so base64 and quoted-printable forms
// of the same file compare equal. A part without content gives "".
std::string Content(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (wrapper == nullptr)
    return std::string();
  GByteArray* bytes = g_byte_array_new();
  GMimeStream* out = g_mime_stream_mem_new_with_byte_array(bytes);
  // The stream must not own the array. The bytes are copied out after the stream is released, and
  // the array is freed by the line that follows.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
  g_mime_data_wrapper_write_to_stream(wrapper, out);
  std::string content(reinterpret_cast<char*>(bytes->data), bytes->len);
  g_object_unref(out);
  g_byte_array_free(bytes, TRUE);
  return content;
}

// Removes every CR and any trailing newlines and spaces, so line endings and trailing blank lines
// do not count. For example, "Hi\r\n \r\n" becomes "Hi".
std::string Trimmed(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

Summary Summarize(const std::string& mime) {
  // GMime is initialized once per process, on the first call, through this static's initializer.
  static bool ready = [] {
    g_mime_init();
    return true;
  }();
  (void)ready;
  Summary s;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // Text that does not parse as a message gives a Summary with every field empty.
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr)
    return s;
  auto text = [](const char* value) { return value != nullptr ? std::string(value) : ""; };
  s.subject = text(g_mime_message_get_subject(message));
  s.from = Addresses(message, GMIME_ADDRESS_TYPE_FROM);
  s.to = Addresses(message, GMIME_ADDRESS_TYPE_TO);
  s.cc = Addresses(message, GMIME_ADDRESS_TYPE_CC);
  s.bcc = Addresses(message, GMIME_ADDRESS_TYPE_BCC);
  s.messageId = text(g_mime_message_get_message_id(message));
  GMimeObject* object = GMIME_OBJECT(message);
  s.inReplyTo = text(g_mime_object_get_header(object, "In-Reply-To"));
  s.references = text(g_mime_object_get_header(object, "References"));
  if (GDateTime* date = g_mime_message_get_date(message)) {
    // The date is kept as Unix seconds, so the same instant written in another time zone compares
    // equal.
    s.date = std::to_string(g_date_time_to_unix(date));
  }
  // The walk visits every part depth first, multipart containers included. Those are skipped by
  // the GMIME_IS_PART test below.
  GMimePartIter* parts = g_mime_part_iter_new(object);
  do {
    GMimeObject* part = g_mime_part_iter_get_current(parts);
    if (part == nullptr)
      break;
    // An attached message is recorded by its subject alone. Its own parts are still reached by the
    // walk, so their bodies and files fill the same fields.
    if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      if (inner != nullptr)
        s.embeddedSubjects.push_back(text(g_mime_message_get_subject(inner)));
      continue;
    }
    if (!GMIME_IS_PART(part))
      continue;
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    const char* cid = g_mime_object_get_content_id(part);
    if (cid != nullptr)
      s.contentIds.push_back(cid);
    GMimeContentType* type = g_mime_object_get_content_type(part);
    // Only a text part with neither a file name nor a Content-ID counts as a body. Named or inline
    // text parts fall through to the attachment branches.
    if (name == nullptr && cid == nullptr && GMIME_IS_TEXT_PART(part)) {
      char* body = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
      std::string content = body != nullptr ? body : "";
      g_free(body);
      bool html = g_mime_content_type_is_type(type, "text", "html");
      // The first plain body and the first HTML body are kept, and later ones are ignored.
      if ((html ? s.html : s.plain).empty())
        (html ? s.html : s.plain) = Trimmed(content);
    } else if (cid != nullptr) {
      // An inline part is known by its Content-ID; a name may be made up for it on the way.
      s.attachments[std::string("cid:") + cid] = Content(GMIME_PART(part));
    } else if (name != nullptr) {
      s.attachments[name] = Content(GMIME_PART(part));
    }
  } while (g_mime_part_iter_next(parts));
  g_mime_part_iter_free(parts);
  g_object_unref(message);
  return s;
}

// Converts through the class table's converter: MIME to a message file and back to MIME.
std::string RoundTrip(const std::string& mime, const std::string& folder) {
  // The converter is made through the class table with CoCreateInstance rather than constructed
  // directly, as the filters obtain it.
  com::ComPtr<IConverterSession> converter;
  EXPECT_EQ(CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IConverterSession, reinterpret_cast<void**>(converter.put())),
            S_OK);
  // The failed EXPECT above has already been recorded; an empty result also makes the caller's
  // comparisons fail.
  if (!converter)
    return std::string();
  // The message file gets a fixed name inside the caller's folder, so every trip needs its own
  // folder.
  std::u16string path = utf::Utf8ToUtf16(kernel32::DosPath(folder + "/m.msg"));
  {
    com::ComPtr<IStream> in;
    CreateStreamOnHGlobal(nullptr, TRUE, in.put());
    ULONG written = 0;
    in->Write(mime.data(), static_cast<ULONG>(mime.size()), &written);  // position at the end
    com::ComPtr<IStorage> storage;
    EXPECT_EQ(StgCreateDocfile(path.c_str(), 0x11002, 0, storage.put()), S_OK);
    com::ComPtr<IMessage> message;
    EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                             MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0,
                             MAPI_UNICODE, message.put()),
              S_OK);
    converter->SetEncoding(IET_QP);
    converter->SetSaveFormat(SAVE_RFC822);
    // Bcc is asked for so that the bcc field can survive the trip.
    EXPECT_EQ(converter->MIMEToMAPI(in.get(), message.get(), nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC),
              S_OK);
    // The message's changes reach its storage first. Commit then puts them in the file that is
    // opened again below.
    message->SaveChanges(FORCE_SAVE);
    storage->Commit(STGC_OVERWRITE);
  }  // the message, its file and the stream are released before the file is opened again

  std::string back;
  com::ComPtr<IStorage> reopened;
  // An exclusive open succeeds only once the handles from the block above are gone.
  EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, reopened.put()),
            S_OK);
  com::ComPtr<IMessage> read;
  EXPECT_EQ(
      OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                     MAPIGetDefaultMalloc(), nullptr, reopened.get(), nullptr, 0, 0, read.put()),
      S_OK);
  com::ComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, out.put());
  EXPECT_EQ(converter->MAPIToMIMEStm(read.get(), out.get(), CCSF_SMTP), S_OK);
  LARGE_INTEGER start{0};
  // Writing left the stream's position at its end, so it is rewound before reading.
  out->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG count = 0;
  // Reads in 4096-byte pieces until a read fails or returns no bytes.
  while (out->Read(buffer, sizeof(buffer), &count) >= 0 && count > 0)
    back.append(buffer, count);
  return back;
}

class RoundTripTest : public ::testing::Test {
 protected:
  // Each test initializes COM on its thread and releases it in TearDown. A failed initialization
  // stops the test before any converter is created.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(RoundTripTest, EverySampleMessageKeepsItsFields) {
  std::vector<std::string> files;
  // Only .eml files are taken, and they are sorted so the order of failures is the same on every
  // run.
  for (const auto& entry : std::filesystem::directory_iterator(ZARVO_SOURCE_DIR "/samples/mail")) {
    if (entry.path().extension() == ".eml")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  // An empty or missing sample folder fails instead of passing with nothing checked.
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    // A fresh folder for each sample keeps one message file from being opened over another.
    testhost::TempDir dir;
    std::string original = testhost::ReadWholeFile(file);
    Summary before = Summarize(original);
    // Both sides go through the same Summarize, so only what the converter changed can differ.
    Summary after = Summarize(RoundTrip(original, dir.Path()));
    EXPECT_EQ(after.subject, before.subject);
    EXPECT_EQ(after.from, before.from);
    EXPECT_EQ(after.to, before.to);
    EXPECT_EQ(after.cc, before.cc);
    EXPECT_EQ(after.bcc, before.bcc);
    EXPECT_EQ(after.messageId, before.messageId);
    EXPECT_EQ(after.inReplyTo, before.inReplyTo);
    EXPECT_EQ(after.references, before.references);
    EXPECT_EQ(after.date, before.date);
    // An HTML-only message gains a plain body made from the HTML; others keep theirs.
    if (!before.plain.empty()) {
      EXPECT_EQ(after.plain, before.plain);
    }
    if (!before.html.empty()) {
      // Only the first 20 bytes of the original HTML must appear in the result, which allows for
      // markup the writer wraps around it. A shorter body is looked for whole.
      EXPECT_NE(after.html.find(before.html.substr(0, 20)), std::string::npos) << after.html;
    }
    EXPECT_EQ(after.attachments, before.attachments);
    EXPECT_EQ(after.contentIds, before.contentIds);
    EXPECT_EQ(after.embeddedSubjects, before.embeddedSubjects);
  }
}

// A body and attachments of megabytes take the ways large values take (a long text through
// its property stream, an attachment decoded straight into its property, the MIME text
// written in pieces) and come back byte for byte.
TEST_F(RoundTripTest, LargeBodiesAndAttachmentsKeepEveryByte) {
  std::string plain, binary, base64;
  // Builds at least 3 MiB (3 << 20 = 3145728 bytes) of CRLF lines. Each line carries two- and
  // four-byte UTF-8 characters and a run of 0 to 89 x's, so line lengths vary.
  for (int i = 0; plain.size() < (3 << 20); ++i)
    plain += "line " + std::to_string(i) + " caf\xC3\xA9 \xF0\x9F\x93\xA7 " +
             std::string(i % 90, 'x') + "\r\n";
  // 3145729 pseudo-random bytes, the top byte of each step of a fixed-seed sequence. Because
  // 3145728 divides by 3, the one extra byte leaves a remainder of 1, so the base64 ends in "=="
  // padding.
  for (uint32_t i = 0, state = 7; i < (3u << 20) + 1; ++i) {
    state = state * 1103515245u + 12345u;
    binary += static_cast<char>(state >> 24);
  }
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(binary.data()), binary.size());
  std::string lines = encoded;
  g_free(encoded);
  // Base64 lines are cut at 76 characters, each ending in CRLF.
  for (size_t at = 0; at < lines.size(); at += 76)
    base64 += lines.substr(at, 76) + "\r\n";
  std::string mime =
      "From: a@example.org\r\nTo: b@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n--p\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
      plain +
      "--p\r\nContent-Type: application/octet-stream; name=\"large.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      base64 +
      "--p\r\nContent-Type: text/csv; name=\"sums.csv\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\na=3Db,caf=C3=A9\r\n--p--\r\n";
  testhost::TempDir dir;
  Summary before = Summarize(mime);
  Summary after = Summarize(RoundTrip(mime, dir.Path()));
  // Checks that the parse of the input itself decoded the file, so a later mismatch comes from the
  // round trip.
  ASSERT_EQ(before.attachments["large.bin"], binary);
  EXPECT_EQ(after.plain, before.plain);
  // EXPECT_TRUE reports a mismatch without printing the megabyte values, as EXPECT_EQ would.
  EXPECT_TRUE(after.attachments == before.attachments);
}

// A content type as "type/subtype; name=value..." without its boundary and file name.
std::string TypeText(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  gchar* bare = g_mime_content_type_get_mime_type(type);
  std::string text = bare;
  g_free(bare);
  GMimeParamList* params = g_mime_content_type_get_parameters(type);
  for (int i = 0; i < g_mime_param_list_length(params); ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
    const char* name = g_mime_param_get_name(param);
    if (g_ascii_strcasecmp(name, "boundary") != 0 && g_ascii_strcasecmp(name, "name") != 0)
      text += std::string("; ") + name + "=" + g_mime_param_get_value(param);
  }
  return text;
}

// The type of a message's top part, its plain body, and each other part that is not a
// multipart as "type|file name|content" (an attached message as "type|subject").
struct Structure {
  std::string rootType, plain;
  std::vector<std::string> parts;
};

Structure StructureOf(const std::string& mime) {
  // Parsing through Summarize first also gives the plain body, by the same rule the sample test
  // uses.
  Summary summary = Summarize(mime);  // initializes GMime
  Structure s;
  s.plain = summary.plain;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr)
    return s;
  // The root type comes from the message's top part, so a multipart/report keeps its report-type
  // here.
  s.rootType = TypeText(g_mime_message_get_mime_part(message));
  GMimePartIter* parts = g_mime_part_iter_new(GMIME_OBJECT(message));
  bool first = true;
  do {
    GMimeObject* part = g_mime_part_iter_get_current(parts);
    if (part == nullptr)
      break;
    // Parts inside an attached message are skipped. The attached message is described by its own
    // entry alone.
    if (GMIME_IS_MESSAGE_PART(g_mime_part_iter_get_parent(parts)))
      continue;  // a part of an attached message
    if (GMIME_IS_MESSAGE_PART(part)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
      // An attached message is written as "type|subject", with no file name or content.
      s.parts.push_back(TypeText(part) + "|" + g_mime_message_get_subject(inner));
    } else if (GMIME_IS_PART(part) && !(first && GMIME_IS_TEXT_PART(part))) {
      const char* name = g_mime_part_get_filename(GMIME_PART(part));
      s.parts.push_back(TypeText(part) + "|" + (name != nullptr ? name : "") + "|" +
                        Content(GMIME_PART(part)));
    }
    // The body: the first text part, or the first alternative.
    if (GMIME_IS_PART(part) && first) {
      // The body search continues past this part only if it was the text/plain member of a
      // multipart/alternative. Then the alternative after it, such as the HTML, is skipped too. In
      // the invitation case the plain part keeps first true, the HTML part clears it, and the
      // calendar part is listed.
      first = g_mime_content_type_is_type(
          g_mime_object_get_content_type(g_mime_part_iter_get_parent(parts)), "multipart",
          "alternative");
      first = first &&
              g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "plain");
    }
  } while (g_mime_part_iter_next(parts));
  g_mime_part_iter_free(parts);
  g_object_unref(message);
  return s;
}

// Turns each LF into CRLF. It is meant for fixtures written with LF only; an existing CRLF would
// gain a second CR.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '\n' ? "\r\n" : std::string(1, c);
  return out;
}

// People come back as they were written: an address without a domain, as archived mail has
// them ("Ann Smith <ann>"), stays an address, and a name without an address stays a name.
TEST_F(RoundTripTest, AddressesWithoutADomainStayAddresses) {
  // Each field must come back as a whole header line, exactly as written here.
  const char* const fields[] = {
      "From: Ann Smith <ann>",
      "To: Bob <bob>, Carol <carol@example.org>",
      "Cc: \"Unknown\"",
  };
  std::string mime;
  for (const char* field : fields)
    mime += std::string(field) + "\r\n";
  mime += "Subject: Old mail\r\n\r\nFrom the archive.\r\n";
  testhost::TempDir dir;
  // A CRLF is put in front so that the first header line has the same CRLF before it as the others
  // when searched for.
  std::string back = "\r\n" + RoundTrip(mime, dir.Path());
  for (const char* field : fields)
    EXPECT_NE(back.find(std::string("\r\n") + field + "\r\n"), std::string::npos) << field << back;
  // The converter must not add a Sender header to the headers it gives back.
  EXPECT_EQ(back.find("\r\nSender:"), std::string::npos) << back;
}

// Reports and the other parts of a message's structure that are not files come back with
// their types, names and bytes; a report as a report, its text still the body. Fixtures in CRLF
// go back as they came (7bit); the LF one needs base64 to keep its bytes.
TEST_F(RoundTripTest, ReportsAndTypedPartsKeepTheirTypes) {
  // Kept in LF, since this text goes into the LF case; the result must give back these bytes with
  // their LFs.
  const std::string dsnStatus =
      "Reporting-MTA: dns; mx.example.org\n\nFinal-Recipient: rfc822; nobody@example.net\n"
      "Action: failed\nStatus: 5.1.1";
  const std::string mdnFields = Crlf(
      "Reporting-UA: mua.example.org\nFinal-Recipient: rfc822; bob@example.org\n"
      "Disposition: manual-action/MDN-sent-manually; displayed");
  const std::string arfFields = Crlf("Feedback-Type: abuse\nUser-Agent: Gen/1.0\nVersion: 1");
  const struct {
    // The case's label, shown through SCOPED_TRACE when a check fails.
    const char* name;
    std::string mime;
    // The expected root type in TypeText's form.
    const char* rootType;
    const char* plain;
    // The expected StructureOf entries, in the order the walk meets the parts.
    std::vector<std::string> parts;
  } cases[] = {
      {"delivery report, LF",
       "From: MAILER-DAEMON@example.org\nSubject: Undelivered\nMIME-Version: 1.0\n"
       "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\n\n"
       "--r\nContent-Type: text/plain; charset=us-ascii\n\nYour message could not be delivered.\n"
       "--r\nContent-Type: message/delivery-status\n\n" +
           dsnStatus +
           "\n--r\nContent-Type: text/rfc822-headers\n\nFrom: ada@example.org\nSubject: Hello\n"
           "--r--\n",
       "multipart/report; report-type=delivery-status",
       "Your message could not be delivered.",
       {"message/delivery-status|details.txt|" + dsnStatus,
        "text/rfc822-headers|headers.txt|From: ada@example.org\nSubject: Hello"}},
      {"read receipt",
       Crlf("From: bob@example.org\nSubject: Read: Plan\nMIME-Version: 1.0\n"
            "Content-Type: multipart/report; report-type=disposition-notification; boundary=r\n\n"
            "--r\nContent-Type: text/plain\n\nThe message was displayed.\n"
            "--r\nContent-Type: message/disposition-notification\n\n") +
           mdnFields + Crlf("\n--r--\n"),
       "multipart/report; report-type=disposition-notification",
       "The message was displayed.",
       {"message/disposition-notification|notification.txt|" + mdnFields}},
      {"abuse report",
       Crlf("From: fbl@example.net\nSubject: FW: spam\nMIME-Version: 1.0\n"
            "Content-Type: multipart/report; report-type=feedback-report; boundary=r\n\n"
            "--r\nContent-Type: text/plain\n\nThis is an abuse report.\n"
            "--r\nContent-Type: message/feedback-report\n\n") +
           arfFields +
           Crlf("\n--r\nContent-Type: message/rfc822\n\nFrom: spammer@example.com\n"
                "Subject: Buy now\n\nSpam.\n--r--\n"),
       "multipart/report; report-type=feedback-report",
       "This is an abuse report.",
       {"message/feedback-report|feedback-report.txt|" + arfFields, "message/rfc822|Buy now"}},
      {"external body",
       Crlf("From: a@example.org\nSubject: Big file\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
            "Fetch it.\n--m\nContent-Type: message/external-body; access-type=URL;\n"
            " URL=\"http://example.org/big.iso\"\n\nContent-Type: application/octet-stream\n\n"
            "--m--\n"),
       "multipart/mixed",
       "Fetch it.",
       {"message/external-body; access-type=URL; URL=http://example.org/big.iso|"
        "external-body.txt|Content-Type: application/octet-stream\r\n"}},
      {"invitation among the alternatives",
       Crlf("From: a@example.org\nSubject: Meeting\nMIME-Version: 1.0\n"
            "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\n"
            "Join us.\n--a\nContent-Type: text/html\n\n<p>Join us.</p>\n"
            "--a\nContent-Type: text/calendar; method=REQUEST; charset=utf-8\n\n"
            "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n--a--\n"),
       "multipart/mixed",
       "Join us.",
       {"text/calendar; method=REQUEST; charset=utf-8|invite.ics|"
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testhost::TempDir dir;
    // The output of the first trip is printed with any failed check below.
    std::string once = RoundTrip(c.mime, dir.Path());
    Structure after = StructureOf(once);
    EXPECT_EQ(after.rootType, c.rootType) << once;
    EXPECT_EQ(after.plain, c.plain);
    EXPECT_EQ(after.parts, c.parts) << once;
    // A second trip changes nothing more: the names and types given the first time hold.
    testhost::TempDir again;
    // The second trip starts from the first trip's MIME, not from the fixture.
    Structure twice = StructureOf(RoundTrip(once, again.Path()));
    EXPECT_EQ(twice.rootType, after.rootType);
    EXPECT_EQ(twice.parts, after.parts);
  }
}

}  // namespace
