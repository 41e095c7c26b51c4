// Header text as lines and fields: unfolding, blanks, quoted strings and comments, where a
// field's colon and the header block end, and line ends. Encoded words are decoded in
// header_words.cc, parameters of structured values read in header_parameters.cc.
#include "platform/common/header_text.h"

#include <algorithm>

#include "platform/common/header_text_internal.h"

namespace mail {

using internal::IsBlank;
using internal::LowerAscii;
using std::string_view;

std::string AsciiLower(string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

// Every CR and LF goes wherever it stands, not only before a blank: "a\r\n b" becomes "a b".
std::string Unfold(string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n')
      out.push_back(c);
  }
  return out;
}

string_view TrimBlanks(string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// Reading starts after the quote at *pos; a backslash takes the next character as it is, so "a\"b"
// in quotes gives a"b, and a backslash at the very end is kept.
std::string ReadQuoted(string_view text, size_t* pos) {
  std::string out;
  size_t i = *pos + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size())
      ++i;
    out.push_back(text[i]);
  }
  *pos = std::min(i + 1, text.size());
  return out;
}

std::string StripComments(string_view value) {
  std::string text = Unfold(value), out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Escapes inside quoted strings are kept as written, both characters; inside comments they go
    // with the comment. Outside both, a backslash is plain text.
    if (c == '\\' && (quoted || depth > 0) && i + 1 < text.size()) {
      if (depth == 0)
        out.append(text, i, 2);
      ++i;
      continue;
    }
    // Quotes toggle only outside comments, a ')' at depth 0 stays as text, and an unclosed '('
    // drops the rest of the value.
    if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0) {
      quoted = c == '"' ? !quoted : quoted;
      out.push_back(c);
    }
  }
  return out;
}

size_t FieldColon(std::string_view text, size_t pos) {
  size_t i = pos;
  // A line opening with a blank (a continuation) or with ':' has an empty name here and returns
  // npos.
  while (i < text.size() && text[i] >= 33 && text[i] <= 126 && text[i] != ':')
    ++i;
  if (i == pos)
    return std::string_view::npos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : std::string_view::npos;
}

size_t HeaderBlockSize(std::string_view text) {
  // With "A: b\r\n\r\nbody", "\n\r\n" is found at 5 and the block is 6 bytes, "A: b\r\n"; the min
  // of two npos stays npos.
  size_t lastLineEnd = std::min(text.find("\n\n"), text.find("\n\r\n"));
  return lastLineEnd == std::string_view::npos ? text.size() : lastLineEnd + 1;
}

std::string CrlfLineEnds(std::string_view text) {
  std::string out;
  // Room for about one added CR per 32 bytes.
  out.reserve(text.size() + text.size() / 32);
  // Copied a line at a time; a line end without its CR gets one.
  for (size_t start = 0; start < text.size();) {
    size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, newline - start));
    // The newline == 0 test keeps text[-1] from being read; a CR not followed by LF is copied as
    // it is.
    if (newline == 0 || text[newline - 1] != '\r')
      out.push_back('\r');
    out.push_back('\n');
    start = newline + 1;
  }
  return out;
}

}  // namespace mail
