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
#include "platform/converter/mime/mime_parts.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"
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

// The set of zarvo's own named properties on a message, and the name of the one that gives
// back an opaque entity's text (see signed_mail.h).
const GUID ZarvoSet = {
    0x77E04771, 0xBFA8, 0x4130, {0x82, 0x44, 0x97, 0x69, 0xD5, 0x97, 0x5C, 0x09}};
constexpr char16_t EntityLayoutName[] = u"SecureEntityLayout";
constexpr char LayoutVersion[] = "1 ";

// Layout text never takes more separator bytes than this beyond one per base64 character, so
// that a damaged or hostile layout cannot make a message of gigabytes out of a small one.
constexpr uint64_t SeparatorAllowance = 65536;

bool IsBase64Char(char c) {
  return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
}

// The letter a separator byte is written as in a layout; 0 for a byte that may not stand
// between base64 characters.
char SeparatorCode(char c) {
  switch (c) {
    case '\r':
      return 'r';
    case '\n':
      return 'n';
    case ' ':
      return 's';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

char SeparatorByte(char code) {
  switch (code) {
    case 'r':
      return '\r';
    case 'n':
      return '\n';
    case 's':
      return ' ';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

// Whether the last Content-Transfer-Encoding field of `head` says base64.
bool IsBase64(const EntityHead& head) {
  std::string encoding;
  for (const RawField& field : head.fields) {
    if (SameName(field.name, "Content-Transfer-Encoding"))
      encoding = FieldValue(field);
  }
  return g_ascii_strcasecmp(encoding.c_str(), "base64") == 0;
}

// An opaque entity taken apart for Outlook's layout.
struct OpaqueParts {
  std::string der;     // the CMS object: the body, base64-decoded
  std::string layout;  // the value of the layout property
};

// Splits `entity`, an application/(x-)pkcs7-mime entity's text, into its CMS object and a
// layout from which RebuildOpaque gives back the text byte for byte. False (the entity then
// stays text) when the body is not base64, not in the canonical base64 of its bytes, holds
// other bytes than base64 and blanks, is empty, or is mostly blanks.
bool SplitOpaque(const std::string& entity, OpaqueParts* parts) {
  EntityHead head;
  if (!SplitHead(entity, 0, &head) || KindOf(ContentTypeOf(head), nullptr) != Kind::Opaque)
    return false;
  if (!IsBase64(head))
    return false;
  // The body as runs of base64 characters, each with the separator bytes after it.
  std::vector<std::pair<size_t, std::string>> runs;
  std::string base64;
  size_t run = 0;
  std::string separator;
  uint64_t separatorBytes = 0;
  for (size_t i = head.body; i < entity.size(); ++i) {
    char c = entity[i];
    if (IsBase64Char(c)) {
      if (!separator.empty()) {
        runs.emplace_back(run, std::move(separator));
        separator.clear();
        run = 0;
      }
      base64 += c;
      ++run;
    } else if (char code = SeparatorCode(c)) {
      separator += code;
      ++separatorBytes;
    } else {
      return false;
    }
  }
  if (run > 0 || !separator.empty())
    runs.emplace_back(run, std::move(separator));
  if (base64.empty() || separatorBytes > base64.size() + SeparatorAllowance)
    return false;
  gsize size = 0;
  guchar* raw = g_base64_decode(base64.c_str(), &size);
  std::string der(reinterpret_cast<const char*>(raw), size);
  g_free(raw);
  GCharPtr again(g_base64_encode(reinterpret_cast<const guchar*>(der.data()), der.size()));
  if (der.empty() || base64 != again.get())
    return false;
  // Each run as "<characters>.<separator letters>", a repeated one followed by "*<times>".
  std::string layout = LayoutVersion;
  for (size_t i = 0; i < runs.size();) {
    size_t same = i + 1;
    while (same < runs.size() && runs[same] == runs[i])
      ++same;
    if (i > 0)
      layout += ' ';
    layout += std::to_string(runs[i].first) + "." + runs[i].second;
    if (same - i > 1)
      layout += "*" + std::to_string(same - i);
    i = same;
  }
  layout += '\n';
  layout.append(entity, 0, head.body);
  parts->der = std::move(der);
  parts->layout = std::move(layout);
  return true;
}

// Reads a number of at most nine digits at *pos of `text`, moving past it.
bool ReadCount(const std::string& text, size_t* pos, uint64_t* count) {
  size_t start = *pos;
  *count = 0;
  while (*pos < text.size() && g_ascii_isdigit(text[*pos]) && *pos - start < 9)
    *count = *count * 10 + static_cast<uint64_t>(text[(*pos)++] - '0');
  return *pos > start && (*pos == text.size() || !g_ascii_isdigit(text[*pos]));
}

// The base64 text of `der` in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const std::string& der) {
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(der.data()), der.size()));
  const size_t size = std::strlen(encoded.get());
  std::string text;
  for (size_t at = 0; at < size; at += 76) {
    text.append(encoded.get() + at, std::min<size_t>(size - at, 76));
    text += "\r\n";
  }
  return text;
}

// The entity's text from `layout` (as SplitOpaque makes it) and the CMS object `der`: its
// header lines as they came, then `der` in base64 laid out as the body was. When `der` is not
// the object the layout was made for (another program replaced it), the body is `der` in lines
// of 76 characters. False for a layout that cannot be read or whose header lines are no
// application/(x-)pkcs7-mime entity in base64.
bool RebuildOpaque(const std::string& layout, const std::string& der, std::string* entity) {
  size_t newline = layout.find('\n');
  if (newline == std::string::npos || layout.compare(0, 2, LayoutVersion) != 0)
    return false;
  std::string text = layout.substr(newline + 1);
  EntityHead head;
  if (!SplitHead(text, 0, &head) || head.body != text.size() ||
      KindOf(ContentTypeOf(head), nullptr) != Kind::Opaque || !IsBase64(head)) {
    return false;
  }
  GCharPtr encoded(g_base64_encode(reinterpret_cast<const guchar*>(der.data()), der.size()));
  const std::string base64 = encoded.get();
  std::string body;
  uint64_t used = 0, separatorBytes = 0;
  bool fits = true;
  for (size_t pos = 2; pos < newline;) {
    uint64_t count = 0, times = 1;
    if (!ReadCount(layout, &pos, &count) || pos >= newline || layout[pos++] != '.')
      return false;
    std::string separator;
    while (pos < newline && SeparatorByte(layout[pos]) != 0)
      separator += SeparatorByte(layout[pos++]);
    if (pos < newline && layout[pos] == '*') {
      ++pos;
      if (!ReadCount(layout, &pos, &times) || times == 0)
        return false;
    }
    if (pos < newline && layout[pos++] != ' ')
      return false;
    if (separator.empty() && (pos < newline || count == 0 || times != 1))
      return false;  // only the last run may end without separator bytes, once
    separatorBytes += separator.size() * times;
    if (separatorBytes > base64.size() + SeparatorAllowance)
      return false;
    if (count * times > base64.size() - std::min<uint64_t>(used, base64.size()))
      fits = false;
    for (uint64_t i = 0; fits && i < times; ++i) {
      body.append(base64, used, count);
      body += separator;
      used += count;
    }
  }
  if (!fits || used != base64.size())
    body = Base64Lines(der);
  *entity = text + body;
  return true;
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
  // An opaque entity goes in as Outlook keeps it, its CMS object; a message that names no
  // properties cannot keep the layout beside it, and keeps the entity's text.
  OpaqueParts opaque;
  ULONG layoutTag = NamedStringTag(message, ZarvoSet, EntityLayoutName, PT_BINARY, true);
  bool split = layoutTag != 0 && SplitOpaque(entity.data, &opaque);
  m2m::PropList named;
  if (contentTypeTag != 0)
    named.Text(contentTypeTag, m2m::ValidUtf8(entity.contentType.c_str()));
  if (split)
    named.Binary(layoutTag, opaque.layout.data(), opaque.layout.size());
  HRESULT hr = named.Apply(message);
  if (FAILED(hr))
    return hr;
  const std::string& data = split ? opaque.der : entity.data;
  m2m::PropList props;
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
