// Unpacks a winmail.dat into the MAPI message it came with. The TNEF's own properties speak for
// the message as its sender's Outlook kept it, so they are set over what the MIME headers gave,
// except those the MIME form owns here: senders and recipients (the TNEF names them by
// Exchange addresses no one can reply to), the transport headers, and the message's flags
// and store identity. Attached messages are filled the same way, one level deeper each.
#include "platform/converter/tnef/tnef_unpack.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/common/com_ptr.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi/message_limits.h"
#include "platform/converter/mapi/ole_attachment.h"
#include "platform/converter/mapi/prop_list.h"
#include "platform/converter/mime/html_text.h"
#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/converter/rtf/rtf_html.h"
#include "platform/converter/tnef/tnef_props.h"
#include "platform/converter/tnef/tnef_read.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace tnef {
namespace {

using namespace mapi32;

constexpr ULONG IdBody = 0x1000, IdRtf = 0x1009, IdHtml = 0x1013;
constexpr ULONG IdAttachData = 0x3701, IdAttachMethod = 0x3705;
constexpr ULONG IdLongFileName = 0x3707, IdFileName = 0x3704, IdDisplayName = 0x3001;
constexpr ULONG IdExtension = 0x3703, IdMimeTag = 0x370E, IdAttachTag = 0x370A;
constexpr ULONG IdRendering = 0x3709;
constexpr ULONG IdMessageCodePage = 0x3FFD, IdInternetCpid = 0x3FDE;

// Properties of the message the TNEF does not set: those the MIME form owns, the bodies
// (set by AddBodies), and the identity of the store the sender kept it in.
bool MessageKeeps(ULONG id) {
  static const std::unordered_set<ULONG> owned = {
      0x0E07, 0x0E08, 0x0E1B, 0x0E12, 0x0E13, 0x0E09, 0x0E0A,          // flags, size, tables
      0x0FF4, 0x0FF6, 0x0FF7, 0x0FF9, 0x0FFA, 0x0FFB, 0x0FFE, 0x0FFF,  // store identity
      0x340D, 0x3FDE, 0x3FFD, 0x007D,                                  // code pages, headers
      IdBody, IdRtf,  IdHtml, 0x0E1F, 0x1006, 0x1007, 0x1008, 0x1010, 0x1011,  // bodies
      0x0C19, 0x0C1A, 0x0C1D, 0x0C1E, 0x0C1F, 0x5D01,                          // sender
      0x0041, 0x0042, 0x003B, 0x0064, 0x0065, 0x5D02,                          // sent representing
      0x0E02, 0x0E03, 0x0E04};  // display To, Cc, Bcc
  return owned.count(id) != 0;
}

// Properties of an attachment set here rather than copied: its number and identity, its
// size and its data.
bool AttachmentKeeps(ULONG id) {
  static const std::unordered_set<ULONG> owned = {0x0E21, 0x0E20, 0x0FF6, 0x0FF9,      0x0FFA,
                                                  0x0FFB, 0x0FFE, 0x0FFF, IdAttachData};
  return owned.count(id) != 0;
}

// Properties of an OLE object unpacked into the file it stands for set here as well: the
// object's names, type and rendering describe the object, not that file.
bool ObjectFileKeeps(ULONG id) {
  static const std::unordered_set<ULONG> owned = {IdLongFileName, IdFileName,    IdDisplayName,
                                                  IdExtension,    IdMimeTag,     IdAttachTag,
                                                  IdRendering,    IdAttachMethod};
  return AttachmentKeeps(id) || owned.count(id) != 0;
}

UINT CodePageOf(const tnef::Message& tnef) {
  LONG declared = PropertyNumber(FindProperty(tnef.props, IdMessageCodePage), 0);
  if (declared > 0 && declared < 65536)
    return static_cast<UINT>(declared);
  return tnef.codePage != 0 && tnef.codePage < 65536 ? tnef.codePage : 1252;
}

// Copies `props` onto `object` (named ones by name), but those `keeps` says it keeps.
void CopyProps(IMAPIProp* object, const std::vector<tnef::Property>& props, bool (*keeps)(ULONG),
               TnefProps* out) {
  for (const tnef::Property& property : props) {
    if (property.named)
      out->AddNamed(object, property);
    else if (!keeps(property.id))
      out->Add(PROP_TAG(PT_UNSPECIFIED, property.id), property);
  }
}

// The message class an old TNEF writer names by its Microsoft Mail name.
std::string MessageClassOf(const std::string& attribute) {
  static const struct {
    const char* old;
    const char* now;
  } Known[] = {{"IPM.Microsoft Mail.Note", "IPM.Note"},
               {"IPM.Microsoft Mail.Read Receipt", "Report.IPM.Note.IPNRN"},
               {"IPM.Microsoft Mail.Non-Delivery", "Report.IPM.Note.NDR"},
               {"IPM.Microsoft Schedule.MtgReq", "IPM.Schedule.Meeting.Request"},
               {"IPM.Microsoft Schedule.MtgRespP", "IPM.Schedule.Meeting.Resp.Pos"},
               {"IPM.Microsoft Schedule.MtgRespN", "IPM.Schedule.Meeting.Resp.Neg"},
               {"IPM.Microsoft Schedule.MtgRespA", "IPM.Schedule.Meeting.Resp.Tent"},
               {"IPM.Microsoft Schedule.MtgCncl", "IPM.Schedule.Meeting.Canceled"}};
  for (const auto& entry : Known) {
    if (attribute == entry.old)
      return entry.now;
  }
  return attribute;
}

// A property made here, of `type` with one value as TNEF stores it.
tnef::Property Made(ULONG type, std::string value) {
  tnef::Property property;
  property.type = type;
  property.values.push_back(std::move(value));
  return property;
}

std::string LittleEndian(uint64_t value, size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i)
    bytes += static_cast<char>(value >> (8 * i));
  return bytes;
}

