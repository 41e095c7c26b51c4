// The named property map of a message file: the "__nameid_version1.0" storage, read into the
// model's list of names and written from it. Internal to the .msg reader and writer.
#ifndef ZARVO_PLATFORM_MAPI32_NAMED_PROPS_H_
#define ZARVO_PLATFORM_MAPI32_NAMED_PROPS_H_

#include <memory>
#include <vector>

#include "platform/mapi32/message_model.h"
#include "platform/mapi32/msg_layout.h"

namespace mapi32 {

// Named properties take the IDs 0x8000 up to 0xFFFE.
constexpr size_t MaxNamedProperties = 0x7FFF;

// Reads the map held by the root storage whose elements are `root`; no map gives no names.
// MAPI_E_CORRUPT_DATA when an entry points past the end of the GUID or string stream, or
// when the entries' property indexes are not 0 up to their count.
HRESULT ReadNamedProperties(const ElementIndex& root, std::vector<NamedProperty>* names);

// The map's storage for `names`, including the hash bucket streams that Outlook looks names
// up in. Names past what the layout can number (MaxNamedProperties) are left out.
std::shared_ptr<ole32::StorageNode> NamedPropertyStorage(const std::vector<NamedProperty>& names);

// The checksum that places a string name in its bucket: CRC-32 (reflected, polynomial
// 0xEDB88320) started from 0 and not inverted at the end, over the name's UTF-16LE bytes.
uint32_t NameChecksum(const std::string& utf16le);

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_NAMED_PROPS_H_
