// Packing and unpacking of compressed RTF (PR_RTF_COMPRESSED). Every read and write of the
// unpacking is checked against the input's end, the dictionary and the raw size the header
// claims, because the streams come from files of unknown origin.
#include "platform/converter/rtf/rtf_compressed.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace converter {
namespace {

constexpr uint32_t Compressed = 0x75465A4C;    // "LZFu"
constexpr uint32_t Uncompressed = 0x414C454D;  // "MELA"
constexpr size_t HeaderSize = 16;
constexpr size_t DictionarySize = 4096;

// What the dictionary holds before the first byte is unpacked; writers count on it, so it
// must match byte for byte.
constexpr char Prologue[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0"
    "\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t PrologueSize = sizeof(Prologue) - 1;
static_assert(PrologueSize == 207, "the dictionary prologue is 207 bytes");

constexpr size_t MinMatch = 2, MaxMatch = 17;
// Candidates looked at for each position: enough for RTF's repeated control words, and it
// bounds the time a body of repeated bytes could take.
constexpr int MaxCandidates = 64;

void PutLe32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t Le32(const std::string& data, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(data[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::array<uint32_t, 256> CrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Unpacks the runs in [in, end) into `out`, which must come to exactly `rawSize` bytes.
bool Unpack(const unsigned char* in, const unsigned char* end, size_t rawSize, std::string* out) {
  unsigned char dictionary[DictionarySize] = {};
  std::memcpy(dictionary, Prologue, PrologueSize);
  size_t write = PrologueSize;
  // Until the dictionary has wrapped, the bytes past the write position were never written;
  // a reference there points before the start of the data.
  size_t written = PrologueSize;
  // The raw size is only claimed: reserve no more than the runs can unpack to (a control
  // byte and 8 references of 2 bytes give at most 8 * 17 bytes).
  out->reserve(std::min<size_t>(rawSize, static_cast<size_t>(end - in) * 8 + 136));
  while (in < end) {
    unsigned control = *in++;
    for (int bit = 0; bit < 8; ++bit, control >>= 1) {
      if (in >= end)
        return false;  // the end marker never came
      if (!(control & 1)) {
        if (out->size() >= rawSize)
          return false;
        out->push_back(static_cast<char>(*in));
        dictionary[write] = *in++;
        write = (write + 1) % DictionarySize;
        written = written < DictionarySize ? written + 1 : written;
        continue;
      }
      if (end - in < 2)
        return false;
      unsigned reference = static_cast<unsigned>(in[0]) << 8 | in[1];
      in += 2;
      size_t offset = reference >> 4, length = (reference & 0xF) + 2;
      if (offset == write)
        return out->size() == rawSize;
      if (written < DictionarySize && offset >= written)
        return false;
      if (rawSize - out->size() < length)
        return false;
      // Byte by byte: a reference may overlap the bytes it is writing.
      for (size_t i = 0; i < length; ++i) {
        unsigned char c = dictionary[(offset + i) % DictionarySize];
        out->push_back(static_cast<char>(c));
        dictionary[write] = c;
        write = (write + 1) % DictionarySize;
        written = written < DictionarySize ? written + 1 : written;
      }
    }
  }
  return false;
}

// Packs `rtf` into runs. The prologue and the RTF are seen as one text, `all`: its byte at
// position p sits in the dictionary at p % 4096 until position p + 4096 overwrites it, so a
// match at p may start anywhere in the 4095 positions before p and may run into the bytes it
// is writing, as the unpacking copies byte by byte.
std::string PackRuns(const std::string& rtf) {
  std::string all = std::string(Prologue, PrologueSize) + rtf;
  const size_t size = all.size();
  // Chains of earlier positions with the same two bytes, newest first.
  std::vector<int32_t> head(1 << 16, -1), previous(size, -1);
  auto key = [&](size_t at) {
    return static_cast<unsigned char>(all[at]) << 8 | static_cast<unsigned char>(all[at + 1]);
  };
  auto remember = [&](size_t at) {
    if (at + 1 < size) {
      previous[at] = head[key(at)];
      head[key(at)] = static_cast<int32_t>(at);
    }
  };
  for (size_t at = 0; at < PrologueSize; ++at)
    remember(at);
  std::string out;
  out.reserve(rtf.size() / 2 + 16);
  size_t control = 0;  // where the current control byte sits in `out`
  int bit = 8;
  auto token = [&](bool reference) {
    if (bit == 8) {
      control = out.size();
      out.push_back('\0');
      bit = 0;
    }
    if (reference)
      out[control] = static_cast<char>(out[control] | (1 << bit));
    ++bit;
  };
  for (size_t at = PrologueSize; at < size;) {
    size_t bestLength = 0, bestFrom = 0;
    if (at + 1 < size) {
      size_t limit = std::min(MaxMatch, size - at);
      int32_t from = head[key(at)];
      for (int n = 0; from >= 0 && n < MaxCandidates; ++n, from = previous[from]) {
        if (at - static_cast<size_t>(from) >= DictionarySize)
          break;
        size_t length = 0;
        while (length < limit && all[from + length] == all[at + length])
          ++length;
        if (length > bestLength) {
          bestLength = length;
          bestFrom = static_cast<size_t>(from);
          if (length == limit)
            break;
        }
      }
    }
    if (bestLength >= MinMatch) {
      token(true);
      unsigned reference =
          static_cast<unsigned>((bestFrom % DictionarySize) << 4 | (bestLength - MinMatch));
      out.push_back(static_cast<char>(reference >> 8));
      out.push_back(static_cast<char>(reference & 0xFF));
    } else {
      bestLength = 1;
      token(false);
      out.push_back(all[at]);
    }
    for (size_t i = 0; i < bestLength; ++i)
      remember(at + i);
    at += bestLength;
  }
  // The end: a reference to the write position.
  token(true);
  unsigned end = static_cast<unsigned>((size % DictionarySize) << 4);
  out.push_back(static_cast<char>(end >> 8));
  out.push_back(static_cast<char>(end & 0xFF));
  return out;
}

}  // namespace

std::string CompressRtf(const std::string& rtf) {
  std::string out;
  if (rtf.size() > MaxRtfSize) {
    // The unpacking refuses a raw size this large; the uncompressed form keeps it readable.
    PutLe32(static_cast<uint32_t>(rtf.size() + HeaderSize - 4), &out);
    PutLe32(static_cast<uint32_t>(rtf.size()), &out);
    PutLe32(Uncompressed, &out);
    PutLe32(0, &out);
    return out + rtf;
  }
  std::string runs = PackRuns(rtf);
  out.reserve(HeaderSize + runs.size());
  PutLe32(static_cast<uint32_t>(runs.size() + HeaderSize - 4), &out);
  PutLe32(static_cast<uint32_t>(rtf.size()), &out);
  PutLe32(Compressed, &out);
  PutLe32(RtfCrc(runs.data(), runs.size()), &out);
  return out + runs;
}

uint32_t RtfCrc(const char* data, size_t size) {
  static const std::array<uint32_t, 256> table = CrcTable();
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
  return crc;
}

bool DecompressRtf(const std::string& compressed, std::string* rtf) {
  rtf->clear();
  if (compressed.size() < HeaderSize)
    return false;
  uint32_t compSize = Le32(compressed, 0), rawSize = Le32(compressed, 4);
  uint32_t type = Le32(compressed, 8), crc = Le32(compressed, 12);
  const char* data = compressed.data() + HeaderSize;
  size_t present = compressed.size() - HeaderSize;
  if (type == Uncompressed) {
    // Writers of the uncompressed form disagree on what its two sizes count (several count
    // the header in them), so neither can be held against the data: the RTF is what follows
    // the header, up to the raw size. Nothing is unpacked, so nothing rests on them.
    rtf->assign(data, std::min<size_t>(rawSize, present));
    return true;
  }
  // COMPSIZE counts the data and the 12 header bytes after itself.
  if (compSize < HeaderSize - 4 || compSize - (HeaderSize - 4) > present || rawSize > MaxRtfSize)
    return false;
  size_t dataSize = compSize - (HeaderSize - 4);
  if (type != Compressed || RtfCrc(data, dataSize) != crc)
    return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  if (!Unpack(in, in + dataSize, rawSize, rtf)) {
    rtf->clear();
    return false;
  }
  return true;
}

}  // namespace converter
