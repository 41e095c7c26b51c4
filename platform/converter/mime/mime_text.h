// Text of received mail made what a MAPI message keeps: bytes in whatever charset a sender
// declared (or failed to declare) as valid UTF-8, and CRLF line ends. Every part of the
// converter that writes text it read from mail into a message goes through these.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_MIME_TEXT_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_MIME_TEXT_H_

#include <cstddef>
#include <string>

namespace converter {

// Text of `size` bytes in `charset` (a label as mail writes it, may be null) as valid UTF-8,
// as charset::ToUtf8 reads it.
std::string TextToUtf8(const char* data, size_t size, const char* charset);
// 8-bit header bytes: UTF-8 when valid, else Windows-1252.
std::string HeaderBytesToUtf8(const std::string& bytes);
// `text` (null: "") with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const char* text);
// Bare LF line ends made CRLF, as Outlook keeps its text. Text given to be moved that has no
// bare LF is moved through, not copied.
std::string WithCrlf(const std::string& text);
std::string WithCrlf(std::string&& text);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_MIME_TEXT_H_
