// The parameters of structured header values (Content-Type, Content-Disposition): plain,
// quoted, and in RFC 2231's extended and sectioned forms. HeaderParameter of header_text.h.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"
#include "platform/common/header_text_internal.h"

namespace mail {
namespace {

using internal::AppendWords;
using internal::DecodeHexEscapes;
using internal::IsBlank;
using std::string_view;

std::string PercentDecode(string_view text) {
  return DecodeHexEscapes(text, '%', false);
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

}  // namespace mail
