// Compressed RTF as Outlook stores a formatted body (PR_RTF_COMPRESSED): a 16-byte header
// and either the RTF as is ("MELA") or LZ77-style runs against a 4096-byte dictionary that
// starts filled with a fixed RTF prologue ("LZFu"). Message files often keep their only
// formatted body this way, so the MAPI -> MIME writer unpacks it and the MIME -> MAPI writer
// packs a text/rtf body into it.
#ifndef ZARVO_PLATFORM_CONVERTER_RTF_RTF_COMPRESSED_H_
#define ZARVO_PLATFORM_CONVERTER_RTF_RTF_COMPRESSED_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace converter {

// Larger claimed sizes are refused: no real body comes near it, and it bounds what a damaged
// header can make us allocate.
constexpr size_t MaxRtfSize = 64u << 20;

// Unpacks `compressed` into `rtf`. The uncompressed form gives the bytes after its header,
// up to its raw size: writers count different things in its sizes, so a raw size larger than
// the data is no damage. The compressed form gives false, with `rtf` left empty, for anything
// damaged: a header that does not fit, an unknown type, a CRC that does not match, data cut
// short, a reference to dictionary bytes never written, or output that disagrees with the raw
// size.
bool DecompressRtf(const std::string& compressed, std::string* rtf);

// `rtf` in the compressed form: runs against the dictionary, found greedily (the longest
// match of up to 17 bytes among the last 4095 written), the end marked by a reference to the
// write position, the CRC over the packed data. DecompressRtf gives `rtf` back unchanged. A
// body larger than MaxRtfSize, which the compressed form is refused for, is kept uncompressed.
std::string CompressRtf(const std::string& rtf);

// The CRC the compressed form carries over its data: CRC-32 (reflected, 0xEDB88320) started
// at 0 and without the final inversion.
uint32_t RtfCrc(const char* data, size_t size);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_RTF_RTF_COMPRESSED_H_
