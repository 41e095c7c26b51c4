// Rich text of memos: how a rich-text item stores it, the rich text the client makes from what a
// user types, and the conversion of a rich-text memo to one MIME message for export.
//
// The MIME is written here by hand, not through a library, so that every byte is ours to decide:
// CRLF line endings, header lines folded within 78 columns, nothing but 7-bit text (non-ASCII
// goes out as RFC 2047 encoded words, RFC 2231 parameters, quoted-printable or base64), and
// boundaries that the encoded content cannot contain. Outlook's converter reads what it gets
// literally, so this text decides how the exported message looks.
#include "platform/nnotes/rich_text.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/common/utf.h"

namespace nnotes {

// ---------------------------------------------------------------------------------------------
// Item encoding.
//
//   value     = version(0x01) count(paragraphs) paragraph*
//   paragraph = bytes(attachmentName) count(runs) run*
//   run       = number(style) bytes(text) bytes(linkUrl)
//   bytes     = number(length) octets
//
// Numbers are unsigned LEB128 (7 bits a byte, low bits first, shortest form). Every count is
// checked against what is left of the value before anything is read, so a damaged item can
// neither run past its end nor make the reader allocate more than the item's own size.

namespace {

constexpr char FormatVersion = '\x01';
constexpr unsigned KnownStyles = StyleBold | StyleItalic | StyleUnderline | StyleMonospace;
constexpr size_t MinParagraphSize = 2;  // an empty name and a zero run count
constexpr size_t MinRunSize = 3;        // style, empty text, empty URL

void PutNumber(uint64_t n, std::string* out) {
  while (n >= 0x80) {
    out->push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out->push_back(static_cast<char>(n));
}

void PutBytes(const std::string& bytes, std::string* out) {
  PutNumber(bytes.size(), out);
  out->append(bytes);
}

class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}

  bool AtEnd() const { return pos_ == data_.size(); }

  bool Byte(char* c) {
    if (AtEnd())
      return false;
    *c = data_[pos_++];
    return true;
  }

  bool Number(uint64_t* n) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      char c;
      if (!Byte(&c))
        return false;
      auto byte = static_cast<unsigned char>(c);
      if (shift == 63 && byte > 1)
        return false;  // more than 64 bits
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        *n = value;
        return byte != 0 || shift == 0;  // a trailing zero byte is not the shortest form
      }
    }
    return false;
  }

  bool Bytes(std::string* out) {
    uint64_t length;
    if (!Number(&length) || length > data_.size() - pos_)
      return false;
    out->assign(data_, pos_, length);
    pos_ += length;
    return true;
  }

  // A count of elements that take at least `minSize` bytes each: more than could fit in what is
  // left is refused here, before any element is read.
  bool Count(size_t minSize, size_t* count) {
    uint64_t n;
    if (!Number(&n) || n > (data_.size() - pos_) / minSize)
      return false;
    *count = n;
    return true;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

bool ReadRun(Reader* in, RichRun* run) {
  uint64_t style;
  if (!in->Number(&style) || (style & ~uint64_t{KnownStyles}) != 0)
    return false;
  run->style = static_cast<unsigned>(style);
  return in->Bytes(&run->text) && in->Bytes(&run->linkUrl);
}

bool ReadParagraph(Reader* in, RichParagraph* paragraph) {
  size_t count;
  if (!in->Bytes(&paragraph->attachmentName) || !in->Count(MinRunSize, &count))
    return false;
  for (size_t i = 0; i < count; ++i) {
    paragraph->runs.emplace_back();
    if (!ReadRun(in, &paragraph->runs.back()))
      return false;
  }
  return true;
}

}  // namespace

std::string EncodeRichText(const RichText& text) {
  std::string value(1, FormatVersion);
  PutNumber(text.paragraphs.size(), &value);
  for (const RichParagraph& paragraph : text.paragraphs) {
    PutBytes(paragraph.attachmentName, &value);
    PutNumber(paragraph.runs.size(), &value);
    for (const RichRun& run : paragraph.runs) {
      PutNumber(run.style & KnownStyles, &value);
      PutBytes(run.text, &value);
      PutBytes(run.linkUrl, &value);
    }
  }
  return value;
}

