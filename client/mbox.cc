// mbox splitting and a first check of RFC 822 text.
#include "client/mbox.h"

#include <algorithm>

#include "platform/common/header_text.h"

namespace client {
namespace {

bool IsSeparator(const std::string& content, size_t lineStart) {
  return content.compare(lineStart, 5, "From ") == 0;
}

// Whether `message` ends in an empty line: "\n\n" or "\n\r\n".
bool EndsInBlankLine(const std::string& message) {
  size_t n = message.size();
  return (n >= 2 && message.compare(n - 2, 2, "\n\n") == 0) ||
         (n >= 3 && message.compare(n - 3, 3, "\n\r\n") == 0);
}

// Removes one '>' from lines of the form ">...>From ".
std::string Unquote(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  size_t pos = 0;
  while (pos < message.size()) {
    size_t end = message.find('\n', pos);
    size_t next = end == std::string::npos ? message.size() : end + 1;
    size_t arrows = pos;
    while (arrows < next && message[arrows] == '>')
      ++arrows;
    bool quoted = arrows > pos && message.compare(arrows, 5, "From ") == 0;
    out.append(message, quoted ? pos + 1 : pos, next - (quoted ? pos + 1 : pos));
    pos = next;
  }
  return out;
}

}  // namespace

bool SplitMbox(const std::string& content, std::vector<std::string>* messages, std::string* error) {
  messages->clear();
  if (!IsSeparator(content, 0)) {
    *error = "not an mbox file: the first line is not a \"From \" separator";
    return false;
  }
  size_t start = content.find('\n');
  if (start == std::string::npos) {
    *error = "the mbox file holds a separator and no message";
    return false;
  }
  ++start;
  size_t search = start;
  while (true) {
    // A separator follows an empty line ("\n\nFrom " or "\r\n\r\nFrom ").
    size_t at = content.find("\nFrom ", search);
    while (at != std::string::npos) {
      bool afterBlank = (at >= 1 && content[at - 1] == '\n') ||
                        (at >= 2 && content[at - 1] == '\r' && content[at - 2] == '\n');
      if (afterBlank)
        break;
      at = content.find("\nFrom ", at + 1);
    }
    size_t end = at == std::string::npos ? content.size() : at + 1;
    std::string message = content.substr(start, end - start);
    // The empty line that ends each message, before the next separator and after the last
    // message, belongs to the mbox, not to the message.
    if (EndsInBlankLine(message))
      message.resize(message.size() - (message[message.size() - 2] == '\r' ? 2 : 1));
    if (message.find_first_not_of("\r\n") == std::string::npos) {
      *error = "the mbox file holds an empty message (message " +
               std::to_string(messages->size() + 1) + ")";
      return false;
    }
    messages->push_back(Unquote(message));
    if (at == std::string::npos)
      break;
    start = content.find('\n', at + 1);
    if (start == std::string::npos) {
      *error = "the mbox file ends with a separator and no message";
      return false;
    }
    search = ++start;
  }
  return true;
}

std::string WithoutEnvelopeLine(std::string text) {
  if (IsSeparator(text, 0))
    text.erase(0, std::min(text.find('\n'), text.size() - 1) + 1);
  return text;
}

bool LooksLikeMessage(const std::string& text, std::string* reason) {
  if (text.empty()) {
    *reason = "the file is empty";
    return false;
  }
  // A byte-order mark an editor saved before the first field is no part of the message.
  size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  size_t start = IsSeparator(text, begin) ? text.find('\n', begin) : begin;
  if (start == std::string::npos) {
    *reason = "the file holds no header";
    return false;
  }
  if (start != begin)
    ++start;
  // A name of printable characters; blanks may stand between it and the colon (an old form
  // that the store, the converter and GMime all read as a field).
  if (mail::FieldColon(text, start) == std::string::npos) {
    *reason = "the first line is not a header field (\"Name: value\")";
    return false;
  }
  return true;
}

bool HeaderWithinLimit(const std::string& text, std::string* reason) {
  if (mail::HeaderBlockSize(text) <= mail::MaxHeaderBlock)
    return true;
  *reason = "its header is over 6 MB, more than any mail system passes on";
  return false;
}

}  // namespace client
