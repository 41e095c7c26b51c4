// Signed and encrypted mail kept whole (see signed_mail.h): the top-level entity cut from the
// received text, written as the attachment smime.p7m, and read back out of a message for the
// MAPI -> MIME writer.
#include "platform/converter/secure/signed_mail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi/prop_list.h"
#include "platform/converter/mime/mime_parts.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/converter/secure/secure_entity.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace mapi32;
using namespace secure;

constexpr char SignedClass[] = "IPM.Note.SMIME.MultipartSigned";
constexpr char SecureClass[] = "IPM.Note.SMIME";
constexpr char EntityName[] = "smime.p7m";
constexpr LONG NoRenderingPosition = -1;

// The set of zarvo's own named properties on a message, and the name of the one that gives
// back an opaque entity's text (see signed_mail.h).
const GUID ZarvoSet = {
    0x77E04771, 0xBFA8, 0x4130, {0x82, 0x44, 0x97, 0x69, 0xD5, 0x97, 0x5C, 0x09}};
constexpr char16_t EntityLayoutName[] = u"SecureEntityLayout";

}  // namespace

bool FindSecureEntity(const std::string& mime, GMimeMessage* parsed, SecureEntity* entity) {
  size_t from = mime.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  EntityHead head;
  if (parsed == nullptr || !SplitHead(mime, from, &head))
    return false;
  std::string contentType = ContentTypeOf(head);
  std::string smimeType;
  Kind kind = KindOf(contentType, &smimeType);
  if (kind == Kind::None)
    return false;
  SecureEntity found;
  found.contentType = contentType;
  // The tag names the type as Outlook does (application/pkcs7-mime also for the older x- name);
  // the entity keeps the name it was sent with.
  found.mimeTag = kind == Kind::Opaque ? "application/pkcs7-mime" : BareType(contentType);
  if (kind == Kind::Opaque && !smimeType.empty())
    found.mimeTag += "; smime-type=" + smimeType;
  found.messageClass = kind == Kind::Signed ? SignedClass : SecureClass;
  for (const RawField& field : head.fields) {
    if (StartsWithNoCase(field.name, "Content-"))
      found.data += field.lines;
  }
  found.data.append(mime, head.end, std::string::npos);
  if (kind == Kind::Signed) {
    // The signed content is the first part; a multipart/signed GMime could not split shows
    // its whole text, as any such multipart does.
    GMimeObject* root = g_mime_message_get_mime_part(parsed);
    found.shown = root;
    if (root != nullptr && GMIME_IS_MULTIPART(root) &&
        g_mime_multipart_get_count(GMIME_MULTIPART(root)) > 0) {
      found.shown = g_mime_multipart_get_part(GMIME_MULTIPART(root), 0);
    }
  }
  *entity = std::move(found);
  return true;
}

HRESULT WriteSecureEntity(IMessage* message, const SecureEntity& entity) {
  ULONG contentTypeTag = InternetHeaderTag(message, u"Content-Type", PT_UNICODE, true);
  // An opaque entity goes in as Outlook keeps it, its CMS object; a message that names no
  // properties cannot keep the layout beside it, and keeps the entity's text.
  OpaqueParts opaque;
  ULONG layoutTag = NamedStringTag(message, ZarvoSet, EntityLayoutName, PT_BINARY, true);
  bool split = layoutTag != 0 && SplitOpaque(entity.data, &opaque);
  PropList named;
  if (contentTypeTag != 0)
    named.Text(contentTypeTag, ValidUtf8(entity.contentType.c_str()));
  if (split)
    named.Binary(layoutTag, opaque.layout.data(), opaque.layout.size());
  HRESULT hr = named.Apply(message);
  if (FAILED(hr))
    return hr;
  const std::string& data = split ? opaque.der : entity.data;
  PropList props;
  props.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  props.Binary(PR_ATTACH_DATA_BIN, data.data(), data.size());
  props.Text(PR_ATTACH_LONG_FILENAME, EntityName);
  props.Text(PR_ATTACH_FILENAME, EntityName);
  props.Text(PR_DISPLAY_NAME_ATTACH, EntityName);
  props.Text(PR_ATTACH_EXTENSION, ".p7m");
  props.Text(PR_ATTACH_MIME_TAG, entity.mimeTag);
  props.Long(PR_ATTACH_SIZE, static_cast<LONG>(data.size()));
  props.Long(PR_RENDERING_POSITION, NoRenderingPosition);
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  hr = message->CreateAttach(nullptr, 0, &number, attach.put());
  if (SUCCEEDED(hr))
    hr = props.Apply(attach.get());
  if (SUCCEEDED(hr))
    hr = attach->SaveChanges(KEEP_OPEN_READWRITE);
  return hr;
}

