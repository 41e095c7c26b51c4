// Header values of internet mail as the text a mail client shows: unfolded, encoded words
// (RFC 2047) decoded, parameters (RFC 2231) put together, raw 8-bit bytes read in the charset
// the message declares; and a message's line ends made CRLF. Shared by the Notes stand-in and
// the MIME converter, so that both show the same subject, names and file names for the same
// bytes, and both see the same lines.
#ifndef ZARVO_PLATFORM_COMMON_HEADER_TEXT_H_
#define ZARVO_PLATFORM_COMMON_HEADER_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

// A folded value on one line: the line breaks of folding go, the blanks after them stay.
std::string Unfold(std::string_view text);

// `text` with ASCII letters in lower case, as header names, types and labels compare.
std::string AsciiLower(std::string_view text);

// `text` without the blanks (space, tab) at either end.
std::string_view TrimBlanks(std::string_view text);

// Reads a quoted string at text[*pos] == '"', returns its content with escapes resolved, and
// moves *pos past its closing quote. An unterminated string runs to the end of the text.
std::string ReadQuoted(std::string_view text, size_t* pos);

// The value without comments ("(...)" outside quoted strings, nested ones included) and
// without line breaks; quoted strings are kept as written.
std::string StripComments(std::string_view value);

// Whether an encoded word "=?charset?B|Q?text?=" starts at text[pos]; *end is then the offset
// after it.
bool EncodedWordAt(std::string_view text, size_t pos, size_t* end);

// Unfolded text with its encoded words decoded, as UTF-8. Each word is decoded on its own
// (mailers pad every base64 word), the bytes of adjacent words in one charset are joined
// before conversion (a character may be cut between two words) while one word that is not
// valid in its charset spoils only itself (it falls back as a lone word does), and the blanks
// between adjacent encoded words are dropped; all other text stays as it is. Bytes outside encoded
// words are read in `declared` (the message's charset, may be ""; only when ASCII-compatible,
// see charset::IsAsciiCompatible), then UTF-8, then Windows-1252.
std::string DecodeWords(std::string_view text, std::string_view declared);

// A raw header value (as after the colon, folding and all) as readable UTF-8: unfolded,
// decoded by DecodeWords, blanks at either end trimmed.
std::string DecodeHeaderText(std::string_view rawValue, std::string_view declared = {});

// The value of parameter `name` (case-insensitive) of a structured header value such as
// Content-Type or Content-Disposition, as UTF-8; nullopt when absent. RFC 2231 forms are put
// together and decoded (name*=charset'lang'%XX, name*0*=, name*1=, ...) and win over a plain
// name=; encoded words inside a plain or sectioned value (which many mailers write) are
// decoded too.
std::optional<std::string> HeaderParameter(std::string_view rawValue, std::string_view name,
                                           std::string_view declared = {});

// The largest header block a message may have: 6 MB, twenty times the header of a message to
// thousands of people (300 KB), and more than any mail system passes on. Reading a header
// takes several times its size in memory (GMime makes an object of some hundred bytes for
// each field, and the block is kept whole as the transport headers besides, in UTF-16), so a
// larger one is crafted and is refused rather than read. What is stored and what is exported
// hold to it alike.
constexpr size_t MaxHeaderBlock = 6 << 20;

// Where the colon of a header field line starting at `pos` stands: the line opens with a name
// of printable ASCII other than ':', then any blanks (an old form every reader takes), then
// the colon. npos when the line is no field line.
size_t FieldColon(std::string_view text, size_t pos);

// The size of the header block of a message's text: up to and with the line end before its
// first empty line, or the whole text when it has none.
size_t HeaderBlockSize(std::string_view text);

// `text` with every bare LF made CRLF; CRLF and a lone CR stay as they are.
std::string CrlfLineEnds(std::string_view text);

}  // namespace mail

#endif  // ZARVO_PLATFORM_COMMON_HEADER_TEXT_H_
