// The parts of a MIME message that are not its bodies, as attachments of a MAPI message:
// files with their names, MIME types and content IDs, inline images hidden the way Outlook
// hides them, and attached messages as embedded messages rather than flattened text.
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/common/header_text.h"
#include "platform/converter/mapi/message_limits.h"
#include "platform/converter/mime/bytes_stream.h"
#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"
#include "platform/converter/tnef/tnef_unpack.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace m2m {
namespace {

using namespace mapi32;

constexpr LONG NoRenderingPosition = -1;
constexpr LONG AttachMhtmlRef = 4;  // PR_ATTACH_FLAGS: referenced from the HTML body

// The extension for a MIME type without a file name, with its dot.
std::string ExtensionFor(const std::string& mimeType) {
  static const struct {
    const char* type;
    const char* extension;
  } Known[] = {
      {"image/png", ".png"},          {"image/jpeg", ".jpg"},      {"image/gif", ".gif"},
      {"image/bmp", ".bmp"},          {"image/tiff", ".tif"},      {"image/webp", ".webp"},
      {"image/svg+xml", ".svg"},      {"application/pdf", ".pdf"}, {"application/zip", ".zip"},
      {"application/msword", ".doc"}, {"text/plain", ".txt"},      {"text/html", ".htm"},
      {"text/calendar", ".ics"},      {"text/csv", ".csv"},        {"text/xml", ".xml"},
      {"application/json", ".json"},  {"application/rtf", ".rtf"}, {"text/vcard", ".vcf"},
      {"text/x-vcard", ".vcf"},       {"message/rfc822", ".eml"}};
  for (const auto& entry : Known) {
    if (g_ascii_strcasecmp(mimeType.c_str(), entry.type) == 0)
      return entry.extension;
  }
  if (mimeType.compare(0, 5, "text/") == 0)
    return ".txt";
  return ".bin";
}

// The name of a part that is no file but a typed piece of a message (a report's parts, an
// invitation), as mail clients show it; "" for other types.
std::string TypedPartName(const std::string& mimeType) {
  static const struct {
    const char* type;
    const char* name;
  } Known[] = {{"text/calendar", "invite.ics"},
               {"message/delivery-status", "details.txt"},
               {"message/global-delivery-status", "details.txt"},
               {"text/rfc822-headers", "headers.txt"},
               {"message/global-headers", "headers.txt"},
               {"message/disposition-notification", "notification.txt"},
               {"message/global-disposition-notification", "notification.txt"},
               {"message/feedback-report", "feedback-report.txt"},
               {"message/external-body", "external-body.txt"}};
  for (const auto& entry : Known) {
    if (g_ascii_strcasecmp(mimeType.c_str(), entry.type) == 0)
      return entry.name;
  }
  if (g_ascii_strncasecmp(mimeType.c_str(), "message/", 8) == 0)
    return mimeType.substr(8) + ".txt";  // header fields, or a piece of a message: text
  return std::string();
}

// The part's own file name (Content-Disposition's filename, else Content-Type's name; RFC
// 2231 and 2047 decoded, raw bytes read in the message's `charset`) without any folder; ""
// when it gives none.
std::string OwnFileName(GMimeObject* object, const std::string& charset) {
  std::optional<std::string> own =
      mail::HeaderParameter(RawHeader(object, "Content-Disposition"), "filename", charset);
  if (!own)
    own = mail::HeaderParameter(RawHeader(object, "Content-Type"), "name", charset);
  std::string name = own.value_or("");
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos)
    name.erase(0, slash + 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.'))
    name.pop_back();
  return name;
}

// The attachment's file name: the part's own, else one made from its MIME type ("image.png",
// "details.txt", "attachment.pdf").
std::string FileNameOf(GMimePart* part, const std::string& mimeType, const std::string& charset) {
  std::string name = OwnFileName(GMIME_OBJECT(part), charset);
  if (!name.empty())
    return name;
  std::string typed = TypedPartName(mimeType);
  if (!typed.empty())
    return typed;
  bool image = mimeType.compare(0, 6, "image/") == 0;
  return (image ? "image" : "attachment") + ExtensionFor(mimeType);
}

std::string ExtensionOf(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : fileName.substr(dot);
}

// The content ID without its angle brackets.
std::string ContentIdOf(GMimeObject* part) {
  std::string id = ValidUtf8(g_mime_object_get_content_id(part));
  if (!id.empty() && id.front() == '<')
    id.erase(0, 1);
  if (!id.empty() && id.back() == '>')
    id.pop_back();
  return id;
}

bool ReferencedFromHtml(const std::string& contentId, const std::string& html) {
  if (contentId.empty())
    return false;
  std::string needle = "cid:" + contentId;
  for (size_t at = html.find(needle); at != std::string::npos; at = html.find(needle, at + 1)) {
    size_t after = at + needle.size();
    if (after == html.size() || std::strchr("\"') >", html[after]) != nullptr)
      return true;
  }
  return false;
}

// Adds an attachment with `props`; `fill`, when given, completes it before it is saved.
HRESULT AddAttachment(IMessage* message, PropList& props,
                      const std::function<HRESULT(IAttach*)>& fill = nullptr) {
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.put());
  if (SUCCEEDED(hr))
    hr = props.Apply(attach.get());
  if (SUCCEEDED(hr) && fill)
    hr = fill(attach.get());
  if (SUCCEEDED(hr))
    hr = attach->SaveChanges(KEEP_OPEN_READWRITE);
  return hr;
}

