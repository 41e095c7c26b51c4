// Decoding of header text: encoded words, 8-bit bytes, and structured-header parameters.
#include "platform/common/header_text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/common/charset.h"

namespace mail {
namespace {

using std::string_view;

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = LowerAscii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string DecodeQ(string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() && text[i] == '=' ? HexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i] == '_' ? ' ' : text[i]);
    }
  }
  return out;
}

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// Base64 as mailers write it: characters outside the alphabet are skipped, '=' ends it.
std::string DecodeB(string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=')
      break;
    int digit = Base64Digit(c);
    if (digit < 0)
      continue;
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

struct EncodedWord {
  std::string charset;  // lower case, without an RFC 2231 "*language"
  std::string bytes;
  size_t end = 0;
};

// Reads "=?charset?B|Q?text?=" at text[pos]. Mailers also put encoded words inside words,
// so no blank is required around one.
bool ReadEncodedWord(string_view text, size_t pos, EncodedWord* word) {
  if (text.compare(pos, 2, "=?") != 0)
    return false;
  size_t charsetEnd = text.find('?', pos + 2);
  if (charsetEnd == string_view::npos || charsetEnd == pos + 2 || charsetEnd + 2 >= text.size() ||
      text[charsetEnd + 2] != '?')
    return false;
  string_view charset = text.substr(pos + 2, charsetEnd - pos - 2);
  if (charset.find_first_of(" \t\"()<>,;:=") != string_view::npos)
    return false;
  char encoding = LowerAscii(text[charsetEnd + 1]);
  size_t textStart = charsetEnd + 3;
  size_t textEnd = text.find('?', textStart);
  if ((encoding != 'b' && encoding != 'q') || textEnd == string_view::npos ||
      text.compare(textEnd, 2, "?=") != 0)
    return false;
  string_view encoded = text.substr(textStart, textEnd - textStart);
  if (encoded.find_first_of(" \t") != string_view::npos)
    return false;
  word->charset = AsciiLower(charset.substr(0, charset.find('*')));
  word->bytes = encoding == 'b' ? DecodeB(encoded) : DecodeQ(encoded);
  word->end = textEnd + 2;
  return true;
}

// Whether `bytes` is well-formed UTF-8 but for a character cut at its end; *cut is then the
// number of bytes of that character present (0 when none is cut).
bool Utf8UpToCut(string_view bytes, size_t* cut) {
  *cut = 0;
  size_t need = 0;
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80)
      continue;  // a continuation byte: look further back for its lead
    need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back)
      *cut = back;
    break;
  }
  if (*cut == 0)
    return charset::IsValidUtf8(bytes);
  // A cut character is a valid beginning when it completes validly: only its lead and second
  // byte restrict each other, so the missing bytes may be any continuation byte.
  std::string completed(bytes.substr(bytes.size() - *cut));
  completed.append(need - *cut, '\x80');
  return charset::IsValidUtf8(completed) &&
         charset::IsValidUtf8(bytes.substr(0, bytes.size() - *cut));
}

