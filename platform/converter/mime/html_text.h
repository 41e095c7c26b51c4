// HTML bodies seen as text: a message that comes with only HTML still gets a plain body
// (Outlook's previews, searches and plain-text readers show PR_BODY, and a MIME message its
// text/plain alternative), and HTML stored as UTF-8 must not declare another charset in its
// meta tags. Used wherever an HTML body is read: MIME mail, TNEF and message files.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_HTML_TEXT_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_HTML_TEXT_H_

#include <cstddef>
#include <string>

namespace converter {

// The readable text of an HTML document: tags dropped, block ends as line breaks, entities
// decoded, runs of blanks collapsed; CRLF line ends.
std::string HtmlToText(const std::string& html);
// `html` (UTF-8) with every meta charset saying utf-8, and one added to a <head> without one.
std::string HtmlDeclaredUtf8(const std::string& html);
// The charset a meta tag near the start of the HTML in `data` declares, or "".
std::string HtmlMetaCharset(const char* data, size_t size);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_HTML_TEXT_H_
