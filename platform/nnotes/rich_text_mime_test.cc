// Memos converted to MIME. The MIME is read back with GMime, an independent parser, so the tests
// see what a mail reader would see.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/nnotes/rich_text.h"

namespace {

using nnotes::Attachment;
using nnotes::ConversionSettings;
using nnotes::MemoContent;
using nnotes::RichText;

// Deleter for std::unique_ptr that drops one GObject reference instead of calling delete.
template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
// Owns one reference to a GMime object. Each object made here with a _new or construct call is
// held this way, so it is released at scope exit. Objects reached through getters are borrowed and
// never wrapped.
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// What a reader finds in one leaf part.
struct Leaf {
  std::string type;         // "text/plain"
  std::string disposition;  // "attachment" or ""
  std::string fileName;     // Content-Disposition filename, decoded
  std::string typeName;     // Content-Type name, decoded
  // The Content-Transfer-Encoding GMime parsed for the part; tests compare it with the
  // quoted-printable and base64 constants.
  GMimeContentEncoding encoding;
  std::string content;  // transfer encoding undone
};

// Formats a parsed address the way memo entries are written, as "name <addr>" or a bare addr, so
// whole vectors compare directly with the memo fields. GMime hands back the name already decoded,
// so encoded words and quoted strings read back as plain text. A non-mailbox address (a group)
// yields an empty addr.
std::string Address(InternetAddress* address) {
  const char* name = internet_address_get_name(address);
  std::string addr = INTERNET_ADDRESS_IS_MAILBOX(address)
                         ? internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))
                         : "";
  return name != nullptr && *name != '\0' ? std::string(name) + " <" + addr + ">" : addr;
}

// A null list, as for an absent field, gives an empty vector rather than a crash.
std::vector<std::string> Addresses(InternetAddressList* list) {
  std::vector<std::string> out;
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i)
    out.push_back(Address(internet_address_list_get_address(list, i)));
  return out;
}

// Writing the data wrapper to a memory stream yields the content with its transfer encoding
// undone. The byte array belongs to the stream, so it is copied into the string before the stream
// is released at return.
std::string Decoded(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (wrapper == nullptr)
    return "";
  GPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(wrapper, stream.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// GMime getters return null for absent values; this turns them into empty strings so they can be
// compared.
std::string OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// The message as a reader sees it: header fields, the tree's shape, and its leaves in order.
struct ReadMessage {
  // False when GMime could not build a message; every other field then keeps its default.
  bool parsed = false;
  std::string subject;
  // Tells a missing Subject field from an empty one, which the subject string alone cannot.
  bool hasSubject = false;
  std::vector<std::string> from, to, cc, bcc;
  std::string messageId;
  int64_t date = 0;
  int dateOffsetMinutes = 0;
  // Built by Walk in document order, with each multipart's children bracketed and comma-separated.
  std::string shape;  // "multipart/mixed[text/plain,application/pdf]"
  std::vector<Leaf> leaves;

  // The content of the first body (not attachment) part of that type.
  std::string Body(const std::string& type) const {
    for (const Leaf& leaf : leaves) {
      if (leaf.type == type && leaf.disposition.empty())
        return leaf.content;
    }
    return "<none>";
  }
};

// Depth-first, parents before children. Each object appends its MIME type to the shape and each
// leaf part appends one Leaf, so leaves come in the same order as the shape lists them. In the
// default memo, the two alternative bodies come first and the attachments start at index 2.
// Objects that are neither multipart nor part add only their type.
void Walk(GMimeObject* object, ReadMessage* out) {
  char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object));
  out->shape += type;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    out->shape += "[";
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      out->shape += i == 0 ? "" : ",";
      Walk(g_mime_multipart_get_part(multipart, i), out);
    }
    out->shape += "]";
  } else if (GMIME_IS_PART(object)) {
    GMimePart* part = GMIME_PART(object);
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    out->leaves.push_back(Leaf{
        type, disposition ? OrEmpty(g_mime_content_disposition_get_disposition(disposition)) : "",
        disposition ? OrEmpty(g_mime_content_disposition_get_parameter(disposition, "filename"))
                    : "",
        OrEmpty(g_mime_content_type_get_parameter(g_mime_object_get_content_type(object), "name")),
        g_mime_part_get_content_encoding(part), Decoded(part)});
  }
  // The type string was allocated by GMime and is used both for the shape and for the Leaf, so it
  // is freed only after both.
  g_free(type);
}

