// Rich text from what a user types: paragraphs split at blank lines, then each paragraph
// parsed for *bold*, _italic_ and `code` markers and for http(s) links. The line-break and
// word-character rules are shared with the MIME writer.
#include "platform/nnotes/rich_text.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/nnotes/rich_text_internal.h"

namespace nnotes {
namespace rich_text_internal {

bool IsWordChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
}

std::string UnifyLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace rich_text_internal

// Rich text from typed text.
//
// A marker opens where it is not preceded by a word character and is followed by a non-blank; it
// closes at the next marker of its kind that follows a non-blank and is not followed by a word
// character. So "snake_case_name" and "2*3*4" stay as typed. Everything between *...* or _..._
// is read again for the other markers and links; `...` is taken as it is. URLs are taken before
// markers, so the underscores of a URL never start italics.

namespace {

using rich_text_internal::IsWordChar;
using rich_text_internal::UnifyLineBreaks;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

unsigned MarkerStyle(char c) {
  switch (c) {
    case '*':
      return StyleBold;
    case '_':
      return StyleItalic;
    case '`':
      return StyleMonospace;
    default:
      return 0;
  }
}

// The paragraphs of typed text: its non-blank lines, grouped by the blank lines between them.
std::vector<std::string> SplitParagraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::string current;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t") == std::string::npos) {
      if (!current.empty())
        paragraphs.push_back(std::move(current));
      current.clear();
    } else {
      current += current.empty() ? line : "\n" + line;
    }
    start = end + 1;
  }
  if (!current.empty())
    paragraphs.push_back(std::move(current));
  return paragraphs;
}

bool StartsWithNoCase(const std::string& text, size_t pos, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i, ++pos) {
    if (pos >= text.size() || std::tolower(static_cast<unsigned char>(text[pos])) != prefix[i])
      return false;
  }
  return true;
}

// Where a URL starting at `pos` ends (before `end`), or npos when none starts there. Trailing
// punctuation belongs to the sentence, and so does a ")" that the URL did not open.
size_t UrlEnd(const std::string& text, size_t pos, size_t end) {
  if (pos > 0 && IsWordChar(text[pos - 1]))
    return std::string::npos;
  size_t scheme = StartsWithNoCase(text, pos, "https://")  ? 8
                  : StartsWithNoCase(text, pos, "http://") ? 7
                                                           : 0;
  if (scheme == 0)
    return std::string::npos;
  size_t stop = pos + scheme;
  while (stop < end && !IsBlank(text[stop]) &&
         std::string("<>\"").find(text[stop]) == std::string::npos)
    ++stop;
  long unclosed = std::count(text.begin() + pos, text.begin() + stop, '(') -
                  std::count(text.begin() + pos, text.begin() + stop, ')');
  while (stop > pos + scheme) {
    char last = text[stop - 1];
    bool strayParen = last == ')' && unclosed < 0;
    if (!strayParen && std::string(".,;:!?'").find(last) == std::string::npos)
      break;
    if (last == ')')
      ++unclosed;
    --stop;
  }
  return stop > pos + scheme ? stop : std::string::npos;
}

// Parses one paragraph into runs. Where a marker may close depends only on its neighbours, so
// those places are found once; each opener then looks its closer up instead of scanning.
class InlineParser {
 public:
  explicit InlineParser(const std::string& text) : text_(text) {
    for (size_t i = 1; i < text_.size(); ++i) {
      bool followedByWord = i + 1 < text_.size() && IsWordChar(text_[i + 1]);
      if (MarkerStyle(text_[i]) != 0 && !IsBlank(text_[i - 1]) && !followedByWord)
        closers_[Slot(text_[i])].push_back(i);
    }
  }

  void Parse(size_t begin, size_t end, unsigned style, std::vector<RichRun>* runs) const {
    size_t literal = begin;  // where the text not yet added starts
    size_t pos = begin;
    while (pos < end) {
      size_t next = Construct(pos, end, style, literal, runs);
      if (next == std::string::npos) {
        ++pos;
      } else {
        pos = literal = next;
      }
    }
    AddText(text_.substr(literal, end - literal), style, runs);
  }

 private:
  static int Slot(char marker) { return marker == '*' ? 0 : marker == '_' ? 1 : 2; }

  // Adds the link or marked span that starts at `pos` (with the literal text before it) and
  // returns where it ends, or npos when none starts there.
  size_t Construct(size_t pos, size_t end, unsigned style, size_t literal,
                   std::vector<RichRun>* runs) const {
    size_t urlEnd = UrlEnd(text_, pos, end);
    if (urlEnd != std::string::npos) {
      AddText(text_.substr(literal, pos - literal), style, runs);
      std::string url = text_.substr(pos, urlEnd - pos);
      runs->push_back(RichRun{url, style, url});
      return urlEnd;
    }
    size_t closer = Closer(pos, end);
    if (closer == std::string::npos)
      return std::string::npos;
    AddText(text_.substr(literal, pos - literal), style, runs);
    unsigned marked = style | MarkerStyle(text_[pos]);
    if (text_[pos] == '`') {
      AddText(text_.substr(pos + 1, closer - pos - 1), marked, runs);
    } else {
      Parse(pos + 1, closer, marked, runs);
    }
    return closer + 1;
  }

  // The closer of a marker opening at `pos`, before `end`, or npos.
  size_t Closer(size_t pos, size_t end) const {
    if (MarkerStyle(text_[pos]) == 0 || pos + 1 >= end || IsBlank(text_[pos + 1]))
      return std::string::npos;
    if (pos > 0 && IsWordChar(text_[pos - 1]))
      return std::string::npos;
    const std::vector<size_t>& places = closers_[Slot(text_[pos])];
    auto it = std::lower_bound(places.begin(), places.end(), pos + 2);
    return it != places.end() && *it < end ? *it : std::string::npos;
  }

  static void AddText(const std::string& text, unsigned style, std::vector<RichRun>* runs) {
    if (text.empty())
      return;
    if (!runs->empty() && runs->back().style == style && runs->back().linkUrl.empty()) {
      runs->back().text += text;
    } else {
      runs->push_back(RichRun{text, style, ""});
    }
  }

  const std::string& text_;
  std::vector<size_t> closers_[3];
};

}  // namespace

RichText RichTextFromPlainText(const std::string& text) {
  RichText rich;
  for (const std::string& paragraph : SplitParagraphs(UnifyLineBreaks(text))) {
    rich.paragraphs.emplace_back();
    InlineParser(paragraph).Parse(0, paragraph.size(), 0, &rich.paragraphs.back().runs);
  }
  return rich;
}

}  // namespace nnotes
