// Bodies and attachments of a MAPI message as MIME parts.
#include "platform/converter/mapi_to_mime/message_parts.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi/ole_attachment.h"
#include "platform/converter/mapi_to_mime/rendered_part.h"
#include "platform/converter/mime/html_text.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/converter/rtf/rtf_html.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace mapi32;

constexpr ULONG PR_BODY_HTML = PROP_TAG(PT_UNICODE, 0x1013);

// One attachment as read from the message, before it is placed in the MIME tree.
struct AttachmentData {
  std::string fileName;
  std::string mimeType;
  std::string contentId;  // without angle brackets
  buffer::SharedBytes data;
  GPtr<GMimeMessage> embedded;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The MIME type usual for a file name's extension; application/octet-stream when unknown.
std::string TypeForName(const std::string& name) {
  static const std::map<std::string, const char*> types = {
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"xml", "text/xml"},
      {"csv", "text/csv"},
      {"ics", "text/calendar"},
      {"vcf", "text/vcard"},
      {"rtf", "application/rtf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"msg", "application/vnd.ms-outlook"}};
  size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return "application/octet-stream";
  auto it = types.find(Lower(name.substr(dot + 1)));
  return it != types.end() ? it->second : "application/octet-stream";
}

// The bytes of binary `tag`, from GetProps or, when it was too large for that, its stream.
// A failure to open or read the stream is returned, *out then undefined.
HRESULT BinaryOf(IMAPIProp* object, const PropertyValues& values, ULONG tag, std::string* out) {
  auto error = values.errors.find(CHANGE_PROP_TYPE(tag, PT_ERROR));
  if (!values.Has(tag) && error != values.errors.end() &&
      error->second == MAPI_E_NOT_ENOUGH_MEMORY) {
    return ReadPropertyStream(object, tag, out);
  }
  *out = values.Bytes(tag);
  return S_OK;
}

std::string FirstText(const PropertyValues& values, UINT codePage,
                      std::initializer_list<ULONG> tags) {
  for (ULONG tag : tags) {
    std::string text = TextOf(values, tag, codePage);
    if (!text.empty())
      return text;
  }
  return std::string();
}

// The message attached to `attach`, built `depth` levels down into *out; S_FALSE, *out null,
// when it lies deeper than MaxNesting; the failure to open or build it.
HRESULT ReadEmbedded(IAttach* attach, ULONG flags, const MimeWriteSettings& settings, int depth,
                     GPtr<GMimeMessage>* out) {
  if (depth >= MaxNesting)
    return S_FALSE;
  com::ComPtr<IMessage> inner;
  HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                    reinterpret_cast<IUnknown**>(inner.put()));
  if (FAILED(hr = Opened(hr, inner.get())))
    return hr;
  return BuildMessage(inner.get(), flags, settings, depth, out);
}

// An OLE object's data is its storage: the file packaged in it, or the storage itself. The
// failure to read it.
HRESULT ReadOleData(IAttach* attach, UINT codePage, AttachmentData* out) {
  OleFile file;
  HRESULT hr = ReadOleObject(attach, out->fileName, codePage, &file);
  if (hr != S_OK)
    return FAILED(hr) ? hr : S_OK;
  if (!file.fileName.empty())
    out->fileName = std::move(file.fileName);
  out->mimeType = std::move(file.mimeType);
  out->data = std::move(file.data);
  return S_OK;
}

// Reads attachment `number`: S_OK, S_FALSE when it has nothing to write (an attached message
// nested too deep), or the failure to open or read it.
HRESULT ReadAttachment(IMessage* message, ULONG number, ULONG flags,
                       const MimeWriteSettings& settings, int depth, UINT codePage,
                       AttachmentData* out) {
  com::ComPtr<IAttach> attach;
  HRESULT hr = message->OpenAttach(number, nullptr, 0, attach.put());
  if (FAILED(hr = Opened(hr, attach.get())))
    return hr;
  std::vector<ULONG> tags = {PR_ATTACH_METHOD, PR_ATTACH_DATA_BIN};
  for (ULONG tag : {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME_ATTACH,
                    PR_ATTACH_MIME_TAG, PR_ATTACH_CONTENT_ID}) {
    AddStringTags(tag, &tags);
  }
  PropertyValues values;
  hr = ReadProps(attach.get(), tags, &values);
  if (FAILED(hr))
    return hr;
  {
    int64_t method = values.Number(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    bool embedded = method == ATTACH_EMBEDDED_MSG;
    // A file is known by its file name. An attached message by the long file name it was
    // given (an Outlook item's "Embedded MSG.msg"), else by the name shown for it, its
    // subject, rather than an 8.3 name.
    out->fileName =
        embedded ? FirstText(values, codePage,
                             {PR_ATTACH_LONG_FILENAME, PR_DISPLAY_NAME_ATTACH, PR_ATTACH_FILENAME})
                 : FirstText(values, codePage,
                             {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME_ATTACH});
    out->mimeType = OneLine(TextOf(values, PR_ATTACH_MIME_TAG, codePage));
    out->contentId = OneLine(TextOf(values, PR_ATTACH_CONTENT_ID, codePage));
    if (out->contentId.size() >= 2 && out->contentId.front() == '<' &&
        out->contentId.back() == '>') {
      out->contentId = out->contentId.substr(1, out->contentId.size() - 2);
    }
    if (embedded)
      return ReadEmbedded(attach.get(), flags, settings, depth + 1, &out->embedded);
    std::string data;
    hr = BinaryOf(attach.get(), values, PR_ATTACH_DATA_BIN, &data);
    if (FAILED(hr))
      return hr;
    out->data = std::move(data);
    if (method == ATTACH_OLE && out->data.empty() &&
        FAILED(hr = ReadOleData(attach.get(), codePage, out)))
      return hr;
  }
  return S_OK;
}

// The numbers of the message's attachments, in the order of its attachment table; the
// failure to read the table.
HRESULT AttachmentNumbers(IMessage* message, std::vector<ULONG>* numbers) {
  com::ComPtr<IMAPITable> table;
  HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.put());
  if (FAILED(hr = Opened(hr, table.get())))
    return hr;
  return ReadRows(table.get(), {PR_ATTACH_NUM}, [&](const PropertyValues& row) {
    if (row.Has(PR_ATTACH_NUM))
      numbers->push_back(static_cast<ULONG>(row.Number(PR_ATTACH_NUM, 0)));
  });
}

GPtr<GMimeObject> NewMultipart(const char* subtype, std::vector<GPtr<GMimeObject>> parts) {
  GPtr<GMimeMultipart> multipart(g_mime_multipart_new_with_subtype(subtype));
  for (const auto& part : parts)
    g_mime_multipart_add(multipart.get(), part.get());
  return GPtr<GMimeObject>(GMIME_OBJECT(multipart.release()));
}

GPtr<GMimeObject> AttachmentPart(AttachmentData* attachment, bool inlined) {
  if (attachment->embedded) {
    GMimeMessagePart* part =
        g_mime_message_part_new_with_message("rfc822", attachment->embedded.get());
    SetDisposition(GMIME_OBJECT(part), "attachment", attachment->fileName);
    return GPtr<GMimeObject>(GMIME_OBJECT(part));
  }
  std::string type =
      attachment->mimeType.empty() ? TypeForName(attachment->fileName) : attachment->mimeType;
  GPtr<GMimePart> part = NewDataPart(type, attachment->data, inlined ? "inline" : "attachment",
                                     attachment->fileName, inlined ? attachment->contentId : "");
  return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

// The body: text/plain, text/rtf, text/html, or those present as alternatives.
GPtr<GMimeObject> BodyPart(const std::string* plain, const std::string* rtf,
                           const std::string* html, DWORD encoding) {
  std::vector<GPtr<GMimeObject>> parts;
  if (plain != nullptr || html == nullptr) {
    GPtr<GMimePart> part = NewTextPart("plain", plain ? *plain : std::string(), encoding);
    parts.emplace_back(GMIME_OBJECT(part.release()));
  }
  if (rtf != nullptr) {
    GPtr<GMimePart> part = NewTextPart("rtf", *rtf, encoding);
    parts.emplace_back(GMIME_OBJECT(part.release()));
  }
  if (html != nullptr) {
    GPtr<GMimePart> part = NewTextPart("html", *html, encoding);
    parts.emplace_back(GMIME_OBJECT(part.release()));
  }
  if (parts.size() == 1)
    return std::move(parts[0]);
  return NewMultipart("alternative", std::move(parts));
}

struct Bodies {
  bool hasPlain = false, hasHtml = false, hasRtf = false;
  std::string plain, html, rtf;
};

// The HTML is written as UTF-8, so a charset its meta tags claim would mislead a reader.
std::string DeclaredUtf8(const std::string& html) {
  std::string declared = HtmlMetaCharset(html.data(), html.size());
  if (declared.empty() || declared == "utf-8" || declared == "utf8")
    return html;
  return HtmlDeclaredUtf8(html);
}

// A message without HTML may keep its formatted body only as compressed RTF: HTML or text
// wrapped in RTF gives back that body; RTF written as RTF goes along as a text/rtf
// alternative. A damaged stream leaves the bodies as they were.
void AddRtfBody(const std::string& compressed, ULONG flags, Bodies* bodies) {
  std::string rtf;
  if (compressed.empty() || !DecompressRtf(compressed, &rtf))
    return;
  RtfBody body = ExtractRtfBody(rtf);
  if (body.origin == RtfOrigin::Html) {
    if (!bodies->hasPlain) {
      bodies->hasPlain = true;
      bodies->plain = HtmlToText(body.text);
    }
    if (!(flags & CCSF_PLAIN_TEXT_ONLY)) {
      bodies->hasHtml = true;
      bodies->html = DeclaredUtf8(body.text);
    }
  } else if (!bodies->hasPlain) {
    bodies->hasPlain = true;
    bodies->plain = std::move(body.text);
  }
  if (body.origin == RtfOrigin::Native && !(flags & CCSF_PLAIN_TEXT_ONLY)) {
    bodies->hasRtf = true;
    bodies->rtf = std::move(rtf);
  }
}

// The bodies of `message` into *bodies; the failure to read their properties or streams.
HRESULT ReadBodies(IMessage* message, ULONG flags, UINT codePage, Bodies* bodies) {
  PropertyValues values;
  HRESULT hr = ReadProps(message, {PR_HTML, PR_INTERNET_CPID, PR_RTF_COMPRESSED}, &values);
  if (FAILED(hr))
    return hr;
  ReadBothWidths(message, PR_BODY, &values);
  ReadBothWidths(message, PR_BODY_HTML, &values);
  bodies->hasPlain = values.Has(PR_BODY) || values.Has(CHANGE_PROP_TYPE(PR_BODY, PT_STRING8));
  bodies->plain = TextOf(values, PR_BODY, codePage);
  std::string rtf;
  if (flags & CCSF_PLAIN_TEXT_ONLY) {
    if (!bodies->hasPlain) {
      hr = BinaryOf(message, values, PR_RTF_COMPRESSED, &rtf);
      if (SUCCEEDED(hr))
        AddRtfBody(rtf, flags, bodies);
    }
    return hr;
  }
  // The HTML's bytes are in the Internet code page it was received or written in.
  int64_t htmlCodePage = values.Number(PR_INTERNET_CPID, 0);
  std::string html;
  hr = BinaryOf(message, values, PR_HTML, &html);
  if (FAILED(hr))
    return hr;
  if (values.Has(PR_HTML) || !html.empty()) {
    bodies->hasHtml = true;
    bodies->html = DeclaredUtf8(CodePageToUtf8(html, htmlCodePage > 0 && htmlCodePage < 65536
                                                         ? static_cast<UINT>(htmlCodePage)
                                                         : codePage));
  } else if (values.Has(PR_BODY_HTML) || values.Has(CHANGE_PROP_TYPE(PR_BODY_HTML, PT_STRING8))) {
    bodies->hasHtml = true;
    bodies->html = TextOf(values, PR_BODY_HTML, codePage);
  } else {
    hr = BinaryOf(message, values, PR_RTF_COMPRESSED, &rtf);
    if (SUCCEEDED(hr))
      AddRtfBody(rtf, flags, bodies);
  }
  return hr;
}

// The report-type of a message received as a multipart/report (see AddReportType of
// MimeToMapi), or "" for any other message.
std::string ReportType(IMessage* message) {
  ULONG tag = InternetHeaderTag(message, u"Content-Type", PT_UNICODE, false);
  PropertyValues values;
  if (tag == 0 || FAILED(ReadProps(message, {tag}, &values)))
    return std::string();
  std::string type = values.Bytes(tag);
  if (Lower(type.substr(0, type.find(';'))) != "multipart/report")
    return std::string();
  GPtr<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, type.c_str()));
  const char* reportType = g_mime_content_type_get_parameter(parsed.get(), "report-type");
  return reportType != nullptr ? reportType : "";
}

}  // namespace

