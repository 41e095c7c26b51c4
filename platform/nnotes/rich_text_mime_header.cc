// The header of an exported memo's MIME message, written by hand: field text made valid UTF-8
// and free of line breaks, words that are not plain ASCII as RFC 2047 encoded words (Q or B,
// whichever is shorter), display names as atoms, quoted strings or encoded words, lines folded
// within 78 columns, RFC 5322 dates, and fresh names for Message-IDs and boundaries.
#include "platform/nnotes/rich_text_internal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/common/utf.h"

namespace nnotes {
namespace rich_text_internal {

// ---------------------------------------------------------------------------------------------
// Text helpers of the MIME writer.

namespace {

// An encoded word this long still fits on the first line after "Subject: ", the longest field
// name that carries one, so no field has to be folded right after its colon.
constexpr size_t MaxEncodedWord = 68;
constexpr char HexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto data = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size())
    utf::AppendUtf8(utf::DecodeUtf8(data, text.size(), &pos), &out);
  return out;
}

namespace {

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

}  // namespace

bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

std::string Hex(unsigned char byte, char prefix) {
  return std::string{prefix, HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
}

// ---------------------------------------------------------------------------------------------
// Header fields: tokens folded into lines.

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

namespace {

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

}  // namespace

std::string AddressField(const std::string& name, const std::vector<std::string>& entries) {
  std::vector<Token> tokens = AddressTokens(entries);
  return tokens.empty() ? "" : Field(name, tokens);
}

// ---------------------------------------------------------------------------------------------
// Date and unique names.

namespace {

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

}  // namespace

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

namespace {

uint64_t Mix(uint64_t x) {  // the splitmix64 finaliser: a bijection that scatters its input
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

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

}  // namespace rich_text_internal
}  // namespace nnotes