void AddTimes(uint64_t ticks, ULONG tag, TnefProps* props) {
  if (ticks != 0)
    props->Add(tag, Made(PT_SYSTIME, LittleEndian(ticks, 8)));
}

// What the TNEF's attributes say of the message, for what its MAPI properties do not.
void AddAttributes(const tnef::Message& tnef, TnefProps* props) {
  if (!tnef.subject.empty())
    props->Add(PR_SUBJECT, Made(PT_STRING8, tnef.subject));
  if (!tnef.messageClass.empty())
    props->Add(PR_MESSAGE_CLASS, Made(PT_STRING8, MessageClassOf(tnef.messageClass)));
  if (tnef.priority != 0)
    props->Add(PR_IMPORTANCE, Made(PT_LONG, LittleEndian(tnef.priority - 1, 4)));
  AddTimes(tnef.sent, PR_CLIENT_SUBMIT_TIME, props);
  AddTimes(tnef.received, PR_MESSAGE_DELIVERY_TIME, props);
  AddTimes(tnef.modified, PR_LAST_MODIFICATION_TIME, props);
}

// The TNEF's body: its HTML, plain text and compressed RTF; the plain text from the HTML or
// the RTF when it gives none (Outlook's own TNEF often carries RTF alone).
void AddBodies(const tnef::Message& tnef, UINT codePage, PropList* props, std::string* html) {
  const tnef::Property* rtf = FindProperty(tnef.props, IdRtf);
  const tnef::Property* htmlProperty = FindProperty(tnef.props, IdHtml);
  std::string plain = PropertyText(FindProperty(tnef.props, IdBody), codePage);
  if (plain.empty() && !tnef.body.empty())
    plain = CodePageToUtf8(tnef.body, codePage);
  if (htmlProperty != nullptr && htmlProperty->type == PT_BINARY) {
    LONG cpid = PropertyNumber(FindProperty(tnef.props, IdInternetCpid), 65001);
    *html = HtmlDeclaredUtf8(
        cpid == 65001 ? htmlProperty->values.front()
                      : CodePageToUtf8(htmlProperty->values.front(), static_cast<UINT>(cpid)));
  } else if (htmlProperty != nullptr) {
    *html = HtmlDeclaredUtf8(PropertyText(htmlProperty, codePage));
  }
  if (rtf != nullptr && rtf->type == PT_BINARY) {
    props->Binary(PR_RTF_COMPRESSED, rtf->values.front().data(), rtf->values.front().size());
    props->Bool(PR_RTF_IN_SYNC, true);
    std::string unpacked;
    if (DecompressRtf(rtf->values.front(), &unpacked)) {
      RtfBody body = ExtractRtfBody(unpacked);
      if (body.origin == RtfOrigin::Html && html->empty())
        *html = HtmlDeclaredUtf8(body.text);
      else if (body.origin != RtfOrigin::Html && plain.empty())
        plain = body.text;
    }
  }
  if (!html->empty())
    props->Binary(PR_HTML, html->data(), html->size());
  if (plain.empty() && !html->empty())
    plain = HtmlToText(*html);
  if (!plain.empty())
    props->Text(PR_BODY, WithCrlf(std::move(plain)));
}

