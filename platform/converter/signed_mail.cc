// Signed and encrypted mail kept whole (see signed_mail.h): the top-level entity cut from the
// received text, written as the attachment smime.p7m, and read back out of a message for the
// MAPI -> MIME writer.
#include "platform/converter/signed_mail.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/converter/mapi_values.h"
#include "platform/converter/mime_parts.h"
#include "platform/converter/mime_to_mapi_internal.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace mapi32;

constexpr char SignedClass[] = "IPM.Note.SMIME.MultipartSigned";
constexpr char SecureClass[] = "IPM.Note.SMIME";
constexpr char EntityName[] = "smime.p7m";
constexpr LONG NoRenderingPosition = -1;

// One header field as written: its name and its lines, line ends included, in the text they
// were split from (which a header of thousands of fields is not copied out of). A line after a
// field that is no field (an unindented wrapped line, ">From x") is one with no name: GMime and
// mail clients read past it, and it is part of no field.
struct RawField {
  std::string_view name;
  std::string_view lines;
};

// The header block at the start of an entity's text: its fields, and where the line that
// ends it and the body begin.
struct EntityHead {
  std::vector<RawField> fields;
  size_t end = 0;   // the empty line (or line of blanks) that ends the header block
  size_t body = 0;  // the first byte after that line
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// [begin, next) is the line at `pos` with its line break; `content` excludes the break.
struct Line {
  size_t begin, content, next;
};

Line LineAt(const std::string& text, size_t pos) {
  size_t lf = text.find('\n', pos);
  size_t next = lf == std::string::npos ? text.size() : lf + 1;
  size_t content = lf == std::string::npos ? text.size() : lf;
  if (content > pos && text[content - 1] == '\r')
    --content;
  return Line{pos, content, next};
}

bool BlankOnly(const std::string& text, const Line& line) {
  for (size_t i = line.begin; i < line.content; ++i) {
    if (!IsBlank(text[i]))
      return false;
  }
  return true;
}

// Splits the header block that starts at `from`. A line of blanks ends it as an empty line
// does when no continuation line follows (mail clients read it so; see RepairedForGMime).
// False when the block has no end, or its first line is no header field.
bool SplitHead(const std::string& text, size_t from, EntityHead* head) {
  for (size_t pos = from; pos < text.size();) {
    Line line = LineAt(text, pos);
    if (line.next == text.size() && line.content == text.size())
      return false;  // the last line, with no line break: no body follows
    bool blank = BlankOnly(text, line);
    if (blank) {
      Line after = LineAt(text, line.next);
      bool continued = line.content > line.begin && after.next > after.begin &&
                       IsBlank(text[after.begin]) && !BlankOnly(text, after);
      if (!continued) {
        head->end = line.begin;
        head->body = line.next;
        return true;
      }
    }
    if (blank || IsBlank(text[line.begin])) {
      if (head->fields.empty())
        return false;
      std::string_view& lines = head->fields.back().lines;
      lines = std::string_view(lines.data(), lines.size() + (line.next - line.begin));
    } else {
      size_t colon = text.find(':', line.begin);
      if (colon == std::string::npos || colon >= line.content) {
        if (head->fields.empty())
          return false;
        head->fields.push_back({std::string_view(), std::string_view(text.data() + line.begin,
                                                                     line.next - line.begin)});
        pos = line.next;
        continue;
      }
      std::string_view name(text.data() + line.begin, colon - line.begin);
      while (!name.empty() && IsBlank(name.back()))
        name.remove_suffix(1);
      head->fields.push_back(
          {name, std::string_view(text.data() + line.begin, line.next - line.begin)});
    }
    pos = line.next;
  }
  return false;
}

bool StartsWithNoCase(std::string_view text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return text.size() >= length && g_ascii_strncasecmp(text.data(), prefix, length) == 0;
}

bool SameName(std::string_view name, const char* other) {
  return name.size() == std::strlen(other) && StartsWithNoCase(name, other);
}

// The value of a field's lines, unfolded, without its name and outer blanks.
std::string FieldValue(const RawField& field) {
  std::string_view value = field.lines.substr(field.lines.find(':') + 1);
  std::string out;
  for (char c : value) {
    if (c != '\r' && c != '\n')
      out += c;
  }
  size_t first = out.find_first_not_of(" \t");
  size_t last = out.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// The last Content-Type field of `head` ("" when none), as a client reads the last one.
std::string ContentTypeOf(const EntityHead& head) {
  std::string value;
  for (const RawField& field : head.fields) {
    if (SameName(field.name, "Content-Type"))
      value = FieldValue(field);
  }
  return value;
}

enum class Kind { None, Signed, Opaque, Encrypted };

// What a Content-Type value says the entity is; `smimeType` gets its smime-type parameter.
Kind KindOf(const std::string& contentType, std::string* smimeType) {
  InitGMime();
  GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, contentType.c_str()));
  if (!type)
    return Kind::None;
  if (g_mime_content_type_is_type(type.get(), "multipart", "signed"))
    return Kind::Signed;
  if (g_mime_content_type_is_type(type.get(), "multipart", "encrypted"))
    return Kind::Encrypted;
  if (g_mime_content_type_is_type(type.get(), "application", "pkcs7-mime") ||
      g_mime_content_type_is_type(type.get(), "application", "x-pkcs7-mime")) {
    const char* parameter = g_mime_content_type_get_parameter(type.get(), "smime-type");
    if (smimeType != nullptr && parameter != nullptr)
      *smimeType = parameter;
    return Kind::Opaque;
  }
  return Kind::None;
}

// "type/subtype" as written in a Content-Type value, lower case.
std::string BareType(const std::string& contentType) {
  std::string bare = contentType.substr(0, contentType.find(';'));
  while (!bare.empty() && IsBlank(bare.back()))
    bare.pop_back();
  bare = GCharPtr(g_ascii_strdown(bare.c_str(), -1)).get();
  return bare;
}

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
  if (contentTypeTag != 0) {
    m2m::PropList named;
    named.Text(contentTypeTag, m2m::ValidUtf8(entity.contentType.c_str()));
    HRESULT hr = named.Apply(message);
    if (FAILED(hr))
      return hr;
  }
  m2m::PropList props;
  props.Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  props.Binary(PR_ATTACH_DATA_BIN, entity.data.data(), entity.data.size());
  props.Text(PR_ATTACH_LONG_FILENAME, EntityName);
  props.Text(PR_ATTACH_FILENAME, EntityName);
  props.Text(PR_DISPLAY_NAME_ATTACH, EntityName);
  props.Text(PR_ATTACH_EXTENSION, ".p7m");
  props.Text(PR_ATTACH_MIME_TAG, entity.mimeTag);
  props.Long(PR_ATTACH_SIZE, static_cast<LONG>(entity.data.size()));
  props.Long(PR_RENDERING_POSITION, NoRenderingPosition);
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  HRESULT hr = message->CreateAttach(nullptr, 0, &number, attach.put());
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
  std::string text = "Content-Type: " + contentType +
                     "\r\nContent-Transfer-Encoding: base64\r\n"
                     "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n";
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(der.data()), der.size()));
  const size_t size = std::strlen(encoded.get());
  for (size_t at = 0; at < size; at += 76) {
    text.append(encoded.get() + at, std::min<size_t>(size - at, 76));
    text += "\r\n";
  }
  return text;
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
