// Which parts of a MIME message MimeToMapi makes its bodies and which its attachments, decided
// as a mail client shows the message: the first displayable text is the body even when a mailer
// gave it a file name, alternatives fill the other body slots (plain, HTML, RTF), and nothing
// but a redundant rendering of the body is ever dropped.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_internal.h"

namespace converter {
namespace m2m {
namespace {

bool HasAttachmentDisposition(GMimeObject* part) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(part);
  return disposition != nullptr && g_mime_content_disposition_is_attachment(disposition);
}

// Whether a text part fills body slot `slot` (null: free). A part with a file name (an MHTML
// page, a mailer's "story.htm") is shown as the body only when nothing shown came before it,
// or, among alternatives, in place of its own kind.
bool TakesSlot(GMimePart* part, GMimePart* slot, bool alternative, const PartPlan& plan) {
  if (slot != nullptr)
    return false;
  if (g_mime_part_get_filename(part) == nullptr)
    return true;
  return alternative || (plan.plain == nullptr && plan.html == nullptr && plan.attachments.empty());
}

// A text part that is not an attachment fills the first empty body slot of its kind;
// `alternative` says whether it is one rendering among others (then an extra one is dropped,
// but never a calendar: an invitation sent beside its text is the point of the message).
void PlanLeaf(GMimePart* part, bool alternative, PartPlan* plan) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  if (g_mime_content_type_is_type(type, "text", "*") &&
      !HasAttachmentDisposition(GMIME_OBJECT(part))) {
    if (g_mime_content_type_is_type(type, "text", "plain") &&
        TakesSlot(part, plan->plain, alternative, *plan)) {
      plan->plain = part;
      return;
    }
    if (g_mime_content_type_is_type(type, "text", "html") &&
        TakesSlot(part, plan->html, alternative, *plan)) {
      plan->html = part;
      return;
    }
    // RTF is a body only as one rendering among others or as the first thing shown: RTF
    // further down a message is a document sent along with it.
    if (g_mime_content_type_is_type(type, "text", "rtf") &&
        (alternative ||
         (plan->plain == nullptr && plan->html == nullptr && plan->attachments.empty())) &&
        TakesSlot(part, plan->rtf, alternative, *plan)) {
      plan->rtf = part;
      return;
    }
    bool rendering = !g_mime_content_type_is_type(type, "text", "calendar") &&
                     g_mime_part_get_filename(part) == nullptr;
    if (alternative && rendering)
      return;
  }
  plan->attachments.push_back(GMIME_OBJECT(part));
}

// GMime keeps the whole content of a multipart it could not split (no boundary parameter, or
// a boundary that never occurs) as its prologue: a text part of it is what a client shows.
GMimePart* UnsplitContent(GMimeMultipart* multipart, PartPlan* plan) {
  const char* prologue = g_mime_multipart_get_prologue(multipart);
  if (prologue == nullptr || *prologue == '\0')
    return nullptr;
  GPtr<GMimeObject> part(GMIME_OBJECT(g_mime_text_part_new_with_subtype("plain")));
  const char* charset =
      g_mime_object_get_content_type_parameter(GMIME_OBJECT(multipart), "charset");
  if (charset != nullptr)
    g_mime_object_set_content_type_parameter(part.get(), "charset", charset);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(prologue, std::strlen(prologue)));
  GPtr<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(GMIME_PART(part.get()), content.get());
  plan->made.push_back(std::move(part));
  return GMIME_PART(plan->made.back().get());
}

// GMime parses a message/rfc822 part as a message only when it is not transfer-encoded; one
// sent in base64 or quoted-printable is a leaf part to it. Null when the content is no message.
GMimeObject* EncodedMessage(GMimePart* part, PartPlan* plan) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  if (!g_mime_content_type_is_type(type, "message", "rfc822") &&
      !g_mime_content_type_is_type(type, "message", "global") &&
      !g_mime_content_type_is_type(type, "message", "news")) {
    return nullptr;
  }
  GPtr<GMimeMessage> inner = ParseMime(std::string(PartContent(part).view()));
  if (!inner)
    return nullptr;
  GPtr<GMimeObject> wrapped(
      GMIME_OBJECT(g_mime_message_part_new_with_message("rfc822", inner.get())));
  plan->made.push_back(std::move(wrapped));
  return plan->made.back().get();
}

