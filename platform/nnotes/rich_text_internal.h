// What the rich-text files share among themselves, behind the one interface of rich_text.h:
// the typed-text rules the MIME writer applies too (rich_text_typed.cc), the header-field
// writing (rich_text_mime_header.cc) and the body and transfer encodings
// (rich_text_mime_body.cc) that rich_text_mime.cc puts together into one message.
#ifndef ZARVO_PLATFORM_NNOTES_RICH_TEXT_INTERNAL_H_
#define ZARVO_PLATFORM_NNOTES_RICH_TEXT_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/nnotes/rich_text.h"

namespace nnotes {
namespace rich_text_internal {

// Typed text (rich_text_typed.cc).

// Letters of other scripts count as word characters, so "café_au_lait" stays as typed too.
bool IsWordChar(char c);
// CR LF and lone CR as LF.
std::string UnifyLineBreaks(const std::string& text);

// Header fields (rich_text_mime_header.cc).

constexpr size_t MaxLine = 78;  // header lines, folding included (RFC 5322)

// One unbreakable piece of a field value and the whitespace before it, where a fold may go.
struct Token {
  std::string space;
  std::string text;
};

// The text as valid UTF-8: each ill-formed sequence becomes U+FFFD, so encoded words and
// RFC 2231 values always label their bytes truthfully.
std::string ValidUtf8(const std::string& text);
bool IsPrintableAscii(const std::string& text);
// `prefix` and the byte as two upper-case hex digits: "=3D", "%20".
std::string Hex(unsigned char byte, char prefix);
// "Name: value" with CRLF, folded before a token whenever the line would pass 78 columns.
std::string Field(const std::string& name, const std::vector<Token>& tokens);
// The text as a quoted string, '"' and '\' escaped.
std::string Quoted(const std::string& text);
// The tokens of unstructured text (a subject), encoded words where needed.
std::vector<Token> TextTokens(const std::string& text);
// An address field of the entries ("Name <addr>" or "addr"), or "" when none has an address.
std::string AddressField(const std::string& name, const std::vector<std::string>& entries);
// "Tue, 02 Jan 2024 10:00:00 +0100", held to the years 1900 to 9999.
std::string Rfc822Date(int64_t seconds, int offsetMinutes);
// A fresh 16-hex-digit name for a Message-ID or a boundary, never the same twice in a process.
std::string UniqueName();
// The given Message-ID in angle brackets, or a fresh one when none is given.
std::string MessageId(const std::string& given);

// Body text and transfer encodings (rich_text_mime_body.cc).

// Base64 of the data, lines of `lineLength` characters joined by CRLF (0: one line).
std::string Base64(const std::string& data, size_t lineLength);
// Quoted-printable (RFC 2045), decoding to exactly the bytes given.
std::string QuotedPrintable(const std::string& data);
// The body as text/plain: paragraphs separated by blank lines, CRLF line breaks.
std::string BodyPlain(const RichText& body);
// The body as a whole text/html document, CRLF line breaks.
std::string BodyHtml(const RichText& body);

}  // namespace rich_text_internal
}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_RICH_TEXT_INTERNAL_H_