bool DecodeRichText(const std::string& value, RichText* text) {
  Reader in(value);
  char version;
  size_t count;
  if (!in.Byte(&version) || version != FormatVersion || !in.Count(MinParagraphSize, &count))
    return false;
  RichText decoded;
  for (size_t i = 0; i < count; ++i) {
    decoded.paragraphs.emplace_back();
    if (!ReadParagraph(&in, &decoded.paragraphs.back()))
      return false;
  }
  if (!in.AtEnd())
    return false;
  *text = std::move(decoded);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Rich text from typed text.
//
// A marker opens where it is not preceded by a word character and is followed by a non-blank; it
// closes at the next marker of its kind that follows a non-blank and is not followed by a word
// character. So "snake_case_name" and "2*3*4" stay as typed. Everything between *...* or _..._
// is read again for the other markers and links; `...` is taken as it is. URLs are taken before
// markers, so the underscores of a URL never start italics.

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// Letters of other scripts count as word characters, so "café_au_lait" stays as typed too.
bool IsWordChar(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b >= 0x80;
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

// ---------------------------------------------------------------------------------------------
// Text helpers of the MIME writer.

namespace {

constexpr size_t MaxLine = 78;  // header lines, folding included (RFC 5322)
// An encoded word this long still fits on the first line after "Subject: ", the longest field
// name that carries one, so no field has to be folded right after its colon.
constexpr size_t MaxEncodedWord = 68;
constexpr char HexDigits[] = "0123456789ABCDEF";

// The text as valid UTF-8: each ill-formed sequence becomes U+FFFD, so encoded words and
// RFC 2231 values always label their bytes truthfully.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto data = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size())
    utf::AppendUtf8(utf::DecodeUtf8(data, text.size(), &pos), &out);
  return out;
}

// Header text: valid UTF-8 with every control character (CR and LF included) made a blank, so
// no field value can end its line or start another field.
std::string HeaderText(const std::string& text) {
  std::string out = ValidUtf8(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
      c = ' ';
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string Hex(unsigned char byte, char prefix) {
  return std::string{prefix, HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
}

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

// ---------------------------------------------------------------------------------------------
// Header fields: tokens folded into lines.

// One unbreakable piece of a field value and the whitespace before it, where a fold may go.
struct Token {
  std::string space;
  std::string text;
};

// "Name: value" with CRLF, folded before a token whenever the line would pass 78 columns.
std::string Field(const std::string& name, const std::vector<Token>& tokens) {
  std::string out = name + ":";
  size_t lineStart = 0;
  bool lineHasToken = false;
  for (const Token& token : tokens) {
    size_t width = out.size() - lineStart + token.space.size() + token.text.size();
    if (lineHasToken && !token.space.empty() && width > MaxLine) {
      out += "\r\n";
      lineStart = out.size();
    }
    out += token.space + token.text;
    lineHasToken = true;
  }
  return out + "\r\n";
}

// In Q encoding only these stand for themselves; the set is the one RFC 2047 allows in a
// display name, so the same words serve in any field.
bool IsQLiteral(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}

size_t QLength(const std::string& text) {
  size_t length = 0;
  for (char c : text)
    length += IsQLiteral(static_cast<unsigned char>(c)) || c == ' ' ? 1 : 3;
  return length;
}

size_t BLength(size_t bytes) {
  return (bytes + 2) / 3 * 4;
}

std::string Base64(const std::string& data, size_t lineLength);

std::string EncodedWord(const std::string& text, bool q) {
  if (!q)
    return "=?utf-8?B?" + Base64(text, 0) + "?=";
  std::string out = "=?utf-8?Q?";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out += c == ' ' ? std::string("_") : IsQLiteral(b) ? std::string(1, c) : Hex(b, '=');
  }
  return out + "?=";
}

// Where the next encoded word of `text` from `pos` ends: as many whole characters as fit.
size_t EncodedWordEnd(const std::string& text, size_t pos, bool q) {
  const size_t budget = MaxEncodedWord - 12;  // "=?utf-8?Q?" and "?="
  auto data = reinterpret_cast<const unsigned char*>(text.data());
  size_t end = pos;
  while (end < text.size()) {
    size_t next = end;
    utf::DecodeUtf8(data, text.size(), &next);
    std::string chunk = text.substr(pos, next - pos);
    if ((q ? QLength(chunk) : BLength(chunk.size())) > budget && end > pos)
      break;
    end = next;
  }
  return end;
}

// Appends `text` as encoded words, the first after `space`. Q or B, whichever is shorter.
void AddEncodedWords(const std::string& space, const std::string& text, std::vector<Token>* out) {
  bool q = QLength(text) <= BLength(text.size());
  std::string before = space;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = EncodedWordEnd(text, pos, q);
    out->push_back(Token{before, EncodedWord(text.substr(pos, end - pos), q)});
    before = " ";  // blanks between encoded words are dropped by readers
    pos = end;
  }
}

// A word that cannot go out as it is: not ASCII, mistakable for an encoded word, or too long to
// fold.
bool NeedsEncoding(const std::string& word) {
  return !IsPrintableAscii(word) || word.find("=?") != std::string::npos ||
         word.size() > MaxLine - 1;
}

// Words of header text with the blanks before each.
std::vector<Token> SplitWords(const std::string& text) {
  std::vector<Token> words;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = std::min(text.find_first_not_of(' ', pos), text.size());
    size_t end = std::min(text.find(' ', start), text.size());
    if (start < end)
      words.push_back(Token{text.substr(pos, start - pos), text.substr(start, end - start)});
    pos = end;
  }
  return words;
}

// Unstructured text (a subject): words as they are, and each stretch of words that need it as
// encoded words, the blanks inside the stretch encoded with it.
std::vector<Token> TextTokens(const std::string& text) {
  std::vector<Token> words = SplitWords(Trim(HeaderText(text)));
  std::vector<Token> tokens;
  for (size_t i = 0; i < words.size();) {
    if (!NeedsEncoding(words[i].text)) {
      tokens.push_back(words[i++]);
      continue;
    }
    std::string stretch = words[i].text;
    size_t next = i + 1;
    for (; next < words.size() && NeedsEncoding(words[next].text); ++next)
      stretch += words[next].space + words[next].text;
    AddEncodedWords(words[i].space, stretch, &tokens);
    i = next;
  }
  if (!tokens.empty())
    tokens[0].space = " ";
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Address fields.

struct Mailbox {
  std::string name;
  std::string address;
};

std::string Unquote(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    return text;
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && i + 2 < text.size())
      ++i;
    out.push_back(text[i]);
  }
  return out;
}

// "Name <addr>", "\"Last, First\" <addr>" or "addr".
Mailbox ParseMailbox(const std::string& entry) {
  std::string text = Trim(HeaderText(entry));
  size_t open = text.rfind('<');
  if (text.empty() || text.back() != '>' || open == std::string::npos)
    return Mailbox{"", text};
  return Mailbox{Trim(Unquote(Trim(text.substr(0, open)))),
                 Trim(text.substr(open + 1, text.size() - open - 2))};
}

bool IsAtomText(char c) {
  return IsWordChar(c) || std::string("!#$%&'*+-/=?^_`{|}~").find(c) != std::string::npos;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A display name as a phrase: atoms as they are, other ASCII as one quoted string, and
// anything else as encoded words.
void AddDisplayName(const std::string& name, std::vector<Token>* tokens) {
  std::string quoted = Quoted(name);
  if (NeedsEncoding(name) || quoted.size() > MaxLine - 1) {
    AddEncodedWords(" ", name, tokens);
    return;
  }
  std::vector<Token> words = SplitWords(name);
  bool atoms = std::all_of(words.begin(), words.end(), [](const Token& word) {
    return word.space.size() <= 1 && std::all_of(word.text.begin(), word.text.end(), IsAtomText);
  });
  if (!atoms) {
    tokens->push_back(Token{" ", quoted});
    return;
  }
  for (const Token& word : words)
    tokens->push_back(Token{" ", word.text});
}

std::vector<Token> AddressTokens(const std::vector<std::string>& entries) {
  std::vector<Token> tokens;
  for (const std::string& entry : entries) {
    Mailbox mailbox = ParseMailbox(entry);
    if (mailbox.address.empty())
      continue;
    if (!tokens.empty())
      tokens.back().text += ",";
    if (mailbox.name.empty()) {
      tokens.push_back(Token{" ", mailbox.address});
      continue;
    }
    AddDisplayName(mailbox.name, &tokens);
    tokens.push_back(Token{" ", "<" + mailbox.address + ">"});
  }
  return tokens;
}

std::string AddressField(const std::string& name, const std::vector<std::string>& entries) {
  std::vector<Token> tokens = AddressTokens(entries);
  return tokens.empty() ? "" : Field(name, tokens);
}

// ---------------------------------------------------------------------------------------------
// Date and unique names.

// Year, month and day of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // from March
  *day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  *month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

// "Tue, 02 Jan 2024 10:00:00 +0100". Times outside the years 1900 to 9999, which RFC 5322 cannot
// write, are held to those years; zone offsets to less than a day.
std::string Rfc822Date(int64_t seconds, int offsetMinutes) {
  static const char* const Days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t first = -2208988800, last = 253402300799;  // 1900-01-01, 9999-12-31 23:59:59
  int offset = std::max(-1439, std::min(1439, offsetMinutes));
  int64_t local = std::max(first, std::min(last, seconds));  // no overflow adding the offset
  local = std::max(first, std::min(last, local + offset * 60));
  int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  int64_t clock = local - days * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %02u %s %04lld %02d:%02d:%02d %c%02d%02d",
                Days[((days % 7) + 7) % 7], day, Months[month - 1], static_cast<long long>(year),
                static_cast<int>(clock / 3600), static_cast<int>(clock / 60 % 60),
                static_cast<int>(clock % 60), offset < 0 ? '-' : '+', std::abs(offset) / 60,
                std::abs(offset) % 60);
  return text;
}

uint64_t Mix(uint64_t x) {  // the splitmix64 finaliser: a bijection that scatters its input
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A fresh name for a Message-ID or a boundary: a per-process seed plus a counter, scattered.
// Mix is one-to-one, so two calls in one process never collide; across processes the seeds
// (clock and process ID) make a collision a matter of 64-bit chance.
std::string UniqueName() {
  static const uint64_t seed = [] {
    uint64_t now = std::chrono::system_clock::now().time_since_epoch().count();
    uint64_t tick = std::chrono::steady_clock::now().time_since_epoch().count();
    return Mix(now ^ Mix(tick) ^ (static_cast<uint64_t>(getpid()) << 40));
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t value = Mix(seed + counter.fetch_add(1));
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string MessageId(const std::string& given) {
  std::string id = Trim(HeaderText(given));
  if (id.empty()) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return "<" + UniqueName() + "." + std::to_string(now.count()) + "@zarvo.invalid>";
  }
  return id.front() == '<' ? id : "<" + id + ">";
}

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

// Paragraphs separated by blank lines, as they are typed.
std::string BodyPlain(const RichText& body) {
  std::string text;
  for (size_t i = 0; i < body.paragraphs.size(); ++i)
    text += (i == 0 ? "" : "\n\n") + ParagraphPlain(body.paragraphs[i]);
  return CrlfLines(ValidUtf8(text) + "\n");
}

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

std::string BodyHtml(const RichText& body) {
  std::string html =
      "<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
      "</head>\n<body>\n";
  for (const RichParagraph& paragraph : body.paragraphs)
    html += ParagraphHtml(paragraph);
  return CrlfLines(ValidUtf8(html + "</body>\n</html>\n"));
}

// ---------------------------------------------------------------------------------------------
// MIME entities.

struct Entity {
  std::string header;  // its fields, each ending in CRLF
  std::string body;
};

Entity TextEntity(const std::string& subtype, const std::string& text) {
  return Entity{"Content-Type: text/" + subtype +
                    "; charset=utf-8\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n",
                QuotedPrintable(text)};
}

// A multipart of the parts, its boundary one that occurs in none of them. The boundaries start
// with "=_", which neither quoted-printable nor base64 can produce, so the check is a safeguard.
Entity Multipart(const std::string& subtype, const std::vector<Entity>& parts) {
  std::string boundary;
  for (bool clash = true; clash;) {
    boundary = "=_zarvo_" + subtype.substr(0, 3) + "_" + UniqueName();
    clash = std::any_of(parts.begin(), parts.end(), [&](const Entity& part) {
      return (part.header + part.body).find("--" + boundary) != std::string::npos;
    });
  }
  std::string body;
  for (const Entity& part : parts)
    body += "--" + boundary + "\r\n" + part.header + "\r\n" + part.body + "\r\n";
  body += "--" + boundary + "--";
  std::vector<Token> type = {{" ", "multipart/" + subtype + ";"},
                             {" ", "boundary=\"" + boundary + "\""}};
  return Entity{Field("Content-Type", type), body};
}

// ---------------------------------------------------------------------------------------------
// Attachments.

std::string Extension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  size_t slash = fileName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string extension;
  for (size_t i = dot + 1; i < fileName.size(); ++i)
    extension.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(fileName[i]))));
  return extension;
}

