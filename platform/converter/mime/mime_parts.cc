// GMime parts of the MAPI -> MIME writer: text and data parts in the transfer encoding their
// bytes allow, their dispositions and file names, and the CRLF text of a whole message.
// Header fields are in mime_headers.cc.
#include "platform/converter/mime/mime_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/common/utf.h"
#include "platform/converter/mime/bytes_stream.h"

namespace converter {
namespace {

constexpr size_t MaxLineLength = 998;  // bytes of a line before its CRLF, as SMTP allows

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// What the text holds, to decide whether it may go as it is.
struct TextShape {
  bool eightBit = false;
  bool nul = false;
  bool longLine = false;
};

TextShape ShapeOf(const std::string& text) {
  TextShape shape;
  size_t line = 0;
  for (char c : text) {
    if (c == '\n') {
      line = 0;
      continue;
    }
    if (++line > MaxLineLength + 1)
      shape.longLine = true;
    if (static_cast<unsigned char>(c) >= 0x80)
      shape.eightBit = true;
    if (c == '\0')
      shape.nul = true;
  }
  return shape;
}

GMimeContentEncoding TextEncoding(const std::string& text, DWORD encoding) {
  if (encoding == IET_BASE64)
    return GMIME_CONTENT_ENCODING_BASE64;
  if (encoding == IET_7BIT || encoding == IET_8BIT || encoding == IET_BINARY) {
    TextShape shape = ShapeOf(text);
    if (!shape.longLine && !shape.nul) {
      if (!shape.eightBit)
        return GMIME_CONTENT_ENCODING_7BIT;
      if (encoding != IET_7BIT)
        return GMIME_CONTENT_ENCODING_8BIT;
    }
  }
  return GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
}

// The part's content is `data` itself, shared, not a copy.
void SetContent(GMimePart* part, buffer::SharedBytes data) {
  GPtr<GMimeStream> stream(NewBytesStream(std::move(data)));
  GPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
}

bool IsToken(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$&-^_.+", c);
  });
}

// Sets parameter `name` of `params`, as RFC 2231 UTF-8 when it is not ASCII.
void SetParameter(GMimeParamList* params, const char* name, const std::string& value) {
  g_mime_param_list_set_parameter(params, name, value.c_str());
  if (!IsAscii(value)) {
    g_mime_param_set_charset(g_mime_param_list_get_parameter(params, name), "UTF-8");
  }
}

std::string Lower(const char* text) {
  std::string out = text != nullptr ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A part of a message's structure that is neither a file nor a message (a report's machine-
// readable parts, the headers of a returned message, a pointer to an external body): it goes
// out with its own type.
bool IsTypedPart(const std::string& major, const std::string& minor) {
  if (major == "text")
    return minor == "rfc822-headers";
  return major == "message" && minor != "rfc822" && minor != "global" && minor != "news" &&
         minor != "partial";
}

// Such parts are lines of header fields, which mail sends as they are: 7bit or 8bit when the
// bytes are CRLF lines of at most 998 bytes without NULs, so that they come back byte for byte;
// base64 otherwise, which keeps any bytes.
GMimeContentEncoding TypedPartEncoding(const std::string& data) {
  TextShape shape = ShapeOf(data);
  for (size_t i = 0; i < data.size(); ++i) {
    bool crlf = data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n';
    if (crlf)
      ++i;
    else if (data[i] == '\r' || data[i] == '\n')
      return GMIME_CONTENT_ENCODING_BASE64;
  }
  if (shape.nul || shape.longLine)
    return GMIME_CONTENT_ENCODING_BASE64;
  return shape.eightBit ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_7BIT;
}

// Copies the parameters of `from` to `to`, but the file name (written from the attachment's own).
void CopyParameters(GMimeContentType* from, GMimeContentType* to) {
  GMimeParamList* params = g_mime_content_type_get_parameters(from);
  for (int i = 0; i < g_mime_param_list_length(params); ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
    const char* name = g_mime_param_get_name(param);
    const char* value = g_mime_param_get_value(param);
    if (name != nullptr && value != nullptr && g_ascii_strcasecmp(name, "name") != 0)
      SetParameter(g_mime_content_type_get_parameters(to), name, value);
  }
}

// GMimeMessage's handlers of header fields added and changed, which read the address fields
// into its lists (see RawAddressFields), and those of its parent class, which do not.
struct MessageHeaderHandlers {
  void (*added)(GMimeObject*, GMimeHeader*) = nullptr;
  void (*changed)(GMimeObject*, GMimeHeader*) = nullptr;
  GMimeObjectClass* parent = nullptr;
};
MessageHeaderHandlers messageHandlers;
thread_local int rawAddressScopes = 0;  // RawAddressFields alive on this thread

bool IsAddressField(const char* name) {
  for (const char* field : {"From", "Sender", "Reply-To", "To", "Cc", "Bcc"}) {
    if (name != nullptr && g_ascii_strcasecmp(name, field) == 0)
      return true;
  }
  return false;
}

void MessageHeaderAdded(GMimeObject* object, GMimeHeader* header) {
  if (rawAddressScopes > 0 && IsAddressField(g_mime_header_get_name(header)))
    messageHandlers.parent->header_added(object, header);
  else
    messageHandlers.added(object, header);
}

void MessageHeaderChanged(GMimeObject* object, GMimeHeader* header) {
  if (rawAddressScopes > 0 && IsAddressField(g_mime_header_get_name(header)))
    messageHandlers.parent->header_changed(object, header);
  else
    messageHandlers.changed(object, header);
}

}  // namespace

