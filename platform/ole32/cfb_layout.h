// The numbers of the compound file format that its reader and writers here share: sizes, the
// special sector numbers, the fields of a directory entry, and little-endian access to them.
#ifndef ZARVO_PLATFORM_OLE32_CFB_LAYOUT_H_
#define ZARVO_PLATFORM_OLE32_CFB_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace ole32 {
namespace cfb {

constexpr size_t HeaderSize = 512;
constexpr size_t EntrySize = 128;
constexpr uint32_t HeaderFatSlots = 109;            // FAT sector numbers the header holds itself
constexpr uint32_t LastRegularSector = 0xFFFFFFF9;  // higher numbers mark chains' ends and kinds
constexpr uint32_t FreeSector = 0xFFFFFFFF;
constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t FatSector = 0xFFFFFFFD;
constexpr uint32_t NoEntry = 0xFFFFFFFF;

// Fields of a directory entry, and what they hold.
constexpr size_t NameLengthAt = 0x40, TypeAt = 0x42, ColourAt = 0x43;
constexpr size_t LeftAt = 0x44, RightAt = 0x48, ChildAt = 0x4C;
constexpr size_t ClassAt = 0x50, StartAt = 0x74, SizeAt = 0x78;
constexpr char Unused = 0, StorageType = 1, StreamType = 2, RootType = 5;
constexpr char Red = 0, Black = 1;

inline uint32_t Get32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

inline void Put16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = static_cast<char>(value);
  (*bytes)[at + 1] = static_cast<char>(value >> 8);
}

inline void Put32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace cfb
}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_CFB_LAYOUT_H_