// Parses the MIME text into a ReadMessage. g_mime_init runs once per process through call_once,
// even if tests run on several threads. A failed parse returns the default ReadMessage with parsed
// false.
ReadMessage Read(const std::string& mime) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  ReadMessage read;
  if (!message)
    return read;
  read.parsed = true;
  const char* subject = g_mime_message_get_subject(message.get());
  read.hasSubject = subject != nullptr;
  read.subject = OrEmpty(subject);
  read.from = Addresses(g_mime_message_get_from(message.get()));
  read.to = Addresses(g_mime_message_get_to(message.get()));
  read.cc = Addresses(g_mime_message_get_cc(message.get()));
  read.bcc = Addresses(g_mime_message_get_bcc(message.get()));
  read.messageId = OrEmpty(g_mime_message_get_message_id(message.get()));
  // The date becomes Unix seconds plus the UTC offset in minutes. G_TIME_SPAN_MINUTE is
  // microseconds per minute, so an offset of 3600000000 microseconds gives 60.
  if (GDateTime* date = g_mime_message_get_date(message.get())) {
    read.date = g_date_time_to_unix(date);
    read.dateOffsetMinutes =
        static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE);
  }
  if (GMimeObject* body = g_mime_message_get_mime_part(message.get()))
    Walk(body, &read);
  return read;
}

// The raw value of a top-level header field, unfolded; "<none>" when absent.
std::string RawField(const std::string& mime, const std::string& name) {
  // The leading CRLF lets the first field match the same "\r\n" + name pattern as the others. The
  // cut stops at the blank line that ends the header but keeps the CRLF of the last field.
  std::string head = "\r\n" + mime.substr(0, mime.find("\r\n\r\n") + 2);
  // The name must match exactly, case included, and be followed by a colon and one blank.
  size_t start = head.find("\r\n" + name + ": ");
  if (start == std::string::npos)
    return "<none>";
  // Skips the CRLF, the name and ": ", four characters besides the name.
  start += name.size() + 4;
  std::string value;
  // Unfolds the value: each following line that starts with a blank or tab is appended with its
  // CRLF removed and its leading blank kept. For example, "Subject: a\r\n b" gives "a b".
  for (size_t end = head.find("\r\n", start);; end = head.find("\r\n", start)) {
    value += head.substr(start, end - start);
    start = end + 2;
    // The value ends at the end of the header or at the next line that starts a new field.
    if (start >= head.size() || (head[start] != ' ' && head[start] != '\t'))
      return value;
  }
}

// CRLF line ends only, 7-bit text only, no line longer than 78.
void ExpectTidyLines(const std::string& mime) {
  size_t start = 0;
  // Steps through the text one CRLF-terminated line at a time.
  for (size_t end = mime.find("\r\n"); end != std::string::npos; end = mime.find("\r\n", start)) {
    std::string line = mime.substr(start, end - start);
    EXPECT_LE(line.size(), 78u) << line;
    // A lone CR or LF inside a line would show up here.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    for (char c : line)
      ASSERT_TRUE(c >= 0x20 && c < 0x7F) << line;
    start = end + 2;
  }
  // start reaches the size only if the last line ends with CRLF and nothing follows it.
  EXPECT_EQ(start, mime.size()) << "the text does not end with CRLF";
}

// Each byte value from 0 to 255 once, so an attachment carries NUL, CR, LF and every high byte.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes.push_back(static_cast<char>(i));
  return bytes;
}

// Both non-ASCII and far longer than a line, so the file name must take the RFC 2231 continued
// form that a later check looks for.
const char* const LongFileName =
    "\xC3\x9C"
    "bersicht \xC3\xBC"
    "ber das Jahr 2024 und die Pl\xC3\xA4ne f\xC3\xBCr 2025 "
    "(endg\xC3\xBCltig).pdf";  // "Übersicht über ... (endgültig).pdf"

