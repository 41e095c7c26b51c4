// Splitting of MIME text into the items of a MIME note, composing it back, and the readings of
// header values (text, address lists, dates) that the stand-in shows for such a note.
//
// Every piece the parser makes is a span of the input, so composing the pieces in order gives
// the input back byte for byte. Where the text is not what MIME says it should be, the parser
// does not guess: what it cannot split stays in one piece.
#include "platform/nnotes/mime_tree.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/common/address_list.h"
#include "platform/common/header_text.h"

namespace nnotes {
namespace {

using std::string_view;

constexpr int MaxDepth = MaxSegmentDepth;
// Longer than any boundary a mailer writes (70 at most), short enough to compare cheaply.
constexpr size_t MaxBoundary = 200;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool StartsWithAt(string_view text, size_t pos, string_view prefix) {
  return pos <= text.size() && text.size() - pos >= prefix.size() &&
         text.compare(pos, prefix.size(), prefix) == 0;
}

using mail::AsciiLower;
using mail::ReadQuoted;
using mail::StripComments;
using mail::TrimBlanks;
using mail::Unfold;

// ---- Header fields ----

// Where one field's span lies in the text: name [begin, colon), value (colon, valueEnd), stray
// lines [valueEnd, end).
struct FieldSpan {
  size_t begin;
  size_t colon;
  size_t valueEnd;
  size_t end;
};

// The offset after the CRLF that ends the line holding `pos`, or the end of the text.
size_t LineEnd(string_view text, size_t pos) {
  size_t crlf = text.find("\r\n", pos);
  return crlf == string_view::npos ? text.size() : crlf + 2;
}

// The length of a line of blanks at `pos` (its CRLF included) that ends a header block: one
// followed by neither a field nor a continuation line. 0 when there is none: such a line
// followed by more of the header is an (obsolete) empty continuation line of a field.
size_t BlankHeaderEnd(string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  if (i == pos || !StartsWithAt(text, i, "\r\n"))
    return 0;
  size_t next = i + 2;
  bool continues = next < text.size() &&
                   (IsBlank(text[next]) || mail::FieldColon(text, next) != string_view::npos);
  return continues ? 0 : next - pos;
}

// The length of the line at `pos` that ends a header block after its fields: the empty line,
// or a line of only blanks that mailers write in its place. 0 when there is none.
size_t HeaderEndLength(string_view text, size_t pos, bool afterFields) {
  if (StartsWithAt(text, pos, "\r\n"))
    return 2;
  return afterFields ? BlankHeaderEnd(text, pos) : 0;
}

// The end of the line holding `pos` and of the continuation lines after it.
size_t ContinuedLineEnd(string_view text, size_t pos) {
  size_t end = LineEnd(text, pos);
  while (end < text.size() && IsBlank(text[end]) && BlankHeaderEnd(text, end) == 0)
    end = LineEnd(text, end);
  return end;
}

// Reads the fields from the start of `text` up to the line that ends the header (the empty
// line, or a line of blanks in its place) and returns where that line starts. A line after a
// field that is no field is a stray line of that field, as mail clients and GMime read on past
// it; a text whose first line is no field has no header.
size_t ScanFields(string_view text, std::vector<FieldSpan>* fields) {
  size_t pos = 0;
  while (pos < text.size() && !StartsWithAt(text, pos, "\r\n")) {
    size_t colon = mail::FieldColon(text, pos);
    if (colon != string_view::npos) {
      size_t end = ContinuedLineEnd(text, colon);
      fields->push_back({pos, colon, end, end});
    } else if (!fields->empty() && !IsBlank(text[pos])) {
      fields->back().end = ContinuedLineEnd(text, pos);
    } else {
      break;  // no header at all, or a line of blanks that ends it
    }
    pos = fields->back().end;
  }
  return pos;
}

// The value of the first Content-Type field, or "" when there is none.
string_view ContentType(string_view text, const std::vector<FieldSpan>& fields) {
  for (const FieldSpan& f : fields) {
    if (AsciiLower(TrimBlanks(text.substr(f.begin, f.colon - f.begin))) == "content-type")
      return text.substr(f.colon + 1, f.valueEnd - f.colon - 1);
  }
  return "";
}

// ---- Content-Type ----

// Reads one "name=value" parameter from *pos (just after a ';') up to the next ';'.
void ReadParameter(string_view text, size_t* pos, std::string* name, std::string* value) {
  size_t end = text.find_first_of("=;", *pos);
  if (end == string_view::npos)
    end = text.size();
  *name = AsciiLower(TrimBlanks(text.substr(*pos, end - *pos)));
  value->clear();
  *pos = end;
  if (end == text.size() || text[end] == ';')
    return;
  size_t i = end + 1;
  while (i < text.size() && IsBlank(text[i]))
    ++i;
  if (i < text.size() && text[i] == '"') {
    *value = ReadQuoted(text, &i);
  } else {
    size_t stop = std::min(text.find(';', i), text.size());
    *value = std::string(TrimBlanks(text.substr(i, stop - i)));
  }
  *pos = std::min(text.find(';', i), text.size());
}

// The boundary of a multipart Content-Type value, or "" when the value is not one that can be
// split (another type, no boundary, or a boundary no delimiter line can carry).
std::string MultipartBoundary(string_view contentType) {
  std::string text = StripComments(contentType);
  size_t pos = std::min(text.find(';'), text.size());
  if (AsciiLower(TrimBlanks(string_view(text).substr(0, pos))).compare(0, 10, "multipart/") != 0)
    return "";
  std::string name, value;
  while (pos < text.size()) {
    ++pos;  // the ';'
    ReadParameter(text, &pos, &name, &value);
    if (name == "boundary")
      return value.size() <= MaxBoundary ? value : "";
  }
  return "";
}

// ---- Multipart bodies ----

// One delimiter line found in a body: [begin, end) with the CRLF before it, its padding and
// the CRLF after it. A close delimiter's line is not measured: the closing runs to the end.
struct Delimiter {
  size_t begin;
  size_t end;
  bool close;
};

// Whether the line at `line` is a delimiter or close delimiter of `dashBoundary` ("--" and
// the boundary); only blanks may follow a delimiter on its line.
bool MatchDelimiterLine(string_view body, size_t line, string_view dashBoundary, Delimiter* d) {
  if (!StartsWithAt(body, line, dashBoundary))
    return false;
  size_t i = line + dashBoundary.size();
  d->close = StartsWithAt(body, i, "--");
  if (d->close) {
    d->end = body.size();
    return true;
  }
  while (i < body.size() && IsBlank(body[i]))
    ++i;
  if (i == body.size() || StartsWithAt(body, i, "\r\n")) {
    d->end = std::min(i + 2, body.size());
    return true;
  }
  return false;
}

// The next delimiter at or after `from`, which starts a line. The CRLF before a delimiter
// belongs to it; only a delimiter right at `from` has none (it opens the body, or the part
// before it is empty).
bool FindDelimiter(string_view body, size_t from, string_view dashBoundary, Delimiter* d) {
  d->begin = from;
  if (MatchDelimiterLine(body, from, dashBoundary, d))
    return true;
  for (size_t pos = body.find("\r\n--", from); pos != string_view::npos;
       pos = body.find("\r\n--", pos + 2)) {
    d->begin = pos;
    if (MatchDelimiterLine(body, pos + 2, dashBoundary, d))
      return true;
  }
  return false;
}

// Leaf bodies of `minSize` bytes or more that a parse leaves in the text it parses, for the
// caller to take out: which segment, and where in `whole` the body lies.
struct LargeBodies {
  string_view whole;
  size_t minSize;
  struct Span {
    size_t segment;
    size_t offset;
    size_t size;
  };
  std::vector<Span> spans;
};

void ParseEntity(string_view header, string_view body, string_view contentType, int depth,
                 std::deque<MimeSegment>* out, LargeBodies* large);

// A body part: its header block up to and with the blank line, then its content.
void ParsePart(string_view part, int depth, std::deque<MimeSegment>* out, LargeBodies* large) {
  std::vector<FieldSpan> fields;
  size_t end = ScanFields(part, &fields);
  end += HeaderEndLength(part, end, !fields.empty());
  ParseEntity(part.substr(0, end), part.substr(end), ContentType(part, fields), depth, out, large);
}

// Splits a multipart body into preamble, delimiters, parts and closing. False (the body stays
// a leaf) when no delimiter comes before the close delimiter or the end.
bool SplitMultipart(string_view body, string_view boundary, MimeSegment* segment,
                    std::vector<string_view>* parts) {
  std::string dashBoundary = "--" + std::string(boundary);
  Delimiter d;
  if (!FindDelimiter(body, 0, dashBoundary, &d) || d.close)
    return false;
  segment->body = std::string(body.substr(0, d.begin));
  while (!d.close) {
    segment->delimiters.emplace_back(body.substr(d.begin, d.end - d.begin));
    size_t partStart = d.end;
    if (!FindDelimiter(body, partStart, dashBoundary, &d)) {
      parts->push_back(body.substr(partStart));  // no close delimiter: the part runs to the end
      return true;
    }
    parts->push_back(body.substr(partStart, d.begin - partStart));
  }
  segment->closing = std::string(body.substr(d.begin));
  return true;
}

// Appends the entity and, when it is a multipart that splits, its parts after it. A leaf body
// of large->minSize bytes or more is left in the text when `large` is given.
void ParseEntity(string_view header, string_view body, string_view contentType, int depth,
                 std::deque<MimeSegment>* out, LargeBodies* large) {
  MimeSegment segment;
  segment.depth = depth;
  segment.header = std::string(header);
  std::vector<string_view> parts;
  // Only multiparts split: an enclosed message (message/rfc822) keeps its parts to itself.
  std::string boundary = depth < MaxDepth ? MultipartBoundary(contentType) : "";
  segment.multipart = !boundary.empty() && SplitMultipart(body, boundary, &segment, &parts);
  if (!segment.multipart && large != nullptr && body.size() >= large->minSize) {
    large->spans.push_back(
        {out->size(), static_cast<size_t>(body.data() - large->whole.data()), body.size()});
  } else if (!segment.multipart) {
    segment.body = std::string(body);
  }
  out->push_back(std::move(segment));
  for (string_view part : parts)
    ParsePart(part, depth + 1, out, large);
}

bool IsFieldName(string_view name) {
  return !name.empty() && mail::FieldColon(std::string(name) + ":", 0) == name.size();
}

}  // namespace

namespace {

MimeMessage Parse(const std::string& whole, LargeBodies* large) {
  // A byte-order mark that an editor put before the first field is no part of the message.
  string_view text = whole;
  if (StartsWithAt(text, 0, "\xEF\xBB\xBF"))
    text.remove_prefix(3);
  MimeMessage message;
  std::vector<FieldSpan> spans;
  size_t end = ScanFields(text, &spans);
  message.fields.reserve(spans.size());
  for (const FieldSpan& span : spans) {
    message.fields.push_back(
        {std::string(text.substr(span.begin, span.colon - span.begin)),
         std::string(text.substr(span.colon + 1, span.valueEnd - span.colon - 1)),
         std::string(text.substr(span.valueEnd, span.end - span.valueEnd))});
  }
  size_t headerEnd = HeaderEndLength(text, end, !spans.empty());
  message.headerEnd = std::string(text.substr(end, headerEnd));
  end += headerEnd;
  ParseEntity("", text.substr(end), ContentType(text, spans), 0, &message.segments, large);
  return message;
}

}  // namespace

MimeMessage ParseMessage(const std::string& text) {
  return Parse(text, nullptr);
}

MimeMessage ParseMessage(std::string&& text) {
  LargeBodies large{text, LargeBodySize, {}};
  MimeMessage message = Parse(text, &large);
  if (large.spans.empty())
    return message;
  auto largest = std::max_element(
      large.spans.begin(), large.spans.end(),
      [](const LargeBodies::Span& a, const LargeBodies::Span& b) { return a.size < b.size; });
  for (const LargeBodies::Span& span : large.spans) {
    if (&span != &*largest)
      message.segments[span.segment].body.assign(text, span.offset, span.size);
  }
  // The largest body becomes the text itself, cut down in place: not copied, nor moved.
  text.erase(0, largest->offset);
  text.resize(largest->size);
  message.segments[largest->segment].body = std::move(text);
  return message;
}

namespace {

// Whether a raw Content-Transfer-Encoding value says "binary".
bool IsBinaryEncoding(string_view rawValue) {
  return AsciiLower(TrimBlanks(StripComments(rawValue))) == "binary";
}

// Whether the segment's body was sent as binary; `fields` are the message's own, which
// stand for the header of the body at depth 0.
bool SentAsBinary(const MimeSegment& segment, const std::vector<HeaderField>& fields) {
  if (segment.depth == 0) {
    for (const HeaderField& field : fields) {
      if (AsciiLower(TrimmedFieldName(field.name)) == "content-transfer-encoding")
        return IsBinaryEncoding(field.rawValue);
    }
    return false;
  }
  std::vector<FieldSpan> spans;
  ScanFields(segment.header, &spans);
  for (const FieldSpan& f : spans) {
    string_view name = string_view(segment.header).substr(f.begin, f.colon - f.begin);
    if (AsciiLower(TrimBlanks(name)) == "content-transfer-encoding")
      return IsBinaryEncoding(string_view(segment.header).substr(f.colon + 1, f.end - f.colon - 1));
  }
  return false;
}

// Whether "binary" occurs in `text` in any case: only then can a part have been sent so.
bool MentionsBinary(string_view text) {
  constexpr string_view Word = "binary";
  auto sameLetter = [](char a, char b) { return (a | 0x20) == b; };  // b is a lower-case letter
  return std::search(text.begin(), text.end(), Word.begin(), Word.end(), sameLetter) != text.end();
}

}  // namespace

std::string NormalizeLineEndings(const std::string& text) {
  std::string lines = mail::CrlfLineEnds(text);
  if (lines.size() == text.size() || !MentionsBinary(text))
    return lines;
  // The structure is read from the text with CRLF line ends, as the note will be; then each
  // body sent as binary takes back its bytes as given. Where `lines` gained a CR: the one
  // before the n-th (from 0) lone LF of `text` stands at that LF's offset + n.
  std::vector<size_t> added;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r')
      added.push_back(at + added.size());
  }
  // The offset in `text` of what stands at `at` in `lines` (or, for a CR that was added, of the
  // LF after it).
  auto given = [&added](size_t at) {
    return at -
           static_cast<size_t>(std::lower_bound(added.begin(), added.end(), at) - added.begin());
  };
  LargeBodies bodies{lines, 0, {}};
  MimeMessage message = Parse(lines, &bodies);
  std::string out;
  out.reserve(lines.size());
  size_t copied = 0;
  for (const LargeBodies::Span& span : bodies.spans) {
    if (!SentAsBinary(message.segments[span.segment], message.fields))
      continue;
    out.append(lines, copied, span.offset - copied);
    size_t begin = given(span.offset);
    out.append(text, begin, given(span.offset + span.size) - begin);
    copied = span.offset + span.size;
  }
  out.append(lines, copied, std::string::npos);
  return out;
}