HRESULT FillFromTnef(IMessage* message, const tnef::Message& tnef, bool ownBody);

HRESULT WriteEmbedded(IAttach* attach, const tnef::Message& tnef) {
  com::ComPtr<IMessage> embedded;
  HRESULT hr = attach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                                    reinterpret_cast<IUnknown**>(embedded.put()));
  if (FAILED(hr))
    return hr;
  PropList base;
  base.Text(PR_MESSAGE_CLASS, "IPM.Note");
  base.Long(PR_MESSAGE_FLAGS, MSGFLAG_READ);
  base.Long(PR_INTERNET_CPID, 65001);
  hr = base.Apply(embedded.get());
  if (SUCCEEDED(hr))
    hr = FillFromTnef(embedded.get(), tnef, false);
  if (SUCCEEDED(hr))
    hr = embedded->SaveChanges(KEEP_OPEN_READWRITE);
  return hr;
}

std::string ExtensionOf(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : fileName.substr(dot);
}

// One attachment of the TNEF: its own properties, then its names, data and size where the
// properties do not give them. An attached message is embedded; an OLE object becomes the
// file it stands for, as Outlook saves it: the file packaged in it, or else its storage as a
// compound file of its own.
HRESULT WriteAttachment(IMessage* message, const tnef::Attachment& attachment, UINT codePage) {
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.put());
  if (FAILED(hr))
    return hr;
  const auto& props = attachment.props;
  std::string longName = PropertyText(FindProperty(props, IdLongFileName), codePage);
  std::string shortName = PropertyText(FindProperty(props, IdFileName), codePage);
  std::string display = PropertyText(FindProperty(props, IdDisplayName), codePage);
  std::string title = CodePageToUtf8(attachment.title, codePage);
  std::string name = !longName.empty()  ? longName
                     : !title.empty()   ? title
                     : !display.empty() ? display
                                        : shortName;
  const tnef::Property* data = FindProperty(props, IdAttachData);
  const std::string* bytes =
      data != nullptr && data->type == PT_BINARY ? &data->values.front() : &attachment.data;
  OleFile object;
  const bool isObject = !attachment.embedded && !attachment.object.empty();
  if (isObject) {
    OleObjectFile(attachment.object, name, codePage, &object);
    name = shortName = display = object.fileName;
    bytes = &object.data;
  }
  PropList own;
  if (attachment.embedded) {
    own.Long(PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
  } else {
    own.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    own.Binary(PR_ATTACH_DATA_BIN, bytes->data(), bytes->size());
    own.Long(PR_ATTACH_SIZE, static_cast<LONG>(bytes->size()));
  }
  if (name.empty() && !attachment.embedded)
    name = "attachment.bin";
  own.Text(PR_ATTACH_LONG_FILENAME, name);
  own.Text(PR_ATTACH_FILENAME, !shortName.empty() ? shortName : !title.empty() ? title : name);
  own.Text(PR_DISPLAY_NAME_ATTACH, !display.empty() ? display : name);
  if (!ExtensionOf(name).empty())
    own.Text(PR_ATTACH_EXTENSION, ExtensionOf(name));
  if (!object.mimeType.empty())
    own.Text(PR_ATTACH_MIME_TAG, object.mimeType);
  own.Long(PR_RENDERING_POSITION, -1);
  TnefProps copied(codePage);
  AddTimes(attachment.created, PR_CREATION_TIME, &copied);
  AddTimes(attachment.modified, PR_LAST_MODIFICATION_TIME, &copied);
  CopyProps(attach.get(), props, isObject ? ObjectFileKeeps : AttachmentKeeps, &copied);
  // An attachment written as a file is one, whatever method the stream gave it.
  LONG method = PropertyNumber(FindProperty(props, IdAttachMethod), ATTACH_BY_VALUE);
  if (!attachment.embedded && (method == ATTACH_EMBEDDED_MSG || method == ATTACH_OLE)) {
    copied.Add(PR_ATTACH_METHOD, Made(PT_LONG, LittleEndian(ATTACH_BY_VALUE, 4)));
  }
  hr = own.Apply(attach.get());
  if (SUCCEEDED(hr))
    hr = copied.Apply(attach.get());
  if (SUCCEEDED(hr) && attachment.embedded)
    hr = WriteEmbedded(attach.get(), *attachment.embedded);
  if (SUCCEEDED(hr))
    hr = attach->SaveChanges(KEEP_OPEN_READWRITE);
  return hr;
}