class MemoToMimeTest : public testing::Test {
 protected:
  MemoToMimeTest() {
    // A display name that is not ASCII, so it must go out as encoded words.
    memo_.from = "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m <zoe@example.org>";
    // Three recipients: a quoted name holding a comma, a bare address, and a long non-ASCII name
    // that must be split into several encoded words and folded.
    memo_.sendTo = {"\"Doe, John\" <john@example.org>", "bob@example.org",
                    "Ren\xC3\xA9"
                    "e M\xC3\xBCller-L\xC3\xBC"
                    "denscheidt von W\xC3\xBCrttemberg "
                    "und Hohenzollern-Sigmaringen <renee@example.org>"};
    memo_.copyTo = {
        "\xC3\x9Cnal \xC3\x87"
        "elik <unal@example.org>"};
    // Plain atoms, which the header test expects to be written unencoded.
    memo_.blindCopyTo = {"Audit Trail <audit@example.org>"};
    memo_.subject = Subject;
    memo_.postedDate = {1704189600, 60};  // 2024-01-02 10:00 UTC, 11:00 at +01:00
    memo_.hasPostedDate = true;
    memo_.messageId = "<memo-1@example.org>";
    memo_.body.paragraphs.resize(4);
    // Each run is text, style flags and a link target. The embedded newline must become a line
    // break, and the doubled blank must survive in both bodies.
    memo_.body.paragraphs[0].runs = {
        {"Hello ", 0, ""}, {"team", nnotes::StyleBold, ""}, {",\nsecond  line", 0, ""}};
    // The first link has an ampersand to test attribute escaping. The final run's link is expected
    // to show only as text in the HTML body.
    memo_.body.paragraphs[1].runs = {{"See ", 0, ""},
                                     {"our site", 0, "https://example.org/?a=1&b=2"},
                                     {" and ", 0, ""},
                                     {"https://example.org/x", 0, "https://example.org/x"},
                                     {" <tags> & \"quotes\" ", 0, ""},
                                     {"iu", nnotes::StyleItalic | nnotes::StyleUnderline, ""},
                                     {" ", 0, ""},
                                     {"code", nnotes::StyleMonospace, ""},
                                     {" ", 0, ""},
                                     {"click", 0, "javascript:alert(1)"}};
    // A paragraph with an attachment name renders an "[attachment: name]" marker in both bodies.
    memo_.body.paragraphs[2].attachmentName = LongFileName;
    memo_.body.paragraphs[2].runs = {{"Report:", 0, ""}};
    // Lines a careless writer could take for boundaries.
    memo_.body.paragraphs[3].runs = {{"--=_zarvo_alt_0\n--=_zarvo_mix_0--\n--", 0, ""}};
    // Four attachments: PDF-like bytes under the long name, an empty file, binary data under an
    // upper-case extension, and a name and content shaped like the writer's own boundary lines.
    memo_.attachments = {{LongFileName, "%PDF-1.4\n" + AllBytes()},
                         {"empty.txt", ""},
                         {"photo.JPG", AllBytes() + AllBytes()},
                         {"--=_zarvo_mix_0", "--=_zarvo_mix_0--\r\n"}};
  }

  // Long and not ASCII, with a four-byte character at the end, so the subject needs several
  // encoded words and folding.
  static constexpr const char* Subject =
      "R\xC3\xA9union du comit\xC3\xA9 \xE2\x80\x94 budget 2024, r\xC3\xA9vision finale des "
      "chiffres et du planning pour l'\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";

  MemoContent memo_;
  ConversionSettings settings_;
};