std::string EncodeHeaderField(const HeaderField& field) {
  return field.name + ":" + field.rawValue + field.stray;
}

bool DecodeHeaderField(const std::string& value, HeaderField* field) {
  size_t colon = value.find(':');
  if (colon == std::string::npos || !IsFieldName(string_view(value).substr(0, colon)))
    return false;
  // The value's lines all start with a blank; the first that does not is a stray line.
  size_t stray = colon + 1;
  do {
    stray = LineEnd(value, stray);
  } while (stray < value.size() && IsBlank(value[stray]));
  field->name = value.substr(0, colon);
  field->rawValue = value.substr(colon + 1, stray - colon - 1);
  field->stray = value.substr(stray);
  return true;
}

std::string DecodeHeaderText(const std::string& rawValue, std::string_view declared) {
  return mail::DecodeHeaderText(rawValue, declared);
}

std::vector<std::string> DecodeAddressList(const std::string& rawValue, std::string_view declared) {
  std::vector<std::string> shown;
  for (const mail::Mailbox& mailbox : mail::ParseAddressList(rawValue, declared))
    shown.push_back(mail::ShowMailbox(mailbox));
  return shown;
}

std::string TrimmedFieldName(const std::string& name) {
  size_t end = name.find_last_not_of(" \t");
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

}  // namespace nnotes