namespace {

// The bytes of binary `tag` of `object`, from GetProps or, when too large for that, its
// stream ("" when it has none); the failure to read them.
HRESULT ReadBinary(IMAPIProp* object, ULONG tag, std::string* out) {
  PropertyValues values;
  HRESULT hr = ReadProps(object, {tag}, &values);
  if (FAILED(hr))
    return hr;
  out->clear();
  if (values.Has(tag)) {
    *out = values.Bytes(tag);
    return S_OK;
  }
  auto error = values.errors.find(CHANGE_PROP_TYPE(tag, PT_ERROR));
  if (error == values.errors.end() || error->second == MAPI_E_NOT_FOUND)
    return S_OK;
  return ReadPropertyStream(object, tag, out);
}

// The number of the one attachment of `message` in *number, or -1 when it has none or more
// than one; the failure to read its attachment table.
HRESULT OnlyAttachment(IMessage* message, LONG* number) {
  com::ComPtr<IMAPITable> table;
  HRESULT hr = message->GetAttachmentTable(MAPI_UNICODE, table.put());
  if (FAILED(hr = Opened(hr, table.get())))
    return hr;
  std::vector<LONG> numbers;
  hr = ReadRows(table.get(), {PR_ATTACH_NUM}, [&](const PropertyValues& row) {
    if (row.Has(PR_ATTACH_NUM))
      numbers.push_back(static_cast<LONG>(row.Number(PR_ATTACH_NUM, 0)));
  });
  *number = numbers.size() == 1 ? numbers[0] : -1;
  return hr;
}

// The entity of an opaque-signed or encrypted message as Outlook keeps it: the attachment holds
// the CMS object itself (its DER bytes), and the named property "Content-Type" the entity's
// type. `tag` is the attachment's MIME tag, used when that property is missing or of another
// type. Base64 in lines of 76 characters.
std::string OpaqueEntity(IMessage* message, const std::string& tag, const std::string& der) {
  std::string contentType;
  ULONG typeTag = InternetHeaderTag(message, u"Content-Type", PT_UNICODE, false);
  PropertyValues values;
  if (typeTag != 0 && SUCCEEDED(ReadProps(message, {typeTag}, &values)))
    contentType = OneLine(values.Bytes(typeTag));
  if (KindOf(contentType, nullptr) != Kind::Opaque) {
    contentType = KindOf(tag, nullptr) == Kind::Opaque ? OneLine(tag) : "application/pkcs7-mime";
    contentType += "; name=\"smime.p7m\"";
  }
  return "Content-Type: " + contentType +
         "\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n" +
         Base64Lines(der);
}

// The entity of an opaque message this converter wrote: the CMS object `der` laid out as the
// layout property of `message` says. False when the message has no such property or it cannot
// be read.
bool KeptOpaqueEntity(IMessage* message, const std::string& der, std::string* entity) {
  ULONG layoutTag = NamedStringTag(message, ZarvoSet, EntityLayoutName, PT_BINARY, false);
  std::string layout;
  if (layoutTag == 0 || FAILED(ReadBinary(message, layoutTag, &layout)))
    return false;
  return RebuildOpaque(layout, der, entity);
}

}  // namespace

HRESULT ReadSecureEntity(IMessage* message, std::string* entity) {
  if (message == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  std::vector<ULONG> tags;
  AddStringTags(PR_MESSAGE_CLASS, &tags);
  PropertyValues values;
  HRESULT hr = ReadProps(message, tags, &values);
  LONG number = -1;
  if (SUCCEEDED(hr))
    hr = OnlyAttachment(message, &number);
  if (FAILED(hr) || number < 0)
    return FAILED(hr) ? hr : S_FALSE;
  std::string messageClass = TextOf(values, PR_MESSAGE_CLASS, 1252);
  bool secureClass = StartsWithNoCase(messageClass, SecureClass);
  com::ComPtr<IAttach> attach;
  hr = message->OpenAttach(static_cast<ULONG>(number), nullptr, 0, attach.put());
  if (FAILED(hr = Opened(hr, attach.get())))
    return hr;
  tags = {PR_ATTACH_METHOD};
  AddStringTags(PR_ATTACH_MIME_TAG, &tags);
  PropertyValues attachValues;
  hr = ReadProps(attach.get(), tags, &attachValues);
  if (FAILED(hr))
    return hr;
  std::string data, tag;
  if (attachValues.Number(PR_ATTACH_METHOD, ATTACH_BY_VALUE) == ATTACH_BY_VALUE) {
    tag = TextOf(attachValues, PR_ATTACH_MIME_TAG, 1252);
    if (secureClass || KindOf(tag, nullptr) != Kind::None) {
      hr = ReadBinary(attach.get(), PR_ATTACH_DATA_BIN, &data);
      if (FAILED(hr))
        return hr;
    }
  }
  if (data.empty())
    return S_FALSE;
  EntityHead head;
  if (SplitHead(data, 0, &head) && KindOf(ContentTypeOf(head), nullptr) != Kind::None) {
    *entity = std::move(data);
    return S_OK;
  }
  // Only Outlook's own class says that an attachment of CMS bytes is the message itself: a
  // .p7m file attached to any other message is a file.
  if (g_ascii_strcasecmp(messageClass.c_str(), SecureClass) != 0 ||
      KindOf(tag, nullptr) != Kind::Opaque) {
    return S_FALSE;
  }
  if (!KeptOpaqueEntity(message, data, entity))
    *entity = OpaqueEntity(message, tag, data);
  return S_OK;
}

std::string JoinSecureMessage(const std::string& headers, const std::string& entity) {
  EntityHead outer, inner;
  std::string text;
  if (SplitHead(headers, 0, &outer))
    text = headers.substr(0, outer.end);
  else
    text = headers;
  bool hasVersion = false;
  for (const RawField& field : outer.fields)
    hasVersion = hasVersion || SameName(field.name, "MIME-Version");
  if (!hasVersion)
    text += "MIME-Version: 1.0\r\n";
  std::string rest;
  if (SplitHead(entity, 0, &inner)) {
    for (const RawField& field : inner.fields) {
      if (!SameName(field.name, "MIME-Version"))
        rest += field.lines;
    }
    rest.append(entity, inner.end, std::string::npos);
  } else {
    rest = entity;
  }
  // Signatures are made over CRLF lines (RFC 5751, RFC 3156), so making a bare LF one, as all
  // of the converter's text is, leaves them valid; a last line gets its line break.
  text.reserve(text.size() + rest.size() + 2);
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\n' && (i == 0 || rest[i - 1] != '\r'))
      text += '\r';
    text += rest[i];
  }
  if (!rest.empty() && rest.back() != '\n')
    text += "\r\n";
  return text;
}

}  // namespace converter