TEST_F(MemoToMimeTest, HeadersReadBackAsTheMemoFields) {
  std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
  ExpectTidyLines(mime);
  ReadMessage read = Read(mime);
  ASSERT_TRUE(read.parsed);
  EXPECT_EQ(read.subject, Subject);
  EXPECT_EQ(read.from,
            std::vector<std::string>{"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m <zoe@example.org>"});
  // The quoted "Doe, John" reads back without its quotes because GMime returns the decoded name.
  EXPECT_EQ(read.to, (std::vector<std::string>{"Doe, John <john@example.org>", "bob@example.org",
                                               memo_.sendTo[2]}));
  EXPECT_EQ(read.cc, memo_.copyTo);
  EXPECT_EQ(read.bcc, memo_.blindCopyTo);
  // GMime returns the Message-ID without its angle brackets.
  EXPECT_EQ(read.messageId, "memo-1@example.org");
  EXPECT_EQ(read.date, 1704189600);
  EXPECT_EQ(read.dateOffsetMinutes, 60);
  // The raw Date shows the local clock at +0100, while read.date is UTC: 1704189600 plus 60 × 60
  // seconds is the written 11:00.
  EXPECT_EQ(RawField(mime, "Date"), "Tue, 02 Jan 2024 11:00:00 +0100");
  EXPECT_EQ(RawField(mime, "MIME-Version"), "1.0");
  // Display names that are plain atoms go as they are; nothing is encoded that need not be.
  EXPECT_EQ(RawField(mime, "Bcc"), "Audit Trail <audit@example.org>");
}

TEST_F(MemoToMimeTest, BodyIsPlainTextAndHtmlAlternativesBesideTheAttachments) {
  std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
  ReadMessage read = Read(mime);
  // Attachments follow the alternative in memo order, with types chosen from their names; the
  // upper-case .JPG still gives image/jpeg.
  EXPECT_EQ(read.shape,
            "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf,"
            "text/plain,image/jpeg,application/octet-stream]");

  // In plain text, a link shows as "text <url>" unless its text is the URL itself, paragraphs end
  // with a blank line, and boundary-like lines stay as they are.
  EXPECT_EQ(read.Body("text/plain"),
            "Hello team,\r\nsecond  line\r\n\r\n"
            "See our site <https://example.org/?a=1&b=2> and https://example.org/x "
            "<tags> & \"quotes\" iu code click <javascript:alert(1)>\r\n\r\n"
            "Report: [attachment: " +
                std::string(LongFileName) +
                "]\r\n\r\n"
                "--=_zarvo_alt_0\r\n--=_zarvo_mix_0--\r\n--\r\n");

  std::string html = read.Body("text/html");
  for (const std::string& expected : {
           std::string("<p>Hello <b>team</b>,<br>\r\nsecond &nbsp;line</p>"),
           std::string("See <a href=\"https://example.org/?a=1&amp;b=2\">our site</a> and "
                       "<a href=\"https://example.org/x\">https://example.org/x</a> "
                       "&lt;tags&gt; &amp; &quot;quotes&quot; <i><u>iu</u></i> "
                       "<code>code</code> click</p>"),
           "<p>Report: <span style=\"font-size:smaller;color:#666666\">[attachment: " +
               std::string(LongFileName) + "]</span></p>",
       }) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected << "\nnot in\n" << html;
  }
  EXPECT_EQ(html.find("javascript"), std::string::npos);  // an unsafe link is shown as text
  // Every body part, meaning those without a disposition, must be quoted-printable.
  for (const Leaf& leaf : read.leaves) {
    if (leaf.disposition.empty()) {
      EXPECT_EQ(leaf.encoding, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    }
  }
}

TEST_F(MemoToMimeTest, AttachmentsKeepTheirBytesAndNames) {
  std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
  ExpectTidyLines(mime);
  ReadMessage read = Read(mime);
  // Two body leaves, then one leaf per attachment, in the order Walk visits them.
  ASSERT_EQ(read.leaves.size(), 2 + memo_.attachments.size());
  for (size_t i = 0; i < memo_.attachments.size(); ++i) {
    const Leaf& leaf = read.leaves[2 + i];
    const Attachment& attachment = memo_.attachments[i];
    EXPECT_EQ(leaf.disposition, "attachment");
    EXPECT_EQ(leaf.fileName, attachment.fileName);
    // The Content-Type name parameter must decode to the same name as the Content-Disposition
    // filename.
    EXPECT_EQ(leaf.typeName, attachment.fileName);
    EXPECT_EQ(leaf.content, attachment.content) << attachment.fileName;
    EXPECT_EQ(leaf.encoding, GMIME_CONTENT_ENCODING_BASE64);
  }
  // A plain ASCII name is written plainly; only others take the RFC 2231 form.
  EXPECT_NE(mime.find("Content-Disposition: attachment; filename=\"empty.txt\"\r\n"),
            std::string::npos);
  EXPECT_NE(mime.find(" filename*0*=utf-8''%C3%9Cbersicht"), std::string::npos);
}

