// HTML bodies seen as text (html_text.h): the text a reader shows of HTML, and the charset its
// meta tags declare.
#include "platform/converter/mime/html_text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/common/utf.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {
namespace {

// Tags whose start or end breaks a line in a rendered page.
bool BreaksLine(const std::string& name) {
  // Matching is exact on the lower-case name from TagName; HtmlToText strips an end tag's slash
  // before asking, so "</p>" breaks a line just as "<p>" does.
  static const char* const Blocks[] = {"br",    "p",   "div", "tr",         "li", "h1",   "h2",
                                       "h3",    "h4",  "h5",  "h6",         "ul", "ol",   "hr",
                                       "table", "pre", "dt",  "blockquote", "dd", "title"};
  for (const char* block : Blocks) {
    if (name == block)
      return true;
  }
  return false;
}

// Tags whose content is never shown.
bool HidesContent(const std::string& name) {
  // For these, HtmlToText sets hiddenUntil to "/" plus the name and skips every tag and character
  // until that end tag.
  return name == "script" || name == "style" || name == "head";
}

// Decodes the entity at html[*pos] == '&' and advances past it; a lone '&' stays itself.
void AppendEntity(const std::string& html, size_t* pos, std::string* out) {
  // Entities are short: looking further would make text full of '&' quadratic.
  size_t end = html.substr(*pos, 12).find(';');
  // The ';' was looked for among the 12 characters that start at the '&', so a name has at most 10
  // characters; the offset is made absolute here.
  if (end != std::string::npos)
    end += *pos;
  // Without a ';' close by, only the '&' is consumed and the characters after it are read again as
  // text.
  if (end == std::string::npos) {
    out->push_back('&');
    ++*pos;
    return;
  }
  std::string name = html.substr(*pos + 1, end - *pos - 1);
  char32_t code = 0;
  // A numeric reference such as "&#169;" is read in base 10 and "&#xA9;" in base 16; strtoul stops
  // at the first character that is no digit.
  if (name.size() > 1 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    code =
        static_cast<char32_t>(std::strtoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
  } else {
    static const struct {
      const char* name;
      char32_t code;
    } Named[] = {{"amp", '&'},     {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
                 {"apos", '\''},   {"nbsp", ' '},     {"copy", 0xA9},    {"reg", 0xAE},
                 {"euro", 0x20AC}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026}};
    // An unknown name leaves code at zero, which the check below takes as no entity; "nbsp" is
    // appended as a plain space directly, so it is not collapsed with blanks around it.
    for (const auto& entry : Named) {
      if (name == entry.name)
        code = entry.code;
    }
  }
  // Zero, values past U+10FFFF and surrogates have no UTF-8 form: the '&' then stays as text, as
  // with an unterminated entity.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    out->push_back('&');
    ++*pos;
    return;
  }
  utf::AppendUtf8(code, out);
  *pos = end + 1;
}

// The lower-case name of the tag at html[pos] == '<' ("/p" for an end tag).
std::string TagName(const std::string& html, size_t pos) {
  std::string name;
  // The name stops at the first other character, so "<p class=x>" gives "p" and "</TD>" gives
  // "/td".
  for (size_t i = pos + 1; i < html.size(); ++i) {
    char c = html[i];
    if (!(g_ascii_isalnum(c) || (c == '/' && name.empty()) || c == '!'))
      break;
    name.push_back(g_ascii_tolower(c));
  }
  return name;
}

// Trailing blanks off every line, at most one empty line in a row, none at either end.
std::string TidyLines(const std::string& text) {
  std::string out;
  size_t emptyLines = 0;
  size_t start = 0;
  // "<=" makes the text after the last line break, even when it is empty, a line of its own.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? "" : line.substr(first);
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    if (line.empty()) {
      ++emptyLines;
    } else {
      // A run of empty lines becomes one empty line between the lines around it; empty lines at
      // the start or end add nothing.
      if (!out.empty())
        out += emptyLines > 0 ? "\r\n\r\n" : "\r\n";
      out += line;
      emptyLines = 0;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string HtmlToText(const std::string& html) {
  std::string text;
  // Non-empty while inside script, style or head content.
  std::string hiddenUntil;  // the end tag that closes hidden content
  size_t pos = 0;
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '<') {
      std::string name = TagName(html, pos);
      size_t close = html.find('>', pos);
      if (name.compare(0, 3, "!--") == 0)
        close = html.find("-->", pos);
      // A tag without its closing '>' ends the text: the rest of the document is dropped.
      if (close == std::string::npos)
        break;
      pos = close + 1;
      if (!hiddenUntil.empty()) {
        if (name == hiddenUntil)
          hiddenUntil.clear();
        continue;
      }
      std::string bare = name[0] == '/' ? name.substr(1) : name;
      if (name[0] != '/' && HidesContent(name))
        hiddenUntil = "/" + name;
      if (BreaksLine(bare))
        text.push_back('\n');
      // Each cell's start and end tag adds a space, so the contents of adjacent cells stay apart.
      if (bare == "td" || bare == "th")
        text.push_back(' ');
      continue;
    }
    if (!hiddenUntil.empty()) {
      ++pos;
    } else if (c == '&') {
      AppendEntity(html, &pos, &text);
    } else {
      bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
      // A blank becomes one space, and only after a character that is neither a space nor a line
      // break, so runs collapse and no line starts with a blank.
      if (!blank || (!text.empty() && text.back() != ' ' && text.back() != '\n')) {
        text.push_back(blank ? ' ' : c);
      }
      ++pos;
    }
  }
  // The text so far has LF line breaks only; TidyLines joins its lines with CRLF.
  return TidyLines(text);
}

std::string HtmlMetaCharset(const char* data, size_t size) {
  // The declaration sits in the head; a look at the start of the document is enough.
  std::string start(data, std::min<size_t>(size, 4096));
  std::string lower =
      GCharPtr(g_ascii_strdown(start.c_str(), static_cast<gssize>(start.size()))).get();
  for (size_t meta = lower.find("<meta"); meta != std::string::npos;
       meta = lower.find("<meta", meta + 1)) {
    size_t close = lower.find('>', meta);
    size_t at = lower.find("charset=", meta);
    // A "charset=" past this tag's '>' belongs to a later tag, so the loop moves to the next
    // "<meta".
    if (at == std::string::npos || (close != std::string::npos && at > close))
      continue;
    size_t value = at + 8;
    if (value < lower.size() && (lower[value] == '"' || lower[value] == '\''))
      ++value;
    // The value ends at a quote, a semicolon, a space, a slash or '>'.
    size_t end = lower.find_first_of("\"'; />", value);
    return lower.substr(value, (end == std::string::npos ? lower.size() : end) - value);
  }
  return "";
}

std::string HtmlDeclaredUtf8(const std::string& html) {
  std::string out;
  // The extra room is for the meta tag that may be added.
  out.reserve(html.size() + 80);
  bool declared = false;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t tag = html.find('<', pos);
    if (tag == std::string::npos)
      break;
    size_t close = html.find('>', tag);
    if (close == std::string::npos)
      break;
    std::string name = TagName(html, tag);
    std::string element = html.substr(tag, close + 1 - tag);
    if (name == "meta") {
      GCharPtr folded(g_ascii_strdown(element.c_str(), static_cast<gssize>(element.size())));
      // ASCII lower-casing keeps every offset, so the position found in the folded copy is
      // replaced in the element as written, and its other attributes keep their case.
      size_t at = std::string(folded.get()).find("charset=");
      if (at != std::string::npos) {
        size_t value = at + 8;
        if (value < element.size() && (element[value] == '"' || element[value] == '\''))
          ++value;
        size_t end = element.find_first_of("\"'; />", value);
        if (end == std::string::npos)
          end = element.size();
        element.replace(value, end - value, "utf-8");
        declared = true;
      }
    }
    out.append(html, pos, tag - pos);
    out += element;
    pos = close + 1;
  }
  // The rest after the last whole tag, including an unclosed '<', is copied as it is.
  out.append(html, pos, std::string::npos);
  if (declared)
    return out;
  // The first <head> element, not <header>.
  size_t headEnd = std::string::npos;
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    // TagName gives "header" for <header>, so only an exact "head" stops the search.
    if (TagName(out, at) == "head") {
      headEnd = out.find('>', at);
      break;
    }
  }
  if (headEnd != std::string::npos) {
    // The meta tag goes right after the head start tag's '>'; without a <head>, nothing is added.
    out.insert(headEnd + 1,
               "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
  }
  return out;
}

}  // namespace converter
