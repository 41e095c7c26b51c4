// A parsed message read as it was received (mime_reading.h): header fields found by name in
// GMime's list of them, with their raw values, and part content decoded into a byte array of
// its own.
#include "platform/converter/mime/mime_reading.h"

#include <utility>

#include "platform/converter/mime/gmime_repair.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {
namespace {

GMimeHeader* FindHeader(GMimeObject* object, const char* name) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
      return header;
  }
  return nullptr;
}

// The charset parameter of a part's Content-Type, "" when it has none.
std::string CharsetOf(GMimeObject* object) {
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  return charset != nullptr ? charset : "";
}

std::string FirstTextCharset(GMimeObject* node, int depth) {
  if (node == nullptr || depth > MaxMimeDepth)
    return "";
  if (GMIME_IS_MULTIPART(node)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      std::string charset = FirstTextCharset(g_mime_multipart_get_part(multipart, i), depth + 1);
      if (!charset.empty())
        return charset;
    }
    return "";
  }
  GMimeContentType* type = g_mime_object_get_content_type(node);
  return GMIME_IS_PART(node) && g_mime_content_type_is_type(type, "text", "*") ? CharsetOf(node)
                                                                               : "";
}

}  // namespace

std::string RawHeader(GMimeObject* object, const char* name) {
  GMimeHeader* header = FindHeader(object, name);
  if (header == nullptr)
    return "";
  const char* raw = g_mime_header_get_raw_value(header);
  if (raw == nullptr)
    raw = g_mime_header_get_value(header);
  return raw != nullptr ? raw : "";
}

bool HasHeader(GMimeObject* object, const char* name) {
  return FindHeader(object, name) != nullptr;
}

std::string MessageCharset(GMimeMessage* mime) {
  GMimeObject* body = g_mime_message_get_mime_part(mime);
  std::string charset = body != nullptr ? CharsetOf(body) : "";
  return charset.empty() ? FirstTextCharset(body, 0) : charset;
}

std::vector<mail::Mailbox> HeaderMailboxes(GMimeMessage* mime, const char* name,
                                           const std::string& charset) {
  std::vector<mail::Mailbox> out;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(mime));
  int count = headers != nullptr ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0)
      continue;
    const char* raw = g_mime_header_get_raw_value(header);
    for (mail::Mailbox& mailbox : mail::ParseAddressList(raw != nullptr ? raw : "", charset))
      out.push_back(std::move(mailbox));
  }
  return out;
}

PartBytes PartContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  // The array is given room for the decoded content at once (decoding never makes content
  // longer than its encoded form), not grown to the next power of two on the way; room that
  // is never written is never touched.
  gint64 encoded =
      content != nullptr ? g_mime_stream_length(g_mime_data_wrapper_get_stream(content)) : 0;
  guint room = encoded > 0 && encoded < G_MAXUINT ? static_cast<guint>(encoded) : 1;
  GByteArray* array = g_byte_array_new_take(static_cast<guint8*>(g_malloc(room)), room);
  g_byte_array_set_size(array, 0);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(array));
  if (content != nullptr &&
      g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_UUENCODE) {
    // GMime's uudecoder misreads lines that lost their trailing blanks: decoded here instead.
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    GPtr<GMimeStream> encodedText(g_mime_stream_mem_new());
    g_mime_stream_reset(raw);
    g_mime_stream_write_to_stream(raw, encodedText.get());
    GByteArray* text = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(encodedText.get()));
    std::string bytes =
        DecodeUuencode(std::string(reinterpret_cast<const char*>(text->data), text->len));
    g_mime_stream_write(stream.get(), bytes.data(), bytes.size());
  } else if (content != nullptr) {
    g_mime_data_wrapper_write_to_stream(content, stream.get());
  }
  // The array outlives the stream: the stream would empty it when finalized.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  return PartBytes(g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get())));
}

}  // namespace converter