// Decodes the content of `part` into PR_ATTACH_DATA_BIN of `attach` through the property's
// stream, so that a large attachment is decoded once, straight into the buffer that keeps it,
// and never copied: the stream is first sized to what the encoded length can hold (decoding
// never makes content longer; base64 makes it three quarters at most), then cut to what was
// written. Sets PR_ATTACH_SIZE to that length.
HRESULT WriteAttachmentData(IAttach* attach, GMimePart* part) {
  com::ComPtr<IStream> stream;
  HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown**>(stream.put()));
  if (FAILED(hr))
    return hr;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  ULARGE_INTEGER size{};
  if (content != nullptr &&
      g_mime_data_wrapper_get_encoding(content) != GMIME_CONTENT_ENCODING_UUENCODE) {
    gint64 encoded = g_mime_stream_length(g_mime_data_wrapper_get_stream(content));
    ULARGE_INTEGER room{};
    room.QuadPart = encoded > 0 ? static_cast<uint64_t>(encoded) : 0;
    if (g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64)
      room.QuadPart = room.QuadPart / 4 * 3 + 3;
    stream->SetSize(room);  // room only: a stream that refuses it grows as it is written
    GPtr<GMimeStream> writer(NewIStreamWriter(stream.get()));
    if (g_mime_data_wrapper_write_to_stream(content, writer.get()) < 0 ||
        g_mime_stream_flush(writer.get()) != 0) {
      // The stream's own failure when it refused a write, else GMime's decoding failed.
      hr = IStreamWriterFailure(writer.get());
      if (SUCCEEDED(hr))
        hr = MAPI_E_NOT_ENOUGH_MEMORY;
    }
    size.QuadPart = static_cast<uint64_t>(g_mime_stream_tell(writer.get()));
  } else {
    PartBytes bytes = PartContent(part);  // uuencoded content is decoded here, not by GMime
    ULONG written = 0;
    if (bytes.size() > 0) {
      hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
      if (SUCCEEDED(hr) && written != bytes.size())
        hr = STG_E_MEDIUMFULL;
    }
    size.QuadPart = bytes.size();
  }
  if (SUCCEEDED(hr))
    hr = stream->SetSize(size);
  if (SUCCEEDED(hr))
    hr = stream->Commit(STGC_DEFAULT);
  if (FAILED(hr))
    return hr;
  PropList props;
  props.Long(PR_ATTACH_SIZE, static_cast<LONG>(size.QuadPart));
  return props.Apply(attach);
}

// PR_ATTACH_MIME_TAG keeps the type's parameters where they say what the part is: for a part
// without a file name of its own and for the typed parts (a calendar's method says request,
// reply or cancel; message/external-body names its content only there).
HRESULT WriteFileAttachment(IMessage* message, GMimePart* part, const std::string& html,
                            const std::string& charset) {
  std::string mimeType = MimeTypeOf(GMIME_OBJECT(part), false);
  std::string fileName = FileNameOf(part, mimeType, charset);
  bool typed = g_mime_part_get_filename(part) == nullptr || !TypedPartName(mimeType).empty();
  std::string mimeTag = typed ? MimeTypeOf(GMIME_OBJECT(part), true) : mimeType;
  std::string contentId = ContentIdOf(GMIME_OBJECT(part));
  PropList props;
  props.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  props.Text(PR_ATTACH_LONG_FILENAME, fileName);
  props.Text(PR_ATTACH_FILENAME, fileName);
  props.Text(PR_DISPLAY_NAME_ATTACH, fileName);
  std::string extension = ExtensionOf(fileName);
  if (!extension.empty())
    props.Text(PR_ATTACH_EXTENSION, extension);
  props.Text(PR_ATTACH_MIME_TAG, mimeTag);
  props.Long(PR_RENDERING_POSITION, NoRenderingPosition);
  if (!contentId.empty())
    props.Text(PR_ATTACH_CONTENT_ID, contentId);
  const char* location = g_mime_part_get_content_location(part);
  if (location != nullptr)
    props.Text(PR_ATTACH_CONTENT_LOCATION, ValidUtf8(location));
  bool inlineImage = ReferencedFromHtml(contentId, html);
  props.Bool(PR_ATTACHMENT_HIDDEN, inlineImage);
  if (inlineImage)
    props.Long(PR_ATTACH_FLAGS, AttachMhtmlRef);
  return AddAttachment(message, props,
                       [part](IAttach* attach) { return WriteAttachmentData(attach, part); });
}

