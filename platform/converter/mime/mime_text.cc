// Text of received mail as valid UTF-8 with CRLF line ends (mime_text.h); the charsets are
// read by the platform's charset tables.
#include "platform/converter/mime/mime_text.h"

#include <string_view>
#include <utility>

#include "platform/common/charset.h"
#include "platform/common/header_text.h"

namespace converter {

std::string TextToUtf8(const char* data, size_t size, const char* charset) {
  return charset::ToUtf8(std::string_view(data, size), charset != nullptr ? charset : "");
}

std::string HeaderBytesToUtf8(const std::string& bytes) {
  return charset::ToUtf8(bytes, "");
}

std::string ValidUtf8(const char* text) {
  return text == nullptr ? std::string() : charset::SanitizeUtf8(text);
}

std::string WithCrlf(std::string&& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r')
      return WithCrlf(static_cast<const std::string&>(text));
  }
  return std::move(text);
}

std::string WithCrlf(const std::string& text) {
  return mail::CrlfLineEnds(text);
}

}  // namespace converter
