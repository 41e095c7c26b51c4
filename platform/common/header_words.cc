// Encoded words (RFC 2047) decoded, and the 8-bit bytes between them read in the charset the
// message declares: DecodeWords and DecodeHeaderText of header_text.h.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"
#include "platform/common/header_text_internal.h"

namespace mail {
namespace {

using internal::AppendWords;
using internal::DecodeHexEscapes;
using internal::LowerAscii;
using std::string_view;

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = LowerAscii(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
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
  word->bytes = encoding == 'b' ? DecodeB(encoded) : DecodeHexEscapes(encoded, '=', true);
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

}  // namespace

namespace internal {

// Both declared, with their contracts, in header_text_internal.h.
std::string DecodeHexEscapes(string_view text, char escape, bool underscoreIsSpace) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = i + 2 < text.size() && text[i] == escape ? HexDigit(text[i + 1]) : -1;
    int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(underscoreIsSpace && text[i] == '_' ? ' ' : text[i]);
    }
  }
  return out;
}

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

}  // namespace internal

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

}  // namespace mail