// The attached message's header block as GMime keeps it (raw values, folded as received).
std::string RawHeadersOf(GMimeMessage* inner) {
  GCharPtr headers(g_mime_object_get_headers(GMIME_OBJECT(inner), nullptr));
  return headers != nullptr ? headers.get() : "";
}

HRESULT FillEmbedded(IAttach* attach, GMimeMessage* inner, ULONG flags, int depth) {
  com::ComPtr<IMessage> embedded;
  HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown**>(embedded.put()));
  if (FAILED(hr))
    return hr;
  hr = FillMessage(embedded.get(), inner, RawHeadersOf(inner), flags, depth);
  if (SUCCEEDED(hr))
    hr = embedded->SaveChanges(KEEP_OPEN_READWRITE);
  return hr;
}

// An attached message's subject, decoded as the message's own subject is; "" without one.
std::string SubjectOf(GMimeMessage* inner) {
  return mail::DecodeHeaderText(RawHeader(GMIME_OBJECT(inner), "Subject"), MessageCharset(inner));
}

// An attached message is shown by its subject; a file name the part gives it (an Outlook
// item's "Embedded MSG.msg") is kept as its file name.
HRESULT WriteEmbeddedMessage(IMessage* message, GMimeMessagePart* part, const std::string& charset,
                             ULONG flags, int depth) {
  GMimeMessage* inner = g_mime_message_part_get_message(part);
  if (inner == nullptr)
    return S_OK;  // an empty message/rfc822 part holds nothing to keep
  std::string subject = SubjectOf(inner);
  std::string fileName = OwnFileName(GMIME_OBJECT(part), charset);
  PropList props;
  props.Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  props.Text(PR_DISPLAY_NAME_ATTACH, subject.empty() ? fileName : subject);
  if (!fileName.empty()) {
    props.Text(PR_ATTACH_LONG_FILENAME, fileName);
    props.Text(PR_ATTACH_FILENAME, fileName);
    if (!ExtensionOf(fileName).empty())
      props.Text(PR_ATTACH_EXTENSION, ExtensionOf(fileName));
  }
  props.Text(PR_ATTACH_MIME_TAG, "message/rfc822");
  props.Long(PR_RENDERING_POSITION, NoRenderingPosition);
  return AddAttachment(message, props, [&](IAttach* attach) {
    return FillEmbedded(attach, inner, flags, depth + 1);
  });
}

// An attached message too deep to embed, kept whole as its MIME text in a .eml file.
HRESULT WriteMessageAsFile(IMessage* message, GMimeMessagePart* part) {
  GMimeMessage* inner = g_mime_message_part_get_message(part);
  if (inner == nullptr)
    return S_OK;
  GCharPtr text(g_mime_object_to_string(GMIME_OBJECT(inner), nullptr));
  std::string subject = SubjectOf(inner);
  PropList props;
  props.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  props.Binary(PR_ATTACH_DATA_BIN, text.get(), text != nullptr ? std::strlen(text.get()) : 0);
  props.Text(PR_ATTACH_LONG_FILENAME, "message.eml");
  props.Text(PR_ATTACH_FILENAME, "message.eml");
  props.Text(PR_ATTACH_EXTENSION, ".eml");
  props.Text(PR_DISPLAY_NAME_ATTACH, !subject.empty() ? subject : "message.eml");
  props.Text(PR_ATTACH_MIME_TAG, "message/rfc822");
  props.Long(PR_RENDERING_POSITION, NoRenderingPosition);
  return AddAttachment(message, props);
}

}  // namespace

HRESULT WriteAttachments(IMessage* message, const PartPlan& plan, const std::string& html,
                         ULONG flags, int depth) {
  for (GMimeObject* part : plan.attachments) {
    HRESULT hr = S_OK;
    if (GMIME_IS_MESSAGE_PART(part)) {
      hr = depth < MaxEmbeddedDepth
               ? WriteEmbeddedMessage(message, GMIME_MESSAGE_PART(part), plan.charset, flags, depth)
               : WriteMessageAsFile(message, GMIME_MESSAGE_PART(part));
    } else {
      // A winmail.dat is unpacked into the message; one that is damaged stays a file.
      bool unpacked = false;
      if (tnef::IsTnefPart(GMIME_PART(part))) {
        bool ownBody = plan.plain != nullptr || plan.html != nullptr || plan.rtf != nullptr;
        hr = tnef::UnpackTnef(message, GMIME_PART(part), ownBody, depth, &unpacked);
      }
      if (SUCCEEDED(hr) && !unpacked)
        hr = WriteFileAttachment(message, GMIME_PART(part), html, plan.charset);
    }
    if (FAILED(hr))
      return hr;
  }
  return S_OK;
}

}  // namespace m2m
}  // namespace converter