std::string GuessContentType(const std::string& fileName) {
  static const struct {
    const char* extension;
    const char* type;
  } Types[] = {
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"zip", "application/zip"},
  };
  std::string extension = Extension(fileName);
  for (const auto& entry : Types) {
    if (extension == entry.extension)
      return entry.type;
  }
  return "application/octet-stream";
}

// RFC 2231 value characters: what may stand for itself, the rest goes as %XX.
bool IsAttributeChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string::npos;
}

// The %-encoded pieces of a value, one for each character, so a continuation never splits one.
std::vector<std::string> PercentPieces(const std::string& value) {
  std::vector<std::string> pieces;
  auto data = reinterpret_cast<const unsigned char*>(value.data());
  for (size_t pos = 0; pos < value.size();) {
    size_t start = pos;
    utf::DecodeUtf8(data, value.size(), &pos);
    std::string piece;
    for (size_t i = start; i < pos; ++i)
      piece += IsAttributeChar(data[i]) ? std::string(1, value[i]) : Hex(data[i], '%');
    pieces.push_back(piece);
  }
  return pieces;
}

// A parameter as RFC 2231 wants it for text that is not plain ASCII: "name*=utf-8''..." or,
// when that would not fit a line, continuations "name*0*=utf-8''...", "name*1*=...".
std::vector<Token> ExtendedParameter(const std::string& name, const std::string& value) {
  std::vector<std::string> sections(1);
  for (const std::string& piece : PercentPieces(value)) {
    if (sections.back().size() + piece.size() > 48)
      sections.emplace_back();
    sections.back() += piece;
  }
  std::vector<Token> tokens;
  for (size_t i = 0; i < sections.size(); ++i) {
    std::string label = sections.size() == 1 ? name + "*=" : name + "*" + std::to_string(i) + "*=";
    tokens.push_back(Token{" ", label + (i == 0 ? "utf-8''" : "") + sections[i] + ";"});
  }
  return tokens;
}