// The bytes of adjacent encoded words in one charset (`starts`: where each word's bytes begin),
// decoded together, as a character may be cut between two words. In a charset that has a
// decoder, a byte it cannot decode becomes U+FFFD. A word that says UTF-8 (or a charset no
// decoder knows) but is not UTF-8 is read as Windows-1252, which is what its sender almost
// always meant; only that word: the words around it keep their text. Words that say US-ASCII
// yet hold 8-bit bytes are read the same way: UTF-8 when they are, else Windows-1252.
void AppendWords(const std::string& charset, string_view bytes, const std::vector<size_t>& starts,
                 std::string* out) {
  std::string decoded;
  if (charset::Canonical(charset) != "UTF-8" && !charset::IsAsciiLabel(charset) &&
      charset::Decode(bytes, charset, false, &decoded)) {
    out->append(decoded);
    return;
  }
  if (charset::IsValidUtf8(bytes)) {
    out->append(bytes);
    return;
  }
  // Words go into a group while the group's bytes stay UTF-8 up to a cut character; a word that
  // cannot join ends the group and starts the next one, or falls back by itself.
  size_t groupStart = 0, lastStart = 0, groupEnd = 0, cut = 0;
  bool wholeBeforeLast = true;  // whether the group's bytes before its last word end whole
  auto flushGroup = [&] {
    if (cut == 0) {
      out->append(bytes.substr(groupStart, groupEnd - groupStart));
    } else if (wholeBeforeLast) {  // the last word ends in a cut character: it falls back
      out->append(bytes.substr(groupStart, lastStart - groupStart));
      out->append(charset::Windows1252ToUtf8(bytes.substr(lastStart, groupEnd - lastStart)));
    } else {
      out->append(charset::SanitizeUtf8(bytes.substr(groupStart, groupEnd - groupStart)));
    }
  };
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t start = starts[i];
    size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
    size_t wordCut;
    if (Utf8UpToCut(bytes.substr(start - cut, end - start + cut), &wordCut)) {
      wholeBeforeLast = cut == 0;
      lastStart = start;
      groupEnd = end;
      cut = wordCut;
      continue;
    }
    flushGroup();
    groupStart = lastStart = groupEnd = start;
    wholeBeforeLast = true;
    cut = 0;
    if (Utf8UpToCut(bytes.substr(start, end - start), &wordCut)) {
      groupEnd = end;
      cut = wordCut;
    } else {
      out->append(charset::Windows1252ToUtf8(bytes.substr(start, end - start)));
      groupStart = lastStart = groupEnd = end;
    }
  }
  flushGroup();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string PercentDecode(string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = text[i] == '%' && i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One parameter as written: "name", the section number (-1: none), whether it is extended
// ("*" at the end), and its value with quotes removed.
struct RawParameter {
  std::string name;
  int section = -1;
  bool extended = false;
  std::string value;
};

// Reads the parameters after the first ';' of a structured value. Values may be quoted
// strings or tokens; a token runs to the next ';' (mailers leave blanks and specials in
// them unquoted).
std::vector<RawParameter> ReadParameters(string_view text) {
  std::vector<RawParameter> out;
  size_t pos = 0;
  while (pos < text.size() && text[pos] != ';') {
    if (text[pos] == '"')
      ReadQuoted(text, &pos);
    else
      ++pos;
  }
  while (pos < text.size()) {
    ++pos;  // the ';'
    size_t equals = text.find('=', pos);
    size_t semicolon = text.find(';', pos);
    if (equals == string_view::npos || (semicolon != string_view::npos && semicolon < equals)) {
      pos = semicolon == string_view::npos ? text.size() : semicolon;
      continue;
    }
    RawParameter parameter;
    std::string name = AsciiLower(TrimBlanks(text.substr(pos, equals - pos)));
    if (!name.empty() && name.back() == '*') {
      parameter.extended = true;
      name.pop_back();
    }
    size_t star = name.find('*');
    if (star != std::string::npos) {
      string_view digits = string_view(name).substr(star + 1);
      if (!digits.empty() && digits.size() <= 4 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        parameter.section = std::stoi(std::string(digits));
      name.resize(star);
    }
    parameter.name = std::move(name);
    pos = equals + 1;
    while (pos < text.size() && IsBlank(text[pos]))
      ++pos;
    if (pos < text.size() && text[pos] == '"') {
      parameter.value = ReadQuoted(text, &pos);
      while (pos < text.size() && text[pos] != ';')
        ++pos;
    } else {
      size_t end = std::min(text.find(';', pos), text.size());
      parameter.value = std::string(TrimBlanks(text.substr(pos, end - pos)));
      pos = end;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

// An extended value "charset'language'%XX..." as UTF-8, its sections (`starts`: where each
// one's bytes begin) read as adjacent encoded words are; a value without the two quotes is
// read as percent-encoded bytes in no declared charset.
std::string DecodeExtended(const std::string& charsetName, string_view bytes,
                           const std::vector<size_t>& starts, string_view declared) {
  if (charsetName.empty())
    return charset::UndeclaredToUtf8(bytes, declared);
  std::string out;
  AppendWords(AsciiLower(charsetName), bytes, starts, &out);
  return out;
}

}  // namespace

std::string AsciiLower(string_view text) {
  std::string out(text);
  for (char& c : out)
    c = LowerAscii(c);
  return out;
}

std::string Unfold(string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n')
      out.push_back(c);
  }
  return out;
}

string_view TrimBlanks(string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::string ReadQuoted(string_view text, size_t* pos) {
  std::string out;
  size_t i = *pos + 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size())
      ++i;
    out.push_back(text[i]);
  }
  *pos = std::min(i + 1, text.size());
  return out;
}

std::string StripComments(string_view value) {
  std::string text = Unfold(value), out;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && (quoted || depth > 0) && i + 1 < text.size()) {
      if (depth == 0)
        out.append(text, i, 2);
      ++i;
      continue;
    }
    if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && depth > 0 && c == ')') {
      --depth;
    } else if (depth == 0) {
      quoted = c == '"' ? !quoted : quoted;
      out.push_back(c);
    }
  }
  return out;
}

bool EncodedWordAt(string_view text, size_t pos, size_t* end) {
  EncodedWord word;
  if (pos >= text.size() || !ReadEncodedWord(text, pos, &word))
    return false;
  *end = word.end;
  return true;
}

