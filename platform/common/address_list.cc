// Address lists: a tokenizer for the RFC 5322 address syntax that keeps going on broken input,
// and the reading of each mailbox from its tokens.
#include "platform/common/address_list.h"

#include <algorithm>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"

namespace mail {
namespace {

using std::string_view;

struct AddressToken {
  enum Kind { Word, Quoted, Comment, Literal, Special } kind;
  std::string text;  // a quoted string's or comment's content; a word, literal or special as is
  std::string raw;   // as written (quoted strings keep their quotes in an address)
  bool blankBefore;
};
using Tokens = std::vector<AddressToken>;

constexpr string_view AddressSpecials = "<>@,;:.";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Reads a comment at text[*pos] == '(' and returns its content (nested comments kept).
std::string ReadComment(string_view text, size_t* pos) {
  std::string out;
  int depth = 0;
  size_t i = *pos;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
      continue;
    }
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth == 0)
      break;
    if (depth > 1 || c != '(')
      out.push_back(c);
  }
  *pos = std::min(i + 1, text.size());
  return out;
}

AddressToken ReadAddressToken(string_view text, size_t* pos) {
  size_t start = *pos;
  char c = text[start];
  AddressToken token{AddressToken::Word, "", "", false};
  size_t wordEnd = 0;
  if (c == '"') {
    token.kind = AddressToken::Quoted;
    token.text = ReadQuoted(text, pos);
  } else if (c == '(') {
    token.kind = AddressToken::Comment;
    token.text = ReadComment(text, pos);
  } else if (c == '[') {
    token.kind = AddressToken::Literal;
    *pos = std::min(text.find(']', start), text.size() - 1) + 1;
  } else if (AddressSpecials.find(c) != string_view::npos) {
    token.kind = AddressToken::Special;
    *pos = start + 1;
  } else if (EncodedWordAt(text, start, &wordEnd)) {
    *pos = wordEnd;  // one word, though mailers leave specials in it unencoded
  } else {
    size_t end = start + 1;  // a stray ')' or ']' is a word of its own
    while (end < text.size() && !IsBlank(text[end]) &&
           string_view("\"()[]<>@,;:.").find(text[end]) == string_view::npos)
      ++end;
    *pos = end;
  }
  token.raw = std::string(text.substr(start, *pos - start));
  if (token.kind != AddressToken::Quoted && token.kind != AddressToken::Comment)
    token.text = token.raw;
  return token;
}

bool IsSpecial(const AddressToken& token, char c) {
  return token.kind == AddressToken::Special && token.text[0] == c;
}

// A display name: words one blank apart, a '.' kept against its word ("John Q. Public").
std::string Phrase(const Tokens& tokens, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    const AddressToken& token = tokens[i];
    if (token.kind == AddressToken::Comment)
      continue;
    if (!out.empty() && token.blankBefore && !IsSpecial(token, '.'))
      out.push_back(' ');
    out += token.text;
  }
  return out;
}

// An address from its tokens: specials join without blanks, words that stood apart stay apart.
std::string AddressSpec(const Tokens& tokens, size_t begin, size_t end) {
  std::string out;
  bool afterWord = false;
  for (size_t i = begin; i < end; ++i) {
    const AddressToken& token = tokens[i];
    if (token.kind == AddressToken::Comment)
      continue;
    bool word = token.kind != AddressToken::Special;
    if (word && afterWord && token.blankBefore)
      out.push_back(' ');
    out += token.raw;
    afterWord = word;
  }
  size_t route = out.rfind(':');  // an old source route "@a,@b:user@host"
  return route == std::string::npos ? out : out.substr(route + 1);
}

// Where the address of a mailbox without angle brackets starts: at the local part before its
// '@' (words joined by dots), so that a display name written before it without brackets
// ("=?utf-8?q?Ann?= ann@x") stays a name. `at` is the index of the '@'.
size_t LocalPartStart(const Tokens& tokens, size_t at) {
  size_t start = at;
  while (start > 0) {
    const AddressToken& before = tokens[start - 1];
    if (before.kind == AddressToken::Comment || IsSpecial(before, '<') || IsSpecial(before, '>') ||
        IsSpecial(before, ':'))
      break;
    bool dotJoin = start == at || IsSpecial(before, '.') || IsSpecial(tokens[start], '.');
    if (!dotJoin)
      break;
    --start;
  }
  return start;
}

std::string FirstComment(const Tokens& tokens) {
  for (const AddressToken& token : tokens) {
    if (token.kind == AddressToken::Comment)
      return token.text;
  }
  return "";
}

Mailbox ReadMailbox(const Tokens& tokens, string_view declared) {
  size_t n = tokens.size(), open = 0, at = n;
  while (open < n && !IsSpecial(tokens[open], '<'))
    ++open;
  for (size_t i = 0; i < n && at == n; ++i)
    at = IsSpecial(tokens[i], '@') ? i : n;
  std::string name, address;
  if (open < n) {
    size_t close = open + 1;
    while (close < n && !IsSpecial(tokens[close], '>'))
      ++close;
    address = AddressSpec(tokens, open + 1, close);
    name = Phrase(tokens, 0, open);
  } else if (at < n) {
    size_t start = LocalPartStart(tokens, at);
    address = AddressSpec(tokens, start, n);
    name = Phrase(tokens, 0, start);
  } else if (n == 1 && tokens[0].kind == AddressToken::Word &&
             !EncodedWordAt(tokens[0].raw, 0, &at)) {
    address = tokens[0].raw;  // a bare local address ("postmaster")
  } else {
    name = Phrase(tokens, 0, n);  // a quoted or spaced name: a person without an address
  }
  if (name.empty() && !address.empty())
    name = FirstComment(tokens);  // the old form "user@host (Name)"
  Mailbox mailbox;
  mailbox.name = std::string(TrimBlanks(DecodeWords(name, declared)));
  mailbox.address = charset::UndeclaredToUtf8(address, declared);
  return mailbox;
}

}  // namespace

std::vector<Mailbox> ParseAddressList(string_view rawValue, string_view declared) {
  std::string text = Unfold(rawValue);
  std::vector<Mailbox> mailboxes;
  Tokens mailbox;
  bool inAngle = false;
  auto emit = [&] {
    if (!mailbox.empty()) {
      Mailbox read = ReadMailbox(mailbox, declared);
      if (!read.name.empty() || !read.address.empty())
        mailboxes.push_back(std::move(read));
    }
    mailbox.clear();
    inAngle = false;
  };
  // Tokens are read one at a time and kept only until their mailbox ends: a list of thousands
  // takes memory for its mailboxes, not for every token of it at once.
  bool blank = false;
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsBlank(text[pos])) {
      blank = true;
      ++pos;
      continue;
    }
    AddressToken token = ReadAddressToken(text, &pos);
    token.blankBefore = blank;
    blank = false;
    if (IsSpecial(token, ',') || IsSpecial(token, ';')) {
      emit();
    } else if (IsSpecial(token, ':') && !inAngle) {
      mailbox.clear();  // the group's name
    } else {
      inAngle = IsSpecial(token, '<') || (inAngle && !IsSpecial(token, '>'));
      mailbox.push_back(std::move(token));
    }
  }
  emit();
  return mailboxes;
}

std::string ShowMailbox(const Mailbox& mailbox) {
  if (mailbox.address.empty())
    return mailbox.name;
  if (mailbox.name.empty())
    return mailbox.address;
  return mailbox.name + " <" + mailbox.address + ">";
}

}  // namespace mail
