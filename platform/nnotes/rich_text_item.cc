// How a rich-text item stores its rich text: the byte layout of the value, written by
// EncodeRichText and read back, with every length checked, by DecodeRichText.
#include "platform/nnotes/rich_text.h"

#include <cstdint>
#include <string>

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

}  // namespace nnotes
