// MIMEToMAPI of the converter: one RFC 822 message, parsed by GMime, becomes a MAPI message
// as Outlook files received mail: read, never an unsent draft, with its threading, sender,
// recipients, bodies and attachments. Parsing and bodies are here; the envelope, people and
// attachments have files of their own (mime_to_mapi_*.cc).
#include "platform/converter/mime_to_mapi/mime_to_mapi.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/common/header_text.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi/message_limits.h"
#include "platform/converter/mime/bytes_stream.h"
#include "platform/converter/mime/gmime_repair.h"
#include "platform/converter/mime/html_text.h"
#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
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
    hr = WriteMeeting(message, mime, plan.charset, &plan.attachments);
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
