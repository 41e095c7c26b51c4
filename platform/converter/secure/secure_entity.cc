// The entity text of signed and encrypted mail (see secure_entity.h): header blocks split as
// written, and the layout of an opaque entity's base64 body, checked against bounds of its own
// because the layout comes from message files of unknown origin.
#include "platform/converter/secure/secure_entity.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/converter/mime/mime_parts.h"

namespace converter {
namespace secure {
namespace {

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

// Reads a number of at most nine digits at *pos of `text`, moving past it.
bool ReadCount(const std::string& text, size_t* pos, uint64_t* count) {
  size_t start = *pos;
  *count = 0;
  while (*pos < text.size() && g_ascii_isdigit(text[*pos]) && *pos - start < 9)
    *count = *count * 10 + static_cast<uint64_t>(text[(*pos)++] - '0');
  return *pos > start && (*pos == text.size() || !g_ascii_isdigit(text[*pos]));
}

}  // namespace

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

std::string ContentTypeOf(const EntityHead& head) {
  std::string value;
  for (const RawField& field : head.fields) {
    if (SameName(field.name, "Content-Type"))
      value = FieldValue(field);
  }
  return value;
}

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

std::string BareType(const std::string& contentType) {
  std::string bare = contentType.substr(0, contentType.find(';'));
  while (!bare.empty() && IsBlank(bare.back()))
    bare.pop_back();
  bare = GCharPtr(g_ascii_strdown(bare.c_str(), -1)).get();
  return bare;
}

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

}  // namespace secure
}  // namespace converter
