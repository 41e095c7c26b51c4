// MIMEToMAPI of the converter: one RFC 822 message, parsed by GMime, becomes a MAPI message
// as Outlook files received mail: read, never an unsent draft, with its threading, sender,
// recipients, bodies and attachments. Envelope properties are here; bodies here too;
// people and attachments have files of their own (mime_to_mapi_*.cc).
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mime/bytes_stream.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/converter/rtf/rtf_html.h"
#include "platform/converter/secure/signed_mail.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace m2m {
namespace {

using namespace mapi32;

void InitGmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Parser options that keep what a careless sender wrote: encoded words inside words,
// unquoted parameters, and 8-bit header bytes read as UTF-8 when valid, else Windows-1252.
GMimeParserOptions* LenientOptions() {
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_rfc2047_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_parameter_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  g_mime_parser_options_set_address_compliance_mode(options, GMIME_RFC_COMPLIANCE_LOOSE);
  const char* fallback[] = {"utf-8", "windows-1252", nullptr};
  g_mime_parser_options_set_fallback_charsets(options, fallback);
  return options;
}

// The header block of `mime` as received, up to the first empty line, with CRLF line ends.
std::string HeaderBlock(const std::string& mime) {
  size_t end = mime.find("\n\n");
  size_t crlfEnd = mime.find("\r\n\r\n");
  if (crlfEnd != std::string::npos && (end == std::string::npos || crlfEnd < end)) {
    end = crlfEnd + 2;
  } else if (end != std::string::npos) {
    end += 1;
  }
  return WithCrlf(mime.substr(0, end == std::string::npos ? mime.size() : end));
}

// A header's unfolded value with its blanks trimmed; "" when absent.
std::string HeaderValue(GMimeObject* object, const char* name) {
  std::string value = ValidUtf8(g_mime_object_get_header(object, name));
  for (char& c : value) {
    if (c == '\r' || c == '\n' || c == '\t')
      c = ' ';
  }
  size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos)
    return "";
  return value.substr(first, value.find_last_not_of(' ') - first + 1);
}

// The newest date among the Received headers, or null.
glib::GDateTimePtr NewestReceived(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  glib::GDateTimePtr newest;
  int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0)
      continue;
    const char* value = g_mime_header_get_value(header);
    const char* semicolon = value != nullptr ? std::strrchr(value, ';') : nullptr;
    if (semicolon == nullptr)
      continue;
    glib::GDateTimePtr date(g_mime_utils_header_decode_date(semicolon + 1));
    if (date != nullptr && (newest == nullptr || g_date_time_compare(date.get(), newest.get()) > 0))
      newest = std::move(date);
  }
  return newest;
}

// Outlook's subject prefix: a short word of letters and its colon with the blanks after it
// ("RE: ", "Fwd: ", "AW: "), or "" when the subject has none.
std::string SubjectPrefix(const std::string& subject) {
  size_t letters = 0, pos = 0;
  while (pos < subject.size() && subject[pos] != ':') {
    gunichar c = g_utf8_get_char(subject.c_str() + pos);
    if (!g_unichar_isalpha(c))
      return "";
    pos = g_utf8_next_char(subject.c_str() + pos) - subject.c_str();
    ++letters;
  }
  if (pos >= subject.size() || letters == 0 || letters > 4)
    return "";
  ++pos;
  while (pos < subject.size() && subject[pos] == ' ')
    ++pos;
  return subject.substr(0, pos);
}

// The conversation index of a thread's first message: a reserved byte, five bytes of the
// time, and a GUID. The GUID hashes the thread's root message ID, so that every reply
// names the same conversation; the time is that of Date, zero without one.
std::string ConversationIndex(GDateTime* date, const std::string& rootId) {
  std::string index(22, '\0');
  index[0] = 1;
  if (date != nullptr) {
    int64_t seconds = g_date_time_to_unix(date) + 11644473600;
    uint64_t ticks = seconds > 0 ? static_cast<uint64_t>(seconds) * 10000000u : 0;
    for (int i = 0; i < 5; ++i)
      index[1 + i] = static_cast<char>(ticks >> (56 - 8 * i));
  }
  glib::GChecksumPtr md5(g_checksum_new(G_CHECKSUM_MD5));
  g_checksum_update(md5.get(), reinterpret_cast<const guchar*>(rootId.data()), rootId.size());
  gsize length = 16;
  g_checksum_get_digest(md5.get(), reinterpret_cast<guint8*>(&index[6]), &length);
  return index;
}

