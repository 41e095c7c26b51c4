// The body text of an exported memo and the transfer encodings of its parts: base64,
// quoted-printable (exact bytes back on decoding), and the rich text as text/plain (paragraphs
// separated by blank lines) and as text/html (styled runs, links to safe schemes, attachment
// markers), both with CRLF line breaks.
#include "platform/nnotes/rich_text_internal.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace nnotes {
namespace rich_text_internal {

// ---------------------------------------------------------------------------------------------
// Transfer encodings.

std::string Base64(const std::string& data, size_t lineLength) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    if (lineLength != 0 && i != 0 && i % (lineLength / 4 * 3) == 0)
      out += "\r\n";
    uint32_t group = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size())
      group |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size())
      group |= static_cast<unsigned char>(data[i + 2]);
    out.push_back(Alphabet[group >> 18]);
    out.push_back(Alphabet[(group >> 12) & 0x3F]);
    out.push_back(i + 1 < data.size() ? Alphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(i + 2 < data.size() ? Alphabet[group & 0x3F] : '=');
  }
  return out;
}

namespace {

// Quoted-printable lines in the making: at most 76 columns, soft line breaks as needed.
class QpWriter {
 public:
  void Add(const std::string& piece) {
    if (line_.size() + piece.size() > 75) {  // room for the "=" of a soft break
      out_ += line_ + "=\r\n";
      line_.clear();
    }
    line_ += piece;
  }

  bool LineEmpty() const { return line_.empty(); }

  // Ends the line; a blank at its end is encoded, as readers drop trailing blanks.
  void EndLine(const char* lineBreak) {
    if (!line_.empty() && (line_.back() == ' ' || line_.back() == '\t')) {
      char blank = line_.back();
      line_.pop_back();
      Add(Hex(static_cast<unsigned char>(blank), '='));
    }
    out_ += line_ + lineBreak;
    line_.clear();
  }

  std::string Finish() {
    EndLine("");
    return out_;
  }

 private:
  std::string out_;
  std::string line_;
};

}  // namespace

// Quoted-printable (RFC 2045). Each CRLF pair is a line break; a lone CR or LF is encoded, so
// decoding gives back exactly the bytes given. "From " at a line start is encoded too, since
// some mail stores mangle it.
std::string QuotedPrintable(const std::string& data) {
  QpWriter writer;
  for (size_t i = 0; i < data.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      writer.EndLine("\r\n");
      ++i;
      continue;
    }
    bool fromLine = c == 'F' && writer.LineEmpty() && data.compare(i, 5, "From ") == 0;
    bool literal = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
    writer.Add(literal && !fromLine ? std::string(1, data[i]) : Hex(c, '='));
  }
  return writer.Finish();
}

// ---------------------------------------------------------------------------------------------
// Body text.

namespace {

// Line breaks of body text as CRLF, whatever the client stored.
std::string CrlfLines(const std::string& text) {
  std::string out;
  for (char c : UnifyLineBreaks(text)) {
    if (c == '\n')
      out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool IsSafeLinkUrl(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos)
    return false;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i)
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))));
  for (const char* allowed : {"http", "https", "mailto", "ftp", "notes", "file"}) {
    if (scheme == allowed)
      return true;
  }
  return false;
}

std::string RunPlain(const RichRun& run) {
  if (run.linkUrl.empty() || run.text == run.linkUrl)
    return run.text;
  return run.text.empty() ? run.linkUrl : run.text + " <" + run.linkUrl + ">";
}

std::string AttachmentMarker(const std::string& name) {
  return "[attachment: " + name + "]";
}

std::string ParagraphPlain(const RichParagraph& paragraph) {
  std::string text;
  for (const RichRun& run : paragraph.runs)
    text += RunPlain(run);
  if (!paragraph.attachmentName.empty())
    text += (text.empty() ? "" : " ") + AttachmentMarker(paragraph.attachmentName);
  return text;
}

}  // namespace

// Paragraphs separated by blank lines, as they are typed.
std::string BodyPlain(const RichText& body) {
  std::string text;
  for (size_t i = 0; i < body.paragraphs.size(); ++i)
    text += (i == 0 ? "" : "\n\n") + ParagraphPlain(body.paragraphs[i]);
  return CrlfLines(ValidUtf8(text) + "\n");
}

namespace {

// HTML text: markup characters escaped, line breaks as <br>, and blanks that HTML would
// collapse (a run of them, or one opening a line) as no-break spaces. `previous` is the last
// character of the paragraph so far, as runs follow each other.
std::string HtmlText(const std::string& text, char* previous) {
  std::string out;
  for (char c : UnifyLineBreaks(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "<br>\n";
        break;
      case ' ':
        out += *previous == ' ' || *previous == '\n' ? "&nbsp;" : " ";
        break;
      default:
        out.push_back(c);
    }
    *previous = c;
  }
  return out;
}

// An attribute value: quotes and markup escaped, control characters left out.
std::string HtmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&' || c == '"' || c == '<' || c == '>') {
      out += c == '&' ? "&amp;" : c == '"' ? "&quot;" : c == '<' ? "&lt;" : "&gt;";
    } else if (static_cast<unsigned char>(c) >= 0x20 && c != '\x7F') {
      out.push_back(c);
    }
  }
  return out;
}

std::string RunHtml(const RichRun& run, char* previous) {
  static const struct {
    unsigned style;
    const char* tag;
  } Tags[] = {
      {StyleBold, "b"}, {StyleItalic, "i"}, {StyleUnderline, "u"}, {StyleMonospace, "code"}};
  std::string open, close;
  bool link = !run.linkUrl.empty() && IsSafeLinkUrl(run.linkUrl);
  if (link) {
    open = "<a href=\"" + HtmlAttribute(run.linkUrl) + "\">";
    close = "</a>";
  }
  for (const auto& tag : Tags) {
    if ((run.style & tag.style) != 0) {
      open += "<" + std::string(tag.tag) + ">";
      close = "</" + std::string(tag.tag) + ">" + close;
    }
  }
  bool showUrl = run.text.empty() && !run.linkUrl.empty();
  return open + HtmlText(showUrl ? run.linkUrl : run.text, previous) + close;
}

std::string ParagraphHtml(const RichParagraph& paragraph) {
  std::string html;
  char previous = '\n';
  for (const RichRun& run : paragraph.runs)
    html += RunHtml(run, &previous);
  if (!paragraph.attachmentName.empty()) {
    html += (html.empty() ? "" : HtmlText(" ", &previous)) +
            "<span style=\"font-size:smaller;color:#666666\">" +
            HtmlText(AttachmentMarker(paragraph.attachmentName), &previous) + "</span>";
  }
  return "<p>" + (html.empty() ? "&nbsp;" : html) + "</p>\n";
}

}  // namespace

std::string BodyHtml(const RichText& body) {
  std::string html =
      "<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "</head>\n<body>\n";
  for (const RichParagraph& paragraph : body.paragraphs)
    html += ParagraphHtml(paragraph);
  return CrlfLines(ValidUtf8(html + "</body>\n</html>\n"));
}

}  // namespace rich_text_internal
}  // namespace nnotes
