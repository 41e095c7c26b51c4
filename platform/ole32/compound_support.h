// What the compound-file reader and writer of ole32 share beyond the format's numbers
// (cfb_layout.h): how deep storages may nest, and class IDs in the byte order of a directory
// entry.
#ifndef ZARVO_PLATFORM_OLE32_COMPOUND_SUPPORT_H_
#define ZARVO_PLATFORM_OLE32_COMPOUND_SUPPORT_H_

#include "host/com_api.h"

namespace ole32 {

// Storages within storages, at most; a message nests two levels per attached message. A
// storage may hold any number of elements: reading and writing take time and memory in
// proportion to them.
constexpr int MaxStorageDepth = 128;

void ClassIdToBytes(const CLSID& id, unsigned char bytes[16]);
CLSID ClassIdFromBytes(const unsigned char bytes[16]);

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_COMPOUND_SUPPORT_H_
