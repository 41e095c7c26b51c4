// Reading the sectors of a compound file: the file as a source of bytes (a descriptor, or
// bytes in memory), where its allocation tables, directory and mini stream lie, and a
// stream's content by its chain of sectors. compound_file.cc reads the element tree from
// these.
//
// Every size the file states is checked against the file's own size before memory is taken
// for it, so a damaged or hostile file gives an error instead of a huge allocation. A file
// cut short (a copy that stopped, an export that was interrupted) is refused: its directory
// or allocation table would run past its end. Each stream's sectors are followed only as far
// as its size needs, so no sector is visited more often than the streams that own it; a
// sector chain that loops or leads out of the file, or that ends before its stream does,
// fails the read.
#ifndef ZARVO_PLATFORM_OLE32_COMPOUND_SECTORS_H_
#define ZARVO_PLATFORM_OLE32_COMPOUND_SECTORS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ole32/cfb_layout.h"

namespace ole32 {
namespace sectors {

// The file being read, read in pieces as they are needed: from a descriptor, or from bytes
// in memory when `memory` is set.
struct Source {
  int fd = -1;
  uint64_t size = 0;
  const char* memory = nullptr;
  mutable int error = 0;  // errno of a read that failed, not for lack of bytes

  // Reads `count` bytes at `offset` into `out`; false when they are not all in the file.
  // Reads from a descriptor pass the fault seam "pread".
  bool Read(uint64_t offset, size_t count, char* out) const;
};

// Where everything of a file lies, as far as reading its elements needs, and what of it has
// been read: the allocation tables, the directory and the mini stream.
struct Layout {
  Source source;
  uint64_t sectorSize = 512;
  uint64_t sectors = 0;           // whole sectors of the file, the header's included
  std::vector<uint32_t> fat;      // the allocation table
  std::string entries;            // the directory, entry after entry
  uint32_t miniCutoff = 4096;     // streams below this size lie in the mini stream
  bool miniReady = false;         // the two below are read when the first small stream is
  std::vector<uint32_t> miniFat;  // the mini stream's allocation table
  std::string miniStream;         // the content of the root entry
  // Marks of the chain being followed, so that a loop is found without clearing a table
  // per chain: a sector marked with the current chain's number was visited before.
  std::vector<uint32_t> marks;
  uint32_t chain = 0;

  bool Fits(uint32_t sector) const {
    return sector <= cfb::LastRegularSector && uint64_t{sector} + 2 <= sectors;
  }
  uint64_t OffsetOf(uint32_t sector) const { return (uint64_t{sector} + 1) * sectorSize; }
  size_t Entries() const { return entries.size() / cfb::EntrySize; }
  size_t EntryAt(uint32_t entry) const { return size_t{entry} * cfb::EntrySize; }
};

// Reads the header into `header`, the allocation table (and the sectors that list it) and
// the directory; false when they do not lie whole inside the file, or the directory's chain
// loops. A file cut short fails here.
bool ReadLayout(Layout* layout, std::string* headerBytes);

// Reads the content of the stream whose entry lies at `entry` into `content`; false when its
// sectors cannot be followed or are not in the file.
bool ReadStream(Layout* layout, const std::string& header, size_t entry, std::string* content);

}  // namespace sectors
}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_COMPOUND_SECTORS_H_
