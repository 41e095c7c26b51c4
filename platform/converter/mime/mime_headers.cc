// Header fields of the MAPI -> MIME writer: text folded and encoded as RFC 2047 words that
// every reader decodes whole, address lists, and the reading of a header block.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/common/utf.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {
namespace {

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The words of ASCII text. Runs of white space between them count as one space, as they do
// where a header was folded.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while ((pos = text.find_first_not_of(' ', pos)) != std::string::npos) {
    size_t end = std::min(text.find(' ', pos), text.size());
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The longest encoded word that still fits on the first line of header `name`.
size_t WordLength(const char* name) {
  size_t used = std::strlen(name) + 2;  // the name, its colon and a space
  return used + 24 > 78 ? 24 : 78 - used;
}

// UTF-8 text as RFC 2047 "Q" encoded words of whole characters, each at most `maxLength`
// (at most 75, at least 24) characters long, using only characters allowed in a phrase. Q rather
// than B: GMime's own reader joins adjacent B words before decoding and stops at the padding of the
// first.
std::vector<std::string> EncodedWords(const std::string& text, size_t maxLength) {
  const size_t MaxPayload = std::min<size_t>(maxLength, 75) - 12;  // "=?UTF-8?Q?" and "?="
  std::vector<std::string> words;
  std::string payload;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    utf::DecodeUtf8(data, text.size(), &pos);
    std::string encoded;
    for (size_t i = start; i < pos; ++i) {
      unsigned char c = data[i];
      char hex[4];
      std::snprintf(hex, sizeof(hex), "=%02X", c);
      encoded += c == ' ' ? "_"
                 : (std::isalnum(c) && c < 0x80) || std::strchr("!*+-/", c)
                     ? std::string(1, static_cast<char>(c))
                     : hex;
    }
    if (!payload.empty() && payload.size() + encoded.size() > MaxPayload) {
      words.push_back("=?UTF-8?Q?" + payload + "?=");
      payload.clear();
    }
    payload += encoded;
  }
  if (!payload.empty())
    words.push_back("=?UTF-8?Q?" + payload + "?=");
  return words;
}

// `text` with each line break (CR, LF or CRLF) and each other control character as one
// space, and every space kept.
std::string Spaced(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(text[i]);
    if (u == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    out += (u < 0x20 || u == 0x7F) ? ' ' : text[i];
  }
  return out;
}

// Tokens of ASCII `text` that AppendFolded joins, with single spaces, back into exactly
// `text`: a run of spaces goes with the word after it. Readers drop the white space at either
// end of a field, so a word with spaces before it at the start, or after it at the end, goes
// as encoded words that hold them.
std::vector<std::string> ExactWords(const std::string& text, size_t maxLength) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return EncodedWords(text, maxLength);
  size_t last = text.find_last_not_of(' ');
  std::vector<std::string> tokens;
  for (size_t start = first; start <= last;) {
    size_t end = std::min(text.find(' ', text.find_first_not_of(' ', start)), last + 1);
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string lead = text.substr(0, first), trail = text.substr(last + 1);
  if (lead.empty() && trail.empty())
    return tokens;
  // The space between two encoded words is not part of the text: ends that would meet go
  // as one run of encoded words.
  if (tokens.size() == 1 || (tokens.size() == 2 && !lead.empty() && !trail.empty()))
    return EncodedWords(text, maxLength);
  std::vector<std::string> words;
  auto add = [&words](std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
  };
  add(lead.empty() ? std::vector<std::string>{tokens.front()}
                   : EncodedWords(lead + tokens.front(), maxLength));
  add(std::vector<std::string>(tokens.begin() + 1, tokens.end() - 1));
  add(trail.empty() ? std::vector<std::string>{tokens.back()}
                    : EncodedWords(tokens.back() + trail, maxLength));
  return words;
}

// An ASCII display name as a phrase: as it is when it is atoms (and `quote` is false), else a
// quoted string.
std::string Quoted(const std::string& name, bool quote = false) {
  bool atoms = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(" !#$%&'*+-/=?^_`{|}~", c);
  });
  if (atoms && !quote)
    return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Appends header `name` whose value is `tokens` joined by spaces, with a line break before a