void PlanTree(GMimeObject* node, int depth, bool alternative, PartPlan* plan) {
  if (node == nullptr || depth > MaxMimeDepth)
    return;
  if (GMIME_IS_MULTIPART(node)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    GMimeContentType* type = g_mime_object_get_content_type(node);
    bool isAlternative = g_mime_content_type_is_type(type, "multipart", "alternative");
    int count = g_mime_multipart_get_count(multipart);
    if (count == 0) {
      GMimePart* whole = UnsplitContent(multipart, plan);
      if (whole != nullptr)
        PlanLeaf(whole, alternative, plan);
    }
    for (int i = 0; i < count; ++i) {
      PlanTree(g_mime_multipart_get_part(multipart, i), depth + 1, isAlternative, plan);
    }
  } else if (GMIME_IS_MESSAGE_PART(node)) {
    plan->attachments.push_back(node);
  } else if (GMIME_IS_PART(node)) {
    GMimeObject* message = EncodedMessage(GMIME_PART(node), plan);
    if (message != nullptr)
      plan->attachments.push_back(message);
    else
      PlanLeaf(GMIME_PART(node), alternative, plan);
  }
}

bool IsToken(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c <= ' ' || *c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", *c) != nullptr)
      return false;
  }
  return *text != '\0';
}

// Where `needle` (lower case, ending in a byte that is no letter, as "boundary=") first
// occurs in `text` at or after `from`, case ignored. This runs over every byte of a message,
// so the search goes from one occurrence of the last byte to the next, found with memchr.
size_t FindNoCase(const std::string& text, const char* needle, size_t from) {
  const size_t length = std::strlen(needle);
  const char last = needle[length - 1];
  for (size_t at = from + length - 1; at < text.size(); ++at) {
    const void* found = std::memchr(text.data() + at, last, text.size() - at);
    if (found == nullptr)
      break;
    at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    if (g_ascii_strncasecmp(text.data() + at + 1 - length, needle, length - 1) == 0)
      return at + 1 - length;
  }
  return std::string::npos;
}

}  // namespace

bool ShallowEnoughNesting(const std::string& mime) {
  // The multiparts open at each line, as GMime keeps them: a boundary parameter opens one,
  // a delimiter line of an open one closes those opened inside it, and its closing line closes
  // it too. A boundary parameter in body text opens one that the next delimiter of the part
  // around it closes again.
  constexpr size_t MaxOpen = 2 * MaxMimeDepth + 2;
  std::vector<std::string> open;
  size_t nextParameter = FindNoCase(mime, "boundary=", 0);
  for (size_t line = 0; line < mime.size();) {
    size_t end = mime.find('\n', line);
    end = end == std::string::npos ? mime.size() : end;
    if (end - line > 2 && mime.compare(line, 2, "--") == 0 && !open.empty()) {
      std::string_view candidate(mime.data() + line + 2, std::min<size_t>(end - line - 2, 204));
      while (!candidate.empty() && std::strchr(" \t\r", candidate.back()) != nullptr)
        candidate.remove_suffix(1);
      for (size_t i = open.size(); i-- > 0;) {
        const std::string& boundary = open[i];
        if (candidate.substr(0, boundary.size()) != boundary)
          continue;
        std::string_view rest = candidate.substr(boundary.size());
        if (rest.empty() || rest == "--") {
          open.resize(rest.empty() ? i + 1 : i);
          break;
        }
      }
    }
    for (; nextParameter < end; nextParameter = FindNoCase(mime, "boundary=", nextParameter)) {
      size_t at = nextParameter + 9;
      bool quoted = at < mime.size() && mime[at] == '"';
      size_t start = at + (quoted ? 1 : 0);
      size_t stop = mime.find_first_of(quoted ? "\"\r\n" : "; \t\r\n", start);
      stop = stop == std::string::npos ? mime.size() : stop;
      open.push_back(mime.substr(start, std::min<size_t>(stop - start, 200)));
      if (open.size() > MaxOpen)
        return false;
      nextParameter = at;
    }
    line = end + 1;
  }
  return true;
}

void PlanParts(GMimeObject* root, int depth, PartPlan* plan) {
  PlanTree(root, depth, false, plan);
}

std::string MimeTypeOf(GMimeObject* part, bool withParameters) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  std::string text = ValidUtf8(GCharPtr(g_mime_content_type_get_mime_type(type)).get());
  GMimeParamList* params = withParameters ? g_mime_content_type_get_parameters(type) : nullptr;
  int count = params != nullptr ? g_mime_param_list_length(params) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
    const char* name = g_mime_param_get_name(param);
    if (name == nullptr || g_ascii_strcasecmp(name, "name") == 0)
      continue;
    std::string value = ValidUtf8(g_mime_param_get_value(param));
    if (!IsToken(value.c_str())) {
      std::string quoted = "\"";
      for (char c : value) {
        if (c == '"' || c == '\\')
          quoted += '\\';
        quoted += (c == '\r' || c == '\n') ? ' ' : c;
      }
      value = quoted + "\"";
    }
    text += "; " + ValidUtf8(name) + "=" + value;
  }
  return text;
}

}  // namespace m2m
}  // namespace converter