// The first message ID in a References or In-Reply-To value, with its brackets.
std::string FirstMessageId(const std::string& ids) {
  size_t open = ids.find('<');
  size_t close = open == std::string::npos ? open : ids.find('>', open);
  if (close == std::string::npos)
    return ids.substr(0, ids.find(' '));
  return ids.substr(open, close + 1 - open);
}

void AddSubject(GMimeMessage* mime, const std::string& charset, PropList* props) {
  if (!HasHeader(GMIME_OBJECT(mime), "Subject"))
    return;
  std::string subject = mail::DecodeHeaderText(RawHeader(GMIME_OBJECT(mime), "Subject"), charset);
  std::string prefix = SubjectPrefix(subject);
  props->Text(PR_SUBJECT, subject);
  props->Text(PR_SUBJECT_PREFIX, prefix);
  props->Text(PR_NORMALIZED_SUBJECT, subject.substr(prefix.size()));
  props->Text(PR_CONVERSATION_TOPIC, subject.substr(prefix.size()));
}

void AddThreading(GMimeMessage* mime, PropList* props) {
  GMimeObject* object = GMIME_OBJECT(mime);
  std::string messageId = HeaderValue(object, "Message-ID");
  std::string inReplyTo = HeaderValue(object, "In-Reply-To");
  std::string references = HeaderValue(object, "References");
  if (!messageId.empty())
    props->Text(PR_INTERNET_MESSAGE_ID, messageId);
  if (!inReplyTo.empty())
    props->Text(PR_IN_REPLY_TO_ID, inReplyTo);
  if (!references.empty())
    props->Text(PR_INTERNET_REFERENCES, references);
  std::string root = !references.empty()  ? FirstMessageId(references)
                     : !inReplyTo.empty() ? FirstMessageId(inReplyTo)
                                          : messageId;
  if (!root.empty()) {
    props->OwnedBinary(PR_CONVERSATION_INDEX,
                       ConversationIndex(g_mime_message_get_date(mime), root));
  }
}

void AddTimes(GMimeMessage* mime, PropList* props) {
  GDateTime* date = g_mime_message_get_date(mime);
  glib::GDateTimePtr received = NewestReceived(GMIME_OBJECT(mime));
  if (date != nullptr)
    props->Time(PR_CLIENT_SUBMIT_TIME, date);
  if (received != nullptr || date != nullptr) {
    props->Time(PR_MESSAGE_DELIVERY_TIME, received != nullptr ? received.get() : date);
  }
}

// PR_IMPORTANCE: 0 low, 1 normal, 2 high, from Importance, else X-Priority (1-2 high, 4-5
// low), else X-MSMail-Priority.
LONG ImportanceOf(GMimeObject* object) {
  std::string importance = HeaderValue(object, "Importance");
  if (importance.empty())
    importance = HeaderValue(object, "X-MSMail-Priority");
  if (!importance.empty()) {
    if (g_ascii_strncasecmp(importance.c_str(), "high", 4) == 0)
      return 2;
    if (g_ascii_strncasecmp(importance.c_str(), "low", 3) == 0)
      return 0;
    return 1;
  }
  std::string priority = HeaderValue(object, "X-Priority");
  if (priority.empty())
    return 1;
  if (priority[0] == '1' || priority[0] == '2')
    return 2;
  if (priority[0] == '4' || priority[0] == '5')
    return 0;
  return 1;
}

// PR_SENSITIVITY: 0 none, 1 personal, 2 private, 3 company confidential.
LONG SensitivityOf(GMimeObject* object) {
  std::string value = HeaderValue(object, "Sensitivity");
  if (g_ascii_strcasecmp(value.c_str(), "Personal") == 0)
    return 1;
  if (g_ascii_strcasecmp(value.c_str(), "Private") == 0)
    return 2;
  if (g_ascii_strcasecmp(value.c_str(), "Company-Confidential") == 0)
    return 3;
  return 0;
}

// `rawHeaders` is given up once it is converted: a header of megabytes is not held twice.
void AddEnvelope(GMimeMessage* mime, std::string rawHeaders, const std::string& charset,
                 const char* messageClass, PropList* props) {
  props->Text(PR_MESSAGE_CLASS, messageClass);
  props->Long(PR_MESSAGE_FLAGS, MSGFLAG_READ);
  props->Long(PR_INTERNET_CPID, 65001);
  AddSubject(mime, charset, props);
  AddThreading(mime, props);
  AddTimes(mime, props);
  props->Long(PR_IMPORTANCE, ImportanceOf(GMIME_OBJECT(mime)));
  props->Long(PR_SENSITIVITY, SensitivityOf(GMIME_OBJECT(mime)));
  if (rawHeaders.find_first_not_of("\r\n") != std::string::npos) {
    std::string text = charset::UndeclaredToUtf8(rawHeaders, charset);
    std::string().swap(rawHeaders);
    props->Text(PR_TRANSPORT_MESSAGE_HEADERS, std::move(text));
  }
}