std::string DecodeWords(string_view text, string_view declared) {
  // The text between encoded words is read in one charset, chosen on all of it at once.
  std::string gaps;
  EncodedWord word;
  size_t pos = 0;
  for (size_t at = text.find("=?"); at != string_view::npos; at = text.find("=?", at + 1)) {
    if (!ReadEncodedWord(text, at, &word))
      continue;
    gaps.append(text.substr(pos, at - pos));
    pos = word.end;
    at = pos - 1;
  }
  gaps.append(text.substr(pos));
  std::string_view gapCharset = charset::UndeclaredCharset(gaps, declared);

  std::string out;
  std::string runCharset, runBytes;
  std::vector<size_t> runStarts;
  auto flush = [&] {
    if (!runStarts.empty())
      AppendWords(runCharset, runBytes, runStarts, &out);
    runStarts.clear();
    runBytes.clear();
  };
  pos = 0;
  for (size_t at = text.find("=?"); at != string_view::npos; at = text.find("=?", at + 1)) {
    if (!ReadEncodedWord(text, at, &word))
      continue;
    string_view gap = text.substr(pos, at - pos);
    bool adjacent = !runStarts.empty() && TrimBlanks(gap).empty();  // blanks between them go
    if (!adjacent || word.charset != runCharset)
      flush();
    if (!adjacent)
      out.append(charset::ToUtf8(gap, gapCharset));
    runCharset = word.charset;
    runStarts.push_back(runBytes.size());
    runBytes += word.bytes;
    pos = word.end;
    at = pos - 1;
  }
  flush();
  out.append(charset::ToUtf8(text.substr(pos), gapCharset));
  return out;
}

std::string DecodeHeaderText(string_view rawValue, string_view declared) {
  std::string text = Unfold(rawValue);
  return std::string(TrimBlanks(DecodeWords(TrimBlanks(text), declared)));
}

std::optional<std::string> HeaderParameter(string_view rawValue, string_view name,
                                           string_view declared) {
  std::string wanted = AsciiLower(name);
  std::string text = Unfold(rawValue);
  std::optional<std::string> plain, extended;
  std::map<int, RawParameter> sections;
  for (RawParameter& parameter : ReadParameters(text)) {
    if (parameter.name != wanted)
      continue;
    if (parameter.section >= 0) {
      sections.emplace(parameter.section, std::move(parameter));
    } else if (parameter.extended) {
      if (!extended) {
        size_t first = parameter.value.find('\'');
        size_t second = first == std::string::npos ? first : parameter.value.find('\'', first + 1);
        std::string charsetName =
            second == std::string::npos ? "" : parameter.value.substr(0, first);
        std::string bytes = PercentDecode(second == std::string::npos
                                              ? string_view(parameter.value)
                                              : string_view(parameter.value).substr(second + 1));
        extended = DecodeExtended(charsetName, bytes, {0}, declared);
      }
    } else if (!plain) {
      plain = DecodeWords(parameter.value, declared);
    }
  }
  if (extended)
    return extended;
  if (!sections.empty()) {
    // Sections in order of their numbers. Extended ones are percent-encoded in the charset
    // the first extended one names; plain ones are taken as written.
    std::string charsetName, bytes;
    std::vector<size_t> starts;
    bool anyExtended = false;
    for (auto& [number, section] : sections) {
      starts.push_back(bytes.size());
      if (section.extended) {
        string_view value = section.value;
        if (!anyExtended) {
          size_t first = value.find('\'');
          size_t second = first == string_view::npos ? first : value.find('\'', first + 1);
          if (second != string_view::npos) {
            charsetName = std::string(value.substr(0, first));
            value = value.substr(second + 1);
          }
        }
        anyExtended = true;
        bytes += PercentDecode(value);
      } else {
        bytes += section.value;
      }
    }
    if (anyExtended)
      return DecodeExtended(charsetName, bytes, starts, declared);
    return DecodeWords(bytes, declared);
  }
  return plain;
}

size_t FieldColon(std::string_view text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && text[i] >= 33 && text[i] <= 126 && text[i] != ':')
    ++i;
  if (i == pos)
    return std::string_view::npos;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : std::string_view::npos;
}

size_t HeaderBlockSize(std::string_view text) {
  size_t lastLineEnd = std::min(text.find("\n\n"), text.find("\n\r\n"));
  return lastLineEnd == std::string_view::npos ? text.size() : lastLineEnd + 1;
}

std::string CrlfLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  // Copied a line at a time; a line end without its CR gets one.
  for (size_t start = 0; start < text.size();) {
    size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, newline - start));
    if (newline == 0 || text[newline - 1] != '\r')
      out.push_back('\r');
    out.push_back('\n');
    start = newline + 1;
  }
  return out;
}

}  // namespace mail