// token that would pass column 78 (unless it starts its line). GMime writes the raw value as
// it is given, so its own folding and encoding stay out of the way. The field is appended
// empty and then given its raw value: GMime formats the value it is appended with by the
// field's name (parsing Received, address lists, Content-Type, message IDs), and its Received
// formatter never returns on some values mail carries ("from [ ("). Nor does a message read
// an address field into its lists, which costs time with the square of some lists' size.
void AppendFolded(GMimeObject* object, const char* name, const std::vector<std::string>& tokens) {
  constexpr size_t FoldColumn = 78;
  std::string raw;
  size_t column = std::strlen(name) + 1;
  bool lineHasToken = false;
  for (const std::string& token : tokens) {
    if (lineHasToken && !token.empty() && column + 1 + token.size() > FoldColumn) {
      raw += "\n";
      column = 0;
    }
    raw += " " + token;
    column += 1 + token.size();
    lineHasToken = true;
  }
  RawAddressFields rawAddresses;
  g_mime_object_append_header(object, name, "", nullptr);
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  int count = g_mime_header_list_get_count(headers);
  if (count > 0) {
    g_mime_header_set_raw_value(g_mime_header_list_get_header_at(headers, count - 1),
                                (raw + "\n").c_str());
  }
}

}  // namespace

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

void AppendTextHeader(GMimeObject* object, const char* name, const std::string& text) {
  std::string line = OneLine(text);
  AppendFolded(object, name, IsAscii(line) ? Words(line) : EncodedWords(line, WordLength(name)));
}

void AppendExactTextHeader(GMimeObject* object, const char* name, const std::string& text) {
  std::string line = Spaced(text);
  AppendFolded(
      object, name,
      IsAscii(line) ? ExactWords(line, WordLength(name)) : EncodedWords(line, WordLength(name)));
}

void AppendRawHeader(GMimeObject* object, const char* name, const std::string& text) {
  AppendFolded(object, name, Words(OneLine(text)));
}

void AppendAddressHeader(GMimeObject* object, const char* name, const std::vector<Mailbox>& given) {
  // Those known only by name go after everyone with an address: lenient readers (GMime among
  // them) take names up to a later "Name <address>" as that one's name, commas and all, as
  // names with unquoted commas are common.
  std::vector<Mailbox> mailboxes = given;
  std::stable_partition(mailboxes.begin(), mailboxes.end(), [](const Mailbox& mailbox) {
    return !OneLine(mailbox.address).empty() || OneLine(mailbox.name).empty();
  });
  std::vector<std::string> tokens;
  for (size_t i = 0; i < mailboxes.size(); ++i) {
    std::string phrase = OneLine(mailboxes[i].name);
    std::string address = OneLine(mailboxes[i].address);
    address.erase(std::remove(address.begin(), address.end(), ' '), address.end());
    std::vector<std::string> words;
    if (!phrase.empty())
      words = IsAscii(phrase) ? std::vector<std::string>{Quoted(phrase, address.empty())}
                              : EncodedWords(phrase, WordLength(name) - 2);
    if (address.empty() && !phrase.empty()) {
      // Someone known only by name goes by that name alone, quoted so that readers take it
      // as one: no address is made up for them, and an empty group ("Name:;") would drop
      // them from the list. Encoded words go inside the quotes.
      if (!IsAscii(phrase)) {
        words.front().insert(0, "\"");
        words.back() += "\"";
      }
    } else {
      words.push_back("<" + address + ">");
    }
    tokens.insert(tokens.end(), words.begin(), words.end());
    if (i + 1 < mailboxes.size())
      tokens.back() += ",";
  }
  if (!tokens.empty())
    AppendFolded(object, name, tokens);
}

std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block) {
  std::vector<std::pair<std::string, std::string>> fields;
  bool stray = false;  // the last line was no field: its continuation lines are no value's
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = block.find('\n', pos);
    if (end == std::string::npos)
      end = block.size();
    std::string line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      break;  // the end of the header block
    if (line[0] == ' ' || line[0] == '\t') {
      if (!fields.empty() && !stray)
        fields.back().second += line;
      continue;
    }
    stray = true;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
      continue;
    std::string name = OneLine(line.substr(0, colon));
    if (name.empty() || name.find(' ') != std::string::npos)
      continue;
    fields.emplace_back(name, line.substr(colon + 1));
    stray = false;
  }
  return fields;
}

}  // namespace converter