// A text part's content as UTF-8. An HTML part without a charset parameter goes by the
// charset its meta tag declares.
std::string PartText(GMimePart* part, bool html) {
  PartBytes bytes = PartContent(part);
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  std::string declared;
  if (charset == nullptr && html) {
    declared = HtmlMetaCharset(bytes.data(), bytes.size());
    if (!declared.empty())
      charset = declared.c_str();
  }
  return TextToUtf8(bytes.data(), bytes.size(), charset);
}

// A text/rtf part's bytes as they are: RTF carries its own code page (\ansicpg) and escapes,
// so its bytes are not recoded from the part's charset.
std::string PartRtf(GMimePart* part) {
  PartBytes bytes = PartContent(part);
  return std::string(bytes.view());
}

// The plain text of an RTF body, for a message that has no other.
std::string RtfText(const std::string& rtf) {
  RtfBody body = ExtractRtfBody(rtf);
  return body.origin == RtfOrigin::Html ? HtmlToText(body.text) : std::move(body.text);
}

// PR_HTML as UTF-8 bytes (kept in *html until SetProps); PR_RTF_COMPRESSED from an RTF body;
// PR_BODY from the plain part, else the text of the HTML, else that of the RTF. An empty plain
// part is no body at all.
//
// PR_RTF_IN_SYNC says whether Outlook may take the RTF as the message's best body: true when
// the RTF stands beside plain text only (the plain alternative is its text), false beside
// HTML, which then stays the body Outlook shows while the RTF is kept.
void AddBodies(const PartPlan& plan, PropList* props, std::string* html) {
  if (plan.html != nullptr) {
    *html = HtmlDeclaredUtf8(PartText(plan.html, true));
    props->Binary(PR_HTML, html->data(), html->size());
  }
  std::string rtf = plan.rtf != nullptr ? PartRtf(plan.rtf) : std::string();
  if (!rtf.empty()) {
    props->OwnedBinary(PR_RTF_COMPRESSED, CompressRtf(rtf));
    props->Bool(PR_RTF_IN_SYNC, plan.html == nullptr);
  }
  std::string plain = plan.plain != nullptr ? PartText(plan.plain, false) : std::string();
  if (!plain.empty()) {
    props->Text(PR_BODY, WithCrlf(std::move(plain)));
  } else if (plan.html != nullptr) {
    props->Text(PR_BODY, HtmlToText(*html));
  } else if (!rtf.empty()) {
    props->Text(PR_BODY, WithCrlf(RtfText(rtf)));
  }
}

// A report (multipart/report) keeps its type and report-type in the named property
// "Content-Type" of PS_INTERNET_HEADERS, so that it goes out as a report again. Not as the
// message class REPORT.IPM.Note.* that Outlook gives reports it makes itself: those classes
// stand for delivery and read reports only, and Outlook shows them through report forms that
// read properties a received report does not have; as IPM.Note it shows the report's text and
// its parts like any received mail.
HRESULT AddReportType(IMessage* message, GMimeMessage* mime) {
  GMimeObject* root = g_mime_message_get_mime_part(mime);
  if (root == nullptr || !GMIME_IS_MULTIPART(root) ||
      !g_mime_content_type_is_type(g_mime_object_get_content_type(root), "multipart", "report")) {
    return S_OK;
  }
  std::string type = "multipart/report";
  const char* reportType = g_mime_object_get_content_type_parameter(root, "report-type");
  if (reportType != nullptr)
    type += "; report-type=" + OneLine(ValidUtf8(reportType));
  ULONG tag = InternetHeaderTag(message, u"Content-Type", PT_UNICODE, true);
  if (tag == 0)
    return S_OK;  // a message that names no properties keeps no report type
  PropList props;
  props.Text(tag, type);
  return props.Apply(message);
}