std::vector<Token> Parameter(const std::string& name, const std::string& value) {
  std::string plain = name + "=" + Quoted(value) + ";";
  if (!IsPrintableAscii(value) || plain.size() > MaxLine - 1)
    return ExtendedParameter(name, value);
  return {Token{" ", plain}};
}

// "type/subtype; name=value" folded; the ";" after the last parameter taken off.
std::string ParameterField(const std::string& field, const std::string& value,
                           const std::string& parameter, const std::string& fileName) {
  std::vector<Token> tokens = {{" ", value + ";"}};
  if (!fileName.empty()) {
    std::vector<Token> parameters = Parameter(parameter, fileName);
    tokens.insert(tokens.end(), parameters.begin(), parameters.end());
  }
  tokens.back().text.pop_back();
  return Field(field, tokens);
}

Entity AttachmentEntity(const Attachment& attachment, const ConversionSettings& settings) {
  std::string name = ValidUtf8(attachment.fileName);
  std::string type = GuessContentType(name);
  bool qp = !settings.attachmentsBase64 && type.compare(0, 5, "text/") == 0;
  std::string header = ParameterField("Content-Type", type, "name", name) +
                       ParameterField("Content-Disposition", "attachment", "filename", name) +
                       "Content-Transfer-Encoding: " + (qp ? "quoted-printable" : "base64") +
                       "\r\n";
  return Entity{header, qp ? QuotedPrintable(attachment.content) : Base64(attachment.content, 76)};
}