// Each combination of the two settings gives its own tree: without attachments there is no mixed
// wrapper, and without bodyTextAndHtml only text/plain remains.
TEST_F(MemoToMimeTest, SettingsChooseTheShape) {
  struct Case {
    bool textAndHtml;
    bool withAttachment;
    const char* shape;
  } cases[] = {
      {true, true, "multipart/mixed[multipart/alternative[text/plain,text/html],text/plain]"},
      {false, true, "multipart/mixed[text/plain,text/plain]"},
      {true, false, "multipart/alternative[text/plain,text/html]"},
      {false, false, "text/plain"},
  };
  // The plain-text body drops the asterisks around the emphasised word, as the Body check expects.
  memo_.body = nnotes::RichTextFromPlainText("Short *note*.");
  for (const Case& c : cases) {
    memo_.attachments.clear();
    if (c.withAttachment)
      memo_.attachments = {{"notes.txt", "text\r\n"}};
    settings_.bodyTextAndHtml = c.textAndHtml;
    std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
    ExpectTidyLines(mime);
    ReadMessage read = Read(mime);
    EXPECT_EQ(read.shape, c.shape);
    EXPECT_EQ(read.Body("text/plain"), "Short note.\r\n");
    if (c.withAttachment) {
      EXPECT_EQ(read.leaves.back().content, "text\r\n");
    }
  }
}

