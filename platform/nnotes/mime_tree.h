// RFC 822 / MIME text split into the pieces a MIME note keeps as items, and composed back.
//
// A message is its top-level header fields (each kept raw, folding and all) and a tree of
// MIME nodes. Every node keeps the exact bytes it was made from, so composing a parsed message
// gives back exactly the text that was parsed (after line endings were made CRLF), but for a
// byte-order mark before its first field, which is dropped. Broken MIME never fails a parse:
// what cannot be split (a multipart without a boundary, or whose boundary never occurs) stays
// one leaf with its bytes.
#ifndef ZARVO_PLATFORM_NNOTES_MIME_TREE_H_
#define ZARVO_PLATFORM_NNOTES_MIME_TREE_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace nnotes {

// One header field as written: its name ("Subject", "X-Mailer") and its raw value: every
// byte after the colon up to and including the CRLF that ends the field, continuation lines
// included.
//
// A line after it that is neither a field nor a continuation nor the end of the header (an
// unindented wrapped line, ">From x", "X Bad: y") does not end the header: mail clients, and
// GMime, read on to the empty line and leave such a line out of every value. So it is kept
// here, as `stray` (with its own continuation lines), only to be composed back.
struct HeaderField {
  std::string name;
  std::string rawValue;
  std::string stray;  // "" or lines, each starting with no blank
};

// A field's name without the blanks that may stand before its colon ("Subject " of
// "Subject : x"), for matching names.
std::string TrimmedFieldName(const std::string& name);

// One node of the MIME tree, flattened in pre-order with its depth (0: the message body).
// Composing a node writes: header + body, then for each child: its delimiter line and the
// child, then closing.
// A segment this deep is a leaf whatever its type: the bound keeps the parser's recursion short.
constexpr int MaxSegmentDepth = 64;
// Bodies from this size on are kept in the block of a text or segment given to be moved
// (ParseMessage, EncodeMimeSegment) rather than copied.
constexpr size_t LargeBodySize = 1 << 16;

struct MimeSegment {
  int depth = 0;
  std::string header;  // the part's raw header block with its blank line; "" at depth 0
  std::string body;    // a leaf's content; a multipart's preamble
  std::vector<std::string> delimiters;  // multipart: the raw delimiter before each child
  std::string closing;  // multipart: the raw close delimiter and the epilogue (may be "")
  bool multipart = false;
};

struct MimeMessage {
  std::vector<HeaderField> fields;
  // The line that ends the header: "\r\n", a line of blanks a mailer wrote in its place
  // (" \t\r\n"), or "" when absent.
  std::string headerEnd;
  // Pre-order; segments[0] is the body at depth 0. A deque: a message of many thousand parts
  // grows it block by block, never by copying the whole.
  std::deque<MimeSegment> segments;
};

// Line endings made CRLF: a lone LF becomes CRLF; CRLF and lone CR stay. A leaf body sent as
// binary (Content-Transfer-Encoding: binary) is no lines: its bytes stay exactly as they are,
// while its header and the delimiter lines around it are made CRLF like the rest.
std::string NormalizeLineEndings(const std::string& text);

// REQUIRES: text has CRLF line endings (NormalizeLineEndings).
MimeMessage ParseMessage(const std::string& text);
// The same, taking the text: the largest leaf body (LargeBodySize or more) is the text's own block,
// cut down to it in place, so that a large message is not held twice while it is parsed.
MimeMessage ParseMessage(std::string&& text);
std::string ComposeMessage(const MimeMessage& message);

// A stored segment read in place: its pieces are views into the stored value.
struct MimeSegmentView {
  int depth = 0;
  std::string_view header;
  std::string_view body;
  std::vector<std::string_view> delimiters;
  std::string_view closing;
  bool multipart = false;
};

// Where composed text goes, piece by piece.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void Append(std::string_view piece) = 0;
};

// Composes a message from its pieces given in order: the fields, the header end, then the
// segments in pre-order. A segment's header and body go out when it is added; only what an
// open multipart still owes after its children (delimiters, closing) is kept, so a message can
// be composed from stored values one at a time without holding their bodies twice.
class MessageComposer {
 public:
  explicit MessageComposer(TextSink* out) : out_(out) {}
  void AddField(std::string_view name, std::string_view rawValue, std::string_view stray = {});
  void AddHeaderEnd(std::string_view headerEnd);
  void AddSegment(const MimeSegmentView& segment);
  // Writes what the multiparts still open owe.
  void Finish();

 private:
  struct OpenMultipart {
    int depth;
    std::vector<std::string> delimiters;
    std::string closing;
    size_t written;
  };
  void Close(const OpenMultipart& open);

  TextSink* out_;
  std::vector<OpenMultipart> open_;
};

// Storage of fields and segments as item values, and back. Decoding refuses malformed values.
// A field is stored as written (name, colon, raw value, stray lines); decoding finds its stray
// lines again at the first line end followed by no blank.
std::string EncodeHeaderField(const HeaderField& field);
bool DecodeHeaderField(const std::string& value, HeaderField* field);
std::string EncodeMimeSegment(const MimeSegment& segment);
// The same, taking the segment: a large body's block becomes the value's, not copied.
std::string EncodeMimeSegment(MimeSegment&& segment);
bool DecodeMimeSegment(const std::string& value, MimeSegment* segment);
// The same, in place: `segment` views `value`, which must outlive it.
bool DecodeMimeSegment(std::string_view value, MimeSegmentView* segment);

// A raw header value as readable UTF-8: unfolded, encoded words (RFC 2047) decoded in their
// charset, surrounding blanks trimmed. Raw 8-bit bytes are read in `declared` (the charset the
// message declares, may be ""; only when ASCII-compatible), then UTF-8, then Windows-1252.
std::string DecodeHeaderText(const std::string& rawValue, std::string_view declared = {});

// The addresses of an address-list header ("To", "Cc", ...), each as it should be shown:
// "Name <addr@host>" with the display name decoded, or the bare address. Groups give their
// members.
std::vector<std::string> DecodeAddressList(const std::string& rawValue,
                                           std::string_view declared = {});

// Seconds since 1970 UTC and zone offset of an RFC 822 date; false when it cannot be read.
bool ParseRfc822Date(const std::string& rawValue, long long* seconds, int* offsetMinutes);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_MIME_TREE_H_