GPtr<GMimeMessage> ParseRepaired(buffer::SharedBytes text) {
  InitGmime();
  // The stream shares the text; parts then refer into it rather than copying it.
  GPtr<GMimeStream> stream(NewBytesStream(std::move(text)));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  glib::GFreedPtr<GMimeParserOptions, g_mime_parser_options_free> options(LenientOptions());
  // The address fields are read from their raw values (HeaderMailboxes), not by GMime.
  RawAddressFields rawAddresses;
  return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options.get()));
}

// Text GMime could not read as a message at all becomes the plain body of one.
HRESULT FillUnparsed(IMessage* message, const std::string& mime) {
  PropList props;
  props.Text(PR_MESSAGE_CLASS, "IPM.Note");
  props.Long(PR_MESSAGE_FLAGS, MSGFLAG_READ);
  props.Long(PR_INTERNET_CPID, 65001);
  if (!mime.empty())
    props.Text(PR_BODY, WithCrlf(HeaderBytesToUtf8(mime)));
  return props.Apply(message);
}

}  // namespace

HRESULT FillMessage(IMessage* message, GMimeMessage* mime, std::string rawHeaders, ULONG flags,
                    int depth, const SecureEntity* secure) {
  PropList props;
  PartPlan plan;
  plan.charset = MessageCharset(mime);
  AddEnvelope(mime, std::move(rawHeaders), plan.charset, secure ? secure->messageClass : "IPM.Note",
              &props);
  AddSenders(mime, plan.charset, &props);
  PlanParts(secure ? secure->shown : g_mime_message_get_mime_part(mime), depth, &plan);
  std::string html;
  AddBodies(plan, &props, &html);
  HRESULT hr = props.Apply(message);
  if (SUCCEEDED(hr))
    hr = AddReportType(message, mime);
  if (SUCCEEDED(hr))
    hr = WriteRecipients(message, mime, plan.charset, flags);
  // An invitation makes a meeting message; signed or encrypted mail keeps its class.
  if (SUCCEEDED(hr) && !secure)
    hr = WriteMeeting(message, mime, &plan);
  if (SUCCEEDED(hr)) {
    hr = secure ? WriteSecureEntity(message, *secure)
                : WriteAttachments(message, plan, html, flags, depth);
  }
  return hr;
}

GPtr<GMimeMessage> ParseMime(const std::string& mime) {
  return ParseRepaired(RepairedForGMime(mime));
}

// Whether some part of `node` lies deeper than MaxMimeDepth, counted over the messages
// attached to it that are converted (MaxEmbeddedDepth). Such a part would be left out of the
// converted message, so the message is refused instead.
bool TooDeep(GMimeObject* node, int depth, int embedded) {
  if (node == nullptr)
    return false;
  if (depth > MaxMimeDepth)
    return true;
  if (GMIME_IS_MULTIPART(node)) {
    int count = g_mime_multipart_get_count(GMIME_MULTIPART(node));
    for (int i = 0; i < count; ++i) {
      if (TooDeep(g_mime_multipart_get_part(GMIME_MULTIPART(node), i), depth + 1, embedded))
        return true;
    }
    return false;
  }
  if (GMIME_IS_MESSAGE_PART(node) && embedded < MaxEmbeddedDepth) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(node));
    if (inner != nullptr)
      return TooDeep(g_mime_message_get_mime_part(inner), embedded + 1, embedded + 1);
  }
  return false;
}

}  // namespace m2m

HRESULT MimeToMapi(const buffer::SharedBytes& text, IMessage* message, ULONG flags) {
  using namespace m2m;
  if (message == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  const std::string& mime = text.str();
  // Looked at before any copy is made (mail::MaxHeaderBlock says why a header has a bound).
  if (mail::HeaderBlockSize(mime) > mail::MaxHeaderBlock)
    return MAPI_E_NOT_ENOUGH_MEMORY;
  if (!ShallowEnoughNesting(mime))
    return MAPI_E_NOT_ENOUGH_MEMORY;
  buffer::SharedBytes repaired = RepairedForGMime(text);
  std::string headers = HeaderBlock(repaired);
  GPtr<GMimeMessage> parsed = ParseRepaired(repaired);
  if (!parsed)
    return FillUnparsed(message, mime);
  if (TooDeep(g_mime_message_get_mime_part(parsed.get()), 0, 0))
    return MAPI_E_NOT_ENOUGH_MEMORY;
  // A signed or encrypted message is kept whole, cut from the text as received.
  SecureEntity secure;
  bool isSecure = FindSecureEntity(mime, parsed.get(), &secure);
  return FillMessage(message, parsed.get(), std::move(headers), flags, 0,
                     isSecure ? &secure : nullptr);
}

}  // namespace converter