// ---------------------------------------------------------------------------------------------
// The message.

Entity BodyEntity(const MemoContent& memo, const ConversionSettings& settings) {
  Entity body = TextEntity("plain", BodyPlain(memo.body));
  if (settings.bodyTextAndHtml)
    body = Multipart("alternative", {body, TextEntity("html", BodyHtml(memo.body))});
  if (memo.attachments.empty())
    return body;
  std::vector<Entity> parts = {body};
  for (const Attachment& attachment : memo.attachments)
    parts.push_back(AttachmentEntity(attachment, settings));
  return Multipart("mixed", parts);
}

std::string MessageHeader(const MemoContent& memo) {
  NoteTime date = memo.postedDate;
  if (!memo.hasPostedDate) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    date = NoteTime{now.count(), 0};
  }
  std::vector<Token> subject = TextTokens(memo.subject);
  return AddressField("From", {memo.from}) + AddressField("To", memo.sendTo) +
         AddressField("Cc", memo.copyTo) + AddressField("Bcc", memo.blindCopyTo) +
         (subject.empty() ? "" : Field("Subject", subject)) +
         "Date: " + Rfc822Date(date.seconds, date.offsetMinutes) + "\r\n" +
         "Message-ID: " + MessageId(memo.messageId) + "\r\n" + "MIME-Version: 1.0\r\n";
}

}  // namespace

std::string ConvertMemoToMime(const MemoContent& memo, const ConversionSettings& settings) {
  Entity body = BodyEntity(memo, settings);
  std::string message = MessageHeader(memo) + body.header + "\r\n" + body.body;
  if (message.compare(message.size() - 2, 2, "\r\n") != 0)
    message += "\r\n";
  return message;
}

}  // namespace nnotes
