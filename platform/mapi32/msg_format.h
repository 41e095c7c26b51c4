// The Outlook message file layout (.msg) over a storage tree: property streams
// ("__properties_version1.0") with the header of a top-level message (32 bytes), an embedded
// message (24), a recipient or an attachment (8); "__substg1.0_TTTTPPPP" streams for
// variable-size and multi-valued values; "__recip_version1.0_#XXXXXXXX" and
// "__attach_version1.0_#XXXXXXXX" storages; embedded messages in "__substg1.0_3701000D" of
// their attachment; the "__nameid_version1.0" storage with its GUID, entry and string
// streams; the class ID of a mail message on the root.
#ifndef ZARVO_PLATFORM_MAPI32_MSG_FORMAT_H_
#define ZARVO_PLATFORM_MAPI32_MSG_FORMAT_H_

#include "platform/mapi32/message_model.h"
#include "platform/ole32/storage_tree.h"

namespace mapi32 {

// Reads the message that `root` holds. An empty storage gives an empty message. A storage
// that has entries but holds no message gives MAPI_E_NOT_FOUND; a damaged layout (streams
// shorter than their header, sizes past the end, counts that lie, attached messages nested
// more than 32 deep) gives MAPI_E_CORRUPT_DATA, and `message` is left empty on any failure.
// Memory stays within a small multiple of the storage's size. Recipient row IDs and attachment
// numbers are the numbers their storages are named after; an attachment's data object held in
// a storage becomes `embedded` (a message) or `storage` (anything else).
HRESULT ReadMessage(const ole32::StorageNode& root, Message* message);

// Replaces the content of `root` with the layout of `message`. With `unicode`, the store
// support mask (PR_STORE_SUPPORT_MASK) says that strings are Unicode; without, it does not.
// Storages are named after row IDs and attachment numbers (one already taken gets the next
// free number) and the next IDs written are past every number in use. What the layout cannot
// hold is left out (types it does not know, names past MaxNamedProperties), so that whatever
// `message` holds, ReadMessage reads the result back.
void WriteMessage(const Message& message, bool unicode, ole32::StorageNode* root);

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_MSG_FORMAT_H_