TEST_F(MemoToMimeTest, TextAttachmentsMayGoQuotedPrintableWithTheirExactBytes) {
  // Bytes quoted-printable must treat with care: a line starting with "From ", an equals sign,
  // lone LF and CR, trailing blanks and tabs, a line far over 76 columns, and UTF-8.
  const std::string text = "From the top = start\nlone LF, lone CR\r, trailing blank \r\n" +
                           std::string(200, 'y') + "\t\r\n\xC3\xA9t\xC3\xA9\0end ";
  memo_.attachments = {{"notes.txt", text}, {"data.bin", text}};
  settings_.attachmentsBase64 = false;
  std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
  ExpectTidyLines(mime);
  ReadMessage read = Read(mime);
  ASSERT_EQ(read.leaves.size(), 4u);
  EXPECT_EQ(read.leaves[2].encoding, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  EXPECT_EQ(read.leaves[2].content, text);
  // Not a text type, so this attachment stays base64 even with attachmentsBase64 false.
  EXPECT_EQ(read.leaves[3].encoding, GMIME_CONTENT_ENCODING_BASE64);  // not text: still base64
  EXPECT_EQ(read.leaves[3].content, text);
  EXPECT_EQ(mime.find("\r\nFrom "), std::string::npos);  // mail stores would mangle such lines
}

TEST_F(MemoToMimeTest, HeaderTextReadsBackExactly) {
  // Covers doubled blanks, a literal that looks like an encoded word and must be encoded so
  // readers do not decode it, mixed scripts that need folding, and one ASCII word longer than any
  // line.
  const char* const subjects[] = {
      "Plain ASCII",
      "Caf\xC3\xA9",
      "two  blanks  kept",
      "=?utf-8?Q?not_an_encoded_word?=",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
      "\xE3\x83\x88 and English, mixed in a subject long enough to need folding twice over "
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5",
      "https://example.org/a/very/long/path/that/is/one/word/longer/than/any/line/may/be/0123",
  };
  for (const char* subject : subjects) {
    memo_.subject = subject;
    std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
    ExpectTidyLines(mime);
    EXPECT_EQ(Read(mime).subject, subject);
  }
  // An atom with an apostrophe, a name with dots and quotes that needs a quoted string with
  // escapes, a comma that needs quoting, and a non-ASCII name that needs encoded words.
  const char* const names[] = {"O'Brien", "J. R. \"Bob\" Dobbs", "Doe, John",
                               "Jos\xC3\xA9 Garc\xC3\xAD"
                               "a"};
  for (const char* name : names) {
    memo_.sendTo = {std::string(name) + " <x@example.org>"};
    std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
    EXPECT_EQ(Read(mime).to, std::vector<std::string>{std::string(name) + " <x@example.org>"});
  }
}

TEST_F(MemoToMimeTest, LineBreaksInFieldsCannotStartNewFields) {
  // HeaderText turns CR and LF into blanks, so the injected text stays inside the field value
  // instead of starting a line.
  memo_.subject = "Hi\r\nBcc: eve@example.org";
  memo_.sendTo = {"Eve\r\nX-Injected: 1 <eve@example.org>"};
  memo_.blindCopyTo.clear();
  memo_.messageId = "<id@example.org>\r\nX-Injected: 2";
  std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
  ExpectTidyLines(mime);
  ReadMessage read = Read(mime);
  // blindCopyTo was cleared, so any Bcc read back could only come from the subject.
  EXPECT_TRUE(read.bcc.empty());
  EXPECT_EQ(mime.find("\r\nX-Injected"), std::string::npos);
  EXPECT_EQ(mime.find("\r\nBcc"), std::string::npos);
  EXPECT_EQ(read.to.size(), 1u);
}

TEST_F(MemoToMimeTest, EmptyMemoStillMakesAWholeMessage) {
  MemoContent empty;
  // A default MemoContent: empty address lists write no field and an empty subject writes none,
  // yet the body alternative is still present.
  std::string mime = nnotes::ConvertMemoToMime(empty, settings_);
  ExpectTidyLines(mime);
  ReadMessage read = Read(mime);
  ASSERT_TRUE(read.parsed);
  EXPECT_FALSE(read.hasSubject);
  EXPECT_TRUE(read.from.empty() && read.to.empty());
  EXPECT_EQ(read.shape, "multipart/alternative[text/plain,text/html]");
  EXPECT_EQ(read.Body("text/plain"), "\r\n");
}

TEST_F(MemoToMimeTest, MissingMessageIdAndDateAreMadeFresh) {
  memo_.messageId.clear();
  memo_.hasPostedDate = false;
  std::string first = nnotes::ConvertMemoToMime(memo_, settings_);
  std::string second = nnotes::ConvertMemoToMime(memo_, settings_);
  // Sixteen hex digits from UniqueName, a dot, Unix seconds, and a domain under .invalid.
  std::regex form("<[0-9a-f]{16}\\.[0-9]+@zarvo\\.invalid>");
  EXPECT_TRUE(std::regex_match(RawField(first, "Message-ID"), form)) << first;
  // Both conversions run within the same second, so only the per-process counter keeps the two IDs
  // apart.
  EXPECT_NE(RawField(first, "Message-ID"), RawField(second, "Message-ID"));
  ReadMessage read = Read(first);
  EXPECT_NEAR(static_cast<double>(read.date), static_cast<double>(std::time(nullptr)), 60);
  // With no posted date, the current time is written in UTC.
  EXPECT_EQ(read.dateOffsetMinutes, 0);
}

TEST_F(MemoToMimeTest, DatesAreWrittenInTheirOwnZone) {
  struct Case {
    int64_t seconds;
    int offset;
    const char* date;
  } cases[] = {
      {0, 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
      {-1, 0, "Wed, 31 Dec 1969 23:59:59 +0000"},
      {951782400, -60, "Mon, 28 Feb 2000 23:00:00 -0100"},    // the day before a leap day
      {1709208000, -330, "Thu, 29 Feb 2024 06:30:00 -0530"},  // half-hour zones, minus sign
      {1735689599, 345, "Wed, 01 Jan 2025 05:44:59 +0545"},   // across a year end
      {-99999999999, 0, "Mon, 01 Jan 1900 00:00:00 +0000"},   // held to what RFC 5322 can say
  };
  for (const Case& c : cases) {
    memo_.postedDate = {c.seconds, c.offset};
    std::string mime = nnotes::ConvertMemoToMime(memo_, settings_);
    EXPECT_EQ(RawField(mime, "Date"), c.date);
    // Negative times, including the clamped one, are checked only in their written form; the
    // clamped one cannot read back as its input.
    if (c.seconds >= 0) {
      ReadMessage read = Read(mime);
      EXPECT_EQ(read.date, c.seconds);
      EXPECT_EQ(read.dateOffsetMinutes, c.offset);
    }
  }
}

}  // namespace
