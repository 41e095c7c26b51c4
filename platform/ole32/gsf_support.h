// libgsf as the compound-file code of ole32 uses it: the one-time set-up, the bounds of a file
// read, and class IDs in the byte order of a directory entry. libgsf's objects are held in
// glib::GPtr (platform/common/gobject_ptr.h).
#ifndef ZARVO_PLATFORM_OLE32_GSF_SUPPORT_H_
#define ZARVO_PLATFORM_OLE32_GSF_SUPPORT_H_

#include <cstddef>

#include "host/com_api.h"
#include "platform/common/gobject_ptr.h"

namespace ole32 {

// Storages within storages, at most; a message nests two levels per attached message.
constexpr int MaxStorageDepth = 128;
// The elements one storage of a file read may hold: far more than a message within the
// largest mail services' limits needs (1,000 recipients and 250 attachments, each a storage,
// beside a few hundred property streams), and few enough that libgsf, whose time grows with
// the square of the count, reads them in about a second.
constexpr size_t MaxStorageElements = 16384;

// Sets libgsf up, once; safe to call every time before using it.
void InitGsf();

// Sector chains that libgsf cut on this thread since the last reset: one that loops, or that
// leads out of the file, ends without its terminator.
int BrokenChainsOnThisThread();
void ResetBrokenChains();

void ClassIdToBytes(const CLSID& id, unsigned char bytes[16]);
CLSID ClassIdFromBytes(const unsigned char bytes[16]);

}  // namespace ole32

#endif  // ZARVO_PLATFORM_OLE32_GSF_SUPPORT_H_
