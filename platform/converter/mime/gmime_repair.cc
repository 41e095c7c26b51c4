// Work-arounds for mail that GMime 3 misreads, applied before and after GMime parses: text
// repaired so that GMime sees the structure a mail client sees, and the decoding of uuencoded
// content whose lines lost their trailing blanks.
//
// What GMime does wrong with such mail, and so why these exist:
// - a byte-order mark before the first header becomes part of that header's name, so the
//   message loses its first field (usually its subject or sender);
// - a line of only blanks that ends a header block is read as a continuation of the last field,
//   after which GMime drops the whole body;
// - a close delimiter on the last line, with no line break after it, leaves the CR of the line
//   break before it in the last part's content;
// - its uudecoder reads past the end of a line that lost its trailing blanks and takes the next
//   line's characters (or garbage) for the missing ones.
#include "platform/converter/mime/gmime_repair.h"

#include <cstring>

namespace converter {
namespace {

constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// [begin, end) of the line at `pos`, without its line break; `next` is where the next one starts.
struct Line {
  size_t begin;
  size_t end;
  size_t next;
};

Line LineAt(const std::string& text, size_t pos) {
  size_t lf = text.find('\n', pos);
  Line line{pos, lf == std::string::npos ? text.size() : lf,
            lf == std::string::npos ? text.size() : lf + 1};
  if (line.end > line.begin && text[line.end - 1] == '\r')
    --line.end;
  return line;
}

bool IsBlankOnly(const std::string& text, const Line& line) {
  for (size_t i = line.begin; i < line.end; ++i) {
    if (!IsBlank(text[i]))
      return false;
  }
  return line.end > line.begin;
}

// A header field's first line: a name of printable characters, blanks allowed before the colon.
bool IsFieldLine(const std::string& text, const Line& line) {
  size_t i = line.begin;
  while (i < line.end && text[i] > ' ' && text[i] < 0x7F && text[i] != ':')
    ++i;
  if (i == line.begin)
    return false;
  while (i < line.end && IsBlank(text[i]))
    ++i;
  return i < line.end && text[i] == ':';
}

bool IsContinuationLine(const std::string& text, const Line& line) {
  return line.end > line.begin && IsBlank(text[line.begin]) && !IsBlankOnly(text, line);
}

// Empties every line of only blanks that ends a header block: one after header fields that is
// followed by neither another field nor a continuation line. Header blocks start at the top
// and after each line that may be a delimiter ("--..."); the empty line ends one, as does a
// first line that is no field. A line after a field that is no field (an unindented wrapped
// line, ">From x") does not: GMime, like mail clients, reads on past it and drops it. With
// `out` null, only says whether there is such a line, copying nothing.
bool EmptyBlankHeaderEnds(const std::string& text, std::string* out) {
  if (out != nullptr)
    out->reserve(text.size());
  bool emptied = false;
  bool inHeader = true, afterField = false;
  size_t pos = 0;
  while (pos < text.size()) {
    Line line = LineAt(text, pos);
    bool keep = true;
    if (inHeader) {
      if (IsFieldLine(text, line) || (afterField && IsContinuationLine(text, line))) {
        afterField = true;
      } else if (afterField && IsBlankOnly(text, line)) {
        Line next = LineAt(text, line.next);
        bool continues =
            line.next < text.size() && (IsFieldLine(text, next) || IsContinuationLine(text, next));
        keep = continues;
        inHeader = continues;
        emptied = emptied || !keep;
        if (emptied && out == nullptr)
          return true;
      } else if (!afterField || line.end == line.begin) {
        inHeader = false;  // the empty line, or a first line that is no field
      }
    } else if (text.compare(line.begin, 2, "--") == 0) {
      inHeader = true;
      afterField = false;
      if (out != nullptr)
        out->append(text, line.begin, line.next - line.begin);
      pos = line.next;
      continue;
    }
    if (out != nullptr && keep)
      out->append(text, line.begin, line.next - line.begin);
    else if (out != nullptr)
      out->append(text, line.end, line.next - line.end);  // the line break alone
    pos = line.next;
  }
  return emptied;
}

// Whether `text` ends in a close delimiter line without a line break after it.
bool EndsInUnendedDelimiter(const std::string& text) {
  if (text.empty() || text.back() == '\n')
    return false;
  size_t lastLine = text.find_last_of('\n');
  lastLine = lastLine == std::string::npos ? 0 : lastLine + 1;
  return text.compare(lastLine, 2, "--") == 0;
}

int UuValue(char c) {
  return (static_cast<unsigned char>(c) - 0x20) & 0x3F;  // '`' is zero, as is ' '
}

}  // namespace

buffer::SharedBytes RepairedForGMime(buffer::SharedBytes mime) {
  const std::string& given = mime.str();
  bool bom = given.compare(0, 3, Utf8Bom) == 0;
  // Most mail needs none of this: it is then shared as it is, not copied.
  if (!bom && !EmptyBlankHeaderEnds(given, nullptr) && !EndsInUnendedDelimiter(given))
    return mime;
  std::string text;
  EmptyBlankHeaderEnds(bom ? given.substr(3) : given, &text);
  if (EndsInUnendedDelimiter(text)) {
    size_t lastLine = text.find_last_of('\n');
    lastLine = lastLine == std::string::npos ? 0 : lastLine + 1;
    text += lastLine >= 2 && text[lastLine - 2] == '\r' ? "\r\n" : "\n";
  }
  return text;
}

std::string DecodeUuencode(const std::string& encoded) {
  std::string out;
  size_t pos = 0;
  // Lines before "begin" are no data; without a "begin" line every line is.
  bool inBody =
      encoded.compare(0, 6, "begin ") != 0 && encoded.find("\nbegin ") == std::string::npos;
  while (pos < encoded.size()) {
    Line line = LineAt(encoded, pos);
    pos = line.next;
    std::string text = encoded.substr(line.begin, line.end - line.begin);
    if (!inBody) {
      inBody = text.compare(0, 6, "begin ") == 0;
      continue;
    }
    if (text == "end" || text.compare(0, 4, "end ") == 0)
      break;
    if (text.empty())
      continue;
    size_t count = static_cast<size_t>(UuValue(text[0]));
    if (count == 0)
      continue;  // the empty line before "end"
    // A line of `count` bytes holds 4 characters for each 3 of them; blanks a mailer cut off
    // the end stood for zero bits.
    size_t needed = 1 + (count + 2) / 3 * 4;
    if (text.size() < needed)
      text.append(needed - text.size(), ' ');
    std::string bytes;
    for (size_t i = 1; i + 4 <= needed; i += 4) {
      int a = UuValue(text[i]), b = UuValue(text[i + 1]), c = UuValue(text[i + 2]),
          d = UuValue(text[i + 3]);
      bytes.push_back(static_cast<char>((a << 2) | (b >> 4)));
      bytes.push_back(static_cast<char>(((b & 0x0F) << 4) | (c >> 2)));
      bytes.push_back(static_cast<char>(((c & 0x03) << 6) | d));
    }
    bytes.resize(count);
    out += bytes;
  }
  return out;
}

}  // namespace converter
