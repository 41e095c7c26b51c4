// A message's values read with GMime; see mail_values.h. Every GMime object is held through
// glib::GPtr, so no path unrefs by hand.
#include "client/mail_values.h"

#include <gmime/gmime.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/tnef_contents.h"
#include "platform/common/gobject_ptr.h"

namespace client {
namespace {

// Runs of blanks, tabs and line ends as one blank, none at either end: a header value folded
// over lines, or encoded words that a writer split otherwise, reads the same.
std::string CollapsedBlanks(const char* text) {
  std::string out;
  if (text == nullptr)
    return out;
  bool blank = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out.push_back(' ');
    blank = false;
    out.push_back(*p);
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Text with its line ends as "\n" (a message file keeps CRLF, MIME text may hold either) and
// without the blanks at the end of each line and the empty lines at its end: a writer adds a
// line end after the last line, and quoted-printable may not keep a blank before a line end.
std::string NormalText(const char* text) {
  std::string out;
  if (text == nullptr)
    return out;
  std::string line;
  auto endLine = [&] {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    out += line;
    out.push_back('\n');
    line.clear();
  };
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\r') {
      endLine();
      if (p[1] == '\n')
        ++p;
    } else if (*p == '\n') {
      endLine();
    } else {
      line.push_back(*p);
    }
  }
  endLine();
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

// The mailboxes of an address list as "name <address>", joined by ", ". A group stands for its
// members: a message file's recipient table has no groups, so its members are the recipients
// a conversion keeps. The address is compared without case (mail systems treat it so, and a
// converter may write the domain otherwise); a display name that only repeats the address,
// or none, is left out, as a reader that fills in the address for a missing name writes it.
void AppendMailboxes(InternetAddressList* list, std::vector<std::string>* out) {
  if (list == nullptr)
    return;
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      AppendMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
      continue;
    std::string addr = Lower(
        CollapsedBlanks(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
    std::string name = CollapsedBlanks(internet_address_get_name(address));
    if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'')
      name = name.substr(1, name.size() - 2);
    if (Lower(name) == addr)
      name.clear();
    out->push_back(name.empty() ? "<" + addr + ">" : name + " <" + addr + ">");
  }
}

std::string Mailboxes(InternetAddressList* list) {
  std::vector<std::string> boxes;
  AppendMailboxes(list, &boxes);
  std::string joined;
  for (const std::string& box : boxes)
    joined += (joined.empty() ? "" : ", ") + box;
  return joined;
}

// The date in UTC: the same moment written in another time zone is the same date.
std::string UtcDate(GDateTime* date) {
  if (date == nullptr)
    return "";
  time_t seconds = static_cast<time_t>(g_date_time_to_unix(date));
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// The SHA-256 of a part's content, transfer encoding decoded, in hexadecimal.
std::string ContentDigest(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  glib::GPtr<GMimeStream> sink(g_mime_stream_null_new());
  glib::GPtr<GMimeStream> filtered(g_mime_stream_filter_new(sink.get()));
  glib::GPtr<GMimeFilter> checksum(g_mime_filter_checksum_new(G_CHECKSUM_SHA256));
  g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), checksum.get());
  if (content != nullptr)
    g_mime_data_wrapper_write_to_stream(content, filtered.get());
  g_mime_stream_flush(filtered.get());
  glib::GCharPtr hex(g_mime_filter_checksum_get_string(GMIME_FILTER_CHECKSUM(checksum.get())));
  return hex != nullptr ? hex.get() : "";
}

// HTML without the <meta> elements that declare its charset. The text is compared decoded
// to UTF-8, so the charset it was written in is not part of it; a converter that writes the
// HTML in another charset writes (or adds) the declaration of that charset.
std::string WithoutCharsetDeclarations(const std::string& html) {
  std::string lower = Lower(html);  // the same length, ASCII letters lowered
  std::string out;
  size_t from = 0;
  for (size_t start = lower.find("<meta"); start != std::string::npos;
       start = lower.find("<meta", from)) {
    size_t end = lower.find('>', start);
    if (end == std::string::npos)
      break;
    std::string tag = lower.substr(start, end + 1 - start);
    bool declaration =
        tag.find("charset") != std::string::npos && (tag.find("http-equiv") == std::string::npos ||
                                                     tag.find("content-type") != std::string::npos);
    out.append(html, from, (declaration ? start : end + 1) - from);
    from = end + 1;
  }
  out.append(html, from, std::string::npos);
  return out;
}

// A part's content, transfer encoding decoded.
std::string DecodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  glib::GPtr<GMimeStream> sink(g_mime_stream_mem_new());
  if (content != nullptr)
    g_mime_data_wrapper_write_to_stream(content, sink.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string Sha256(const std::string& data) {
  glib::GCharPtr hex(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size()));
  return hex.get();
}

// Whether `part` is a winmail.dat: typed as TNEF, or so named and holding TNEF.
bool IsTnef(GMimePart* part, std::string* bytes) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  const char* name = g_mime_part_get_filename(part);
  if (!g_mime_content_type_is_type(type, "application", "ms-tnef") &&
      !g_mime_content_type_is_type(type, "application", "vnd.ms-tnef") &&
      (name == nullptr || g_ascii_strcasecmp(name, "winmail.dat") != 0)) {
    return false;
  }
  *bytes = DecodedContent(part);
  return HasTnefSignature(*bytes);
}