HRESULT FillFromTnef(IMessage* message, const tnef::Message& tnef, bool ownBody) {
  const UINT codePage = CodePageOf(tnef);
  TnefProps attributes(codePage);
  AddAttributes(tnef, &attributes);
  PropList bodies;
  std::string html;
  if (!ownBody)
    AddBodies(tnef, codePage, &bodies, &html);
  HRESULT hr = attributes.Apply(message);
  if (SUCCEEDED(hr))
    hr = bodies.Apply(message);
  TnefProps copied(codePage);
  CopyProps(message, tnef.props, MessageKeeps, &copied);
  if (SUCCEEDED(hr))
    hr = copied.Apply(message);
  for (const tnef::Attachment& attachment : tnef.attachments) {
    if (SUCCEEDED(hr))
      hr = WriteAttachment(message, attachment, codePage);
  }
  return hr;
}

}  // namespace

bool IsTnefPart(GMimePart* part) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  if (g_mime_content_type_is_type(type, "application", "ms-tnef") ||
      g_mime_content_type_is_type(type, "application", "vnd.ms-tnef")) {
    return true;
  }
  const char* name = g_mime_part_get_filename(part);
  if (name == nullptr || g_ascii_strcasecmp(name, "winmail.dat") != 0)
    return false;
  PartBytes content = PartContent(part);
  return tnef::HasSignature(content.data(), content.size());
}

// The attachments a TNEF stream is unpacked with, at most: libytnef walks its list of
// attachments from the front for every attribute it adds to one, a time that grows with the
// square of their number. A stream with more is kept whole as the attachment it came as,
// which loses nothing; 16,384 is far more than Outlook sends in one message.
constexpr size_t MaxTnefAttachments = 16384;

HRESULT UnpackTnef(IMessage* message, GMimePart* part, bool ownBody, int depth, bool* unpacked) {
  std::string bytes(PartContent(part).view());
  tnef::Message tnef;
  *unpacked = tnef::ReadTnef(bytes, MaxEmbeddedDepth - depth, MaxTnefAttachments, &tnef);
  if (!*unpacked)
    return S_OK;
  return FillFromTnef(message, tnef, ownBody);
}

}  // namespace tnef
}  // namespace converter