void InitGMime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // The class stays referenced for the life of the process: its handlers are replaced.
    auto* message = static_cast<GMimeObjectClass*>(g_type_class_ref(GMIME_TYPE_MESSAGE));
    messageHandlers.added = message->header_added;
    messageHandlers.changed = message->header_changed;
    messageHandlers.parent = static_cast<GMimeObjectClass*>(g_type_class_peek_parent(message));
    message->header_added = MessageHeaderAdded;
    message->header_changed = MessageHeaderChanged;
  });
}

RawAddressFields::RawAddressFields() {
  InitGMime();
  ++rawAddressScopes;
}

RawAddressFields::~RawAddressFields() {
  --rawAddressScopes;
}

std::string CanonicalLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  // Copied a line at a time: CR LF, a lone CR and a lone LF each end a line as CR LF.
  for (size_t i = 0; i < text.size();) {
    // A plain loop: find_first_of would call memchr on its two characters for every byte.
    size_t end = i;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
      ++end;
    if (end == text.size()) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, end - i);
    out += "\r\n";
    i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return out;
}

GPtr<GMimePart> NewTextPart(const char* subtype, const std::string& text, DWORD encoding) {
  buffer::SharedBytes content = CanonicalLines(text);
  GPtr<GMimePart> part(g_mime_part_new_with_type("text", subtype));
  SetContent(part.get(), content);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
  g_mime_part_set_content_encoding(part.get(), TextEncoding(content, encoding));
  return part;
}

GPtr<GMimePart> NewDataPart(const std::string& mimeType, const buffer::SharedBytes& data,
                            const char* disposition, const std::string& fileName,
                            const std::string& contentId) {
  GPtr<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, OneLine(mimeType).c_str()));
  std::string major = Lower(g_mime_content_type_get_media_type(parsed.get()));
  std::string minor = Lower(g_mime_content_type_get_media_subtype(parsed.get()));
  bool typed = IsTypedPart(major, minor);
  // A multipart/* type, or a message/* type that readers parse as a message, would make them
  // read the base64 as MIME structure.
  bool structure = major == "multipart" || (major == "message" && !typed);
  if (mimeType.find('/') == std::string::npos || !IsToken(major) || !IsToken(minor) || structure) {
    major = "application";
    minor = "octet-stream";
  }
  GPtr<GMimePart> part(g_mime_part_new_with_type(major.c_str(), minor.c_str()));
  if (!structure)
    CopyParameters(parsed.get(), g_mime_object_get_content_type(GMIME_OBJECT(part.get())));
  SetContent(part.get(), data);
  g_mime_part_set_content_encoding(part.get(),
                                   typed ? TypedPartEncoding(data) : GMIME_CONTENT_ENCODING_BASE64);
  SetDisposition(GMIME_OBJECT(part.get()), disposition, fileName);
  if (!contentId.empty())
    g_mime_object_set_content_id(GMIME_OBJECT(part.get()), contentId.c_str());
  return part;
}

void SetDisposition(GMimeObject* part, const char* disposition, const std::string& fileName) {
  GPtr<GMimeContentDisposition> value(g_mime_content_disposition_new());
  g_mime_content_disposition_set_disposition(value.get(), disposition);
  std::string name = OneLine(fileName);
  if (!name.empty()) {
    SetParameter(g_mime_content_disposition_get_parameters(value.get()), "filename", name);
    SetParameter(g_mime_content_type_get_parameters(g_mime_object_get_content_type(part)), "name",
                 name);
  }
  g_mime_object_set_content_disposition(part, value.get());
}

void WriteMime(GMimeObject* object, std::vector<std::string>* pieces) {
  glib::GFreedPtr<GMimeFormatOptions, g_mime_format_options_free> options(
      g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> stream(NewPiecesWriter(pieces));
  g_mime_object_write_to_stream(object, options.get(), stream.get());
}

std::string WriteMime(GMimeObject* object) {
  std::vector<std::string> pieces;
  WriteMime(object, &pieces);
  return JoinPieces(&pieces);
}

std::string JoinPieces(std::vector<std::string>* pieces) {
  if (pieces->size() == 1)
    return std::move(pieces->front());
  size_t total = 0;
  for (const std::string& piece : *pieces)
    total += piece.size();
  std::string text;
  text.reserve(total);
  for (std::string& piece : *pieces) {
    text += piece;
    std::string().swap(piece);
  }
  return text;
}

}  // namespace converter
