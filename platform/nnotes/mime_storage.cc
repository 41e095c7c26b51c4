// How a MIME note stores its body's segments as item values, and reads them back: a segment's
// pieces one after another, numbers as LEB128 varints and bytes after their length. Every
// value has one encoding only, and decoding refuses what is not one.
#include "platform/nnotes/mime_tree.h"

#include <cstdint>
#include <string_view>

namespace nnotes {
namespace {

using std::string_view;

void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(0x80 | (value & 0x7F)));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

void PutBytes(const std::string& bytes, std::string* out) {
  PutVarint(bytes.size(), out);
  *out += bytes;
}

// Reads a varint written by PutVarint; refuses one that overflows or has redundant bytes, so
// every value has exactly one encoding.
bool GetVarint(string_view in, size_t* pos, uint64_t* value) {
  *value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (*pos >= in.size())
      return false;
    auto byte = static_cast<unsigned char>(in[(*pos)++]);
    if (shift == 63 && byte > 1)
      return false;
    if (byte == 0 && shift > 0)
      return false;
    *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80)
      return true;
  }
  return false;
}

bool GetBytes(string_view in, size_t* pos, string_view* bytes) {
  uint64_t size;
  if (!GetVarint(in, pos, &size) || size > in.size() - *pos)
    return false;
  *bytes = in.substr(*pos, size);
  *pos += size;
  return true;
}

// The flag bits of a stored segment; any other bit set means the value is not ours.
enum : unsigned char { SegmentMultipart = 1 };

}  // namespace

// flags (1 byte), depth, header, body, delimiter count, each delimiter, closing: numbers as
// LEB128 varints, strings as a varint length and the bytes.
std::string EncodeMimeSegment(const MimeSegment& segment) {
  std::string out;
  size_t size = segment.header.size() + segment.body.size() + segment.closing.size() + 32;
  for (const std::string& delimiter : segment.delimiters)
    size += delimiter.size() + 10;
  out.reserve(size);  // grown piece by piece, a large body would leave twice its size taken
  out.push_back(static_cast<char>(segment.multipart ? SegmentMultipart : 0));
  PutVarint(static_cast<uint64_t>(segment.depth), &out);
  PutBytes(segment.header, &out);
  PutBytes(segment.body, &out);
  PutVarint(segment.delimiters.size(), &out);
  for (const std::string& delimiter : segment.delimiters)
    PutBytes(delimiter, &out);
  PutBytes(segment.closing, &out);
  return out;
}

std::string EncodeMimeSegment(MimeSegment&& segment) {
  if (segment.body.size() < LargeBodySize)
    return EncodeMimeSegment(static_cast<const MimeSegment&>(segment));
  // The value is built around the body in the body's own block: what goes before it is put in
  // front (the block moves only when it has no room for that), what follows is appended.
  std::string prefix, suffix;
  prefix.push_back(static_cast<char>(segment.multipart ? SegmentMultipart : 0));
  PutVarint(static_cast<uint64_t>(segment.depth), &prefix);
  PutBytes(segment.header, &prefix);
  PutVarint(segment.body.size(), &prefix);
  PutVarint(segment.delimiters.size(), &suffix);
  for (const std::string& delimiter : segment.delimiters)
    PutBytes(delimiter, &suffix);
  PutBytes(segment.closing, &suffix);
  std::string out = std::move(segment.body);
  if (out.capacity() < out.size() + prefix.size() + suffix.size())
    out.reserve(out.size() + prefix.size() + suffix.size());
  out.insert(0, prefix);
  out += suffix;
  return out;
}

bool DecodeMimeSegment(string_view value, MimeSegmentView* segment) {
  MimeSegmentView decoded;
  size_t pos = 1;
  uint64_t depth, count;
  if (value.empty() || (value[0] & ~SegmentMultipart) != 0 || !GetVarint(value, &pos, &depth) ||
      depth > static_cast<uint64_t>(MaxSegmentDepth) || !GetBytes(value, &pos, &decoded.header) ||
      !GetBytes(value, &pos, &decoded.body) || !GetVarint(value, &pos, &count) ||
      count > value.size() - pos)  // each delimiter takes at least its length byte
    return false;
  decoded.delimiters.resize(count);
  for (string_view& delimiter : decoded.delimiters) {
    if (!GetBytes(value, &pos, &delimiter))
      return false;
  }
  if (!GetBytes(value, &pos, &decoded.closing) || pos != value.size())
    return false;
  decoded.depth = static_cast<int>(depth);
  decoded.multipart = (value[0] & SegmentMultipart) != 0;
  *segment = std::move(decoded);
  return true;
}

bool DecodeMimeSegment(const std::string& value, MimeSegment* segment) {
  MimeSegmentView view;
  if (!DecodeMimeSegment(string_view(value), &view))
    return false;
  segment->depth = view.depth;
  segment->header.assign(view.header);
  segment->body.assign(view.body);
  segment->delimiters.assign(view.delimiters.begin(), view.delimiters.end());
  segment->closing.assign(view.closing);
  segment->multipart = view.multipart;
  return true;
}

}  // namespace nnotes