// RTF that wraps HTML or plain text: a reader shows that body, not the RTF.
bool WrapsAnotherBody(const std::string& rtf) {
  std::string head = rtf.substr(0, 1024);
  return head.find("\\fromhtml") != std::string::npos ||
         head.find("\\fromtext") != std::string::npos;
}

// Messages attached inside a winmail.dat are read this many levels deep.
constexpr int MaxTnefDepth = 8;

// A part's text decoded to UTF-8 from its charset.
std::string DecodedText(GMimePart* part) {
  if (!GMIME_IS_TEXT_PART(part))
    return "";
  glib::GCharPtr text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  return NormalText(text.get());
}

// What a walk over one message collects.
class Collector {
 public:
  Collector(std::string prefix, MailValues* values) : prefix_(std::move(prefix)), values_(values) {}

  void Message(GMimeMessage* message) {
    Add("subject", CollapsedBlanks(g_mime_message_get_subject(message)));
    Add("from", Mailboxes(g_mime_message_get_from(message)));
    Add("to", Mailboxes(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_TO)));
    Add("cc", Mailboxes(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_CC)));
    Add("bcc", Mailboxes(g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_BCC)));
    Add("date", UtcDate(g_mime_message_get_date(message)));
    Add("message ID", CollapsedBlanks(g_mime_message_get_message_id(message)));
    if (GMimeObject* body = g_mime_message_get_mime_part(message))
      Walk(body);
    TnefBody();
    Add("plain text", plain_);
    Add("HTML text", html_);
    Add("RTF text", rtf_);
    // An attached message's values follow the message's own.
    values_->fields.insert(values_->fields.end(), attached_.fields.begin(), attached_.fields.end());
  }

 private:
  void Add(const std::string& label, const std::string& value) {
    if (!value.empty())
      values_->fields.emplace_back(prefix_ + label, value);
  }

  // The message's body text is its first plain, first HTML and first RTF part that is not an
  // attachment (no attachment disposition, no file name); every other part with content is an
  // attachment, and an attached message's values are collected as its own.
  void Walk(GMimeObject* object) {
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i)
        Walk(g_mime_multipart_get_part(multipart, i));
      return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
      // Its text is written anew by every conversion, so its values are compared, not its
      // bytes: what it holds is what must be kept.
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
      std::string label = prefix_ + "attached message " + std::to_string(++messages_) + ": ";
      Collector nested(label, &attached_);
      nested.Add("name", CollapsedBlanks(
                             g_mime_object_get_content_disposition_parameter(object, "filename")));
      if (inner != nullptr)
        nested.Message(inner);
      return;
    }
    if (!GMIME_IS_PART(object))
      return;
    GMimePart* part = GMIME_PART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const char* filename = g_mime_part_get_filename(part);
    bool attached = g_mime_part_is_attachment(part) || (filename != nullptr && *filename != '\0');
    if (!attached && g_mime_content_type_is_type(type, "text", "plain") && !havePlain_) {
      havePlain_ = true;
      plain_ = DecodedText(part);
      return;
    }
    if (!attached && g_mime_content_type_is_type(type, "text", "html") && !haveHtml_) {
      haveHtml_ = true;
      html_ = WithoutCharsetDeclarations(DecodedText(part));
      return;
    }
    if (!attached && g_mime_content_type_is_type(type, "text", "rtf") && !haveRtf_) {
      haveRtf_ = true;
      rtf_ = DecodedText(part);
      return;
    }
    std::string tnef;
    if (IsTnef(part, &tnef)) {
      auto contents = std::make_unique<TnefContents>();
      if (ReadTnefContents(tnef, MaxTnefDepth, contents.get())) {
        Tnef(*contents);
        tnefs_.push_back(std::move(contents));
        return;
      }
    }
    MailAttachment attachment;
    attachment.owner = prefix_;
    attachment.name = CollapsedBlanks(filename);
    attachment.contentId = CollapsedBlanks(g_mime_object_get_content_id(object));
    glib::GCharPtr mimeType(g_mime_content_type_get_mime_type(type));
    attachment.type = Lower(mimeType != nullptr ? mimeType.get() : "");
    attachment.digest = ContentDigest(part);
    values_->attachments.push_back(std::move(attachment));
  }

  // A winmail.dat stands for what it holds, as a message file holds it unpacked: its files
  // are the message's attachments, its attached messages the message's, and its body is the
  // message's when the message has none of its own (see TnefBody).
  void Tnef(const TnefContents& contents) {
    for (const TnefAttachment& file : contents.attachments) {
      if (file.message != nullptr) {
        std::string label = prefix_ + "attached message " + std::to_string(++messages_) + ": ";
        Collector nested(label, &attached_);
        nested.Add("name", CollapsedBlanks(file.name.c_str()));
        nested.Add("subject", CollapsedBlanks(file.message->subject.c_str()));
        nested.tnefBody_ = file.message.get();
        nested.TnefBody();
        nested.Add("plain text", nested.plain_);
        nested.Add("HTML text", nested.html_);
        nested.Add("RTF text", nested.rtf_);
        nested.Tnef(*file.message);
        nested.values_->fields.insert(nested.values_->fields.end(), nested.attached_.fields.begin(),
                                      nested.attached_.fields.end());
        continue;
      }
      MailAttachment attachment;
      attachment.owner = prefix_;
      attachment.name = CollapsedBlanks(file.name.c_str());
      attachment.type = "application/octet-stream";
      attachment.digest = Sha256(file.data);
      values_->attachments.push_back(std::move(attachment));
    }
    if (tnefBody_ == nullptr)
      tnefBody_ = &contents;
  }

  // The body a winmail.dat carries, for a message without a body of its own: its plain text,
  // its HTML, and its RTF when that is RTF written as such and there is no HTML.
  void TnefBody() {
    if (tnefBody_ == nullptr || havePlain_ || haveHtml_ || haveRtf_)
      return;
    plain_ = NormalText(tnefBody_->plain.c_str());
    html_ = WithoutCharsetDeclarations(NormalText(tnefBody_->html.c_str()));
    if (tnefBody_->html.empty() && !WrapsAnotherBody(tnefBody_->rtf))
      rtf_ = NormalText(tnefBody_->rtf.c_str());
  }

  std::string prefix_;
  MailValues* values_;
  const TnefContents* tnefBody_ = nullptr;            // the body of the first winmail.dat read
  std::vector<std::unique_ptr<TnefContents>> tnefs_;  // what each winmail.dat held
  bool havePlain_ = false;
  bool haveHtml_ = false;
  bool haveRtf_ = false;
  std::string plain_;
  std::string html_;
  std::string rtf_;
  MailValues attached_;  // the values of attached messages, until the message's own are in
  int messages_ = 0;
};

}  // namespace

bool ReadMailValues(const std::string& mime, MailValues* values) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  *values = MailValues();
  glib::GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(mime.data(), mime.size()));
  glib::GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  glib::GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (message == nullptr)
    return false;
  Collector("", values).Message(message.get());
  return true;
}

}  // namespace client