HRESULT BuildContent(IMessage* message, ULONG flags, const MimeWriteSettings& settings, int depth,
                     UINT codePage, GPtr<GMimeObject>* out) {
  Bodies bodies;
  HRESULT hr = ReadBodies(message, flags, codePage, &bodies);
  std::vector<ULONG> numbers;
  if (SUCCEEDED(hr))
    hr = AttachmentNumbers(message, &numbers);
  if (FAILED(hr))
    return hr;
  // Each attachment is read and made a part before the next is read, and a small one is kept
  // as its text only: the message is never held as all its data and all its parts at once.
  std::vector<GPtr<GMimeObject>> related, mixed;
  std::string lowerHtml;  // made when an attachment has a Content-ID to look for
  for (ULONG number : numbers) {
    AttachmentData attachment;
    hr = ReadAttachment(message, number, flags, settings, depth, codePage, &attachment);
    if (FAILED(hr))
      return hr;
    if (hr == S_FALSE)
      continue;  // an attached message nested deeper than MaxNesting
    bool cited = !attachment.embedded && !attachment.contentId.empty() && bodies.hasHtml;
    if (cited && lowerHtml.empty())
      lowerHtml = Lower(bodies.html);
    bool inlined =
        cited && lowerHtml.find("cid:" + Lower(attachment.contentId)) != std::string::npos;
    GPtr<GMimeObject> part = AttachmentPart(&attachment, inlined);
    if (!attachment.embedded && attachment.data.size() <= RenderedPartLimit)
      part = RenderedPart(part.get());
    (inlined ? related : mixed).push_back(std::move(part));
  }
  lowerHtml = std::string();
  GPtr<GMimeObject> body =
      BodyPart(bodies.hasPlain ? &bodies.plain : nullptr, bodies.hasRtf ? &bodies.rtf : nullptr,
               bodies.hasHtml ? &bodies.html : nullptr, settings.encoding);
  bodies = Bodies();
  // A meeting's calendar beside its text.
  if (FAILED(hr = AddMeetingCalendar(message, codePage, &body)))
    return hr;
  if (!related.empty()) {
    related.insert(related.begin(), std::move(body));
    body = NewMultipart("related", std::move(related));
  }
  if (!mixed.empty()) {
    // A report goes out as one again: its text first, then its machine-readable parts.
    std::string reportType = ReportType(message);
    mixed.insert(mixed.begin(), std::move(body));
    body = NewMultipart(reportType.empty() ? "mixed" : "report", std::move(mixed));
    if (!reportType.empty())
      g_mime_object_set_content_type_parameter(body.get(), "report-type", reportType.c_str());
  }
  *out = std::move(body);
  return S_OK;
}

}  // namespace converter
