// The plain C++ model of a MAPI message: properties of every type, recipients, attachments,
// embedded messages and named properties. The .msg layout is read into it and written from it
// (msg_format.h); IMessage (imessage.h) is a COM face over it.
#ifndef ZARVO_PLATFORM_MAPI32_MESSAGE_MODEL_H_
#define ZARVO_PLATFORM_MAPI32_MESSAGE_MODEL_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/shared_bytes.h"

namespace ole32 {
struct StorageNode;
}  // namespace ole32

namespace mapi32 {

// One property. Its value is kept in the form the .msg layout stores it:
// - fixed-size types (PT_I2, PT_LONG, PT_R4, PT_DOUBLE, PT_CURRENCY, PT_APPTIME, PT_ERROR,
//   PT_BOOLEAN, PT_I8, PT_SYSTIME): `fixed`, the value's little-endian bytes in 64 bits;
// - PT_STRING8: `data`, the 8-bit bytes without a terminator;
// - PT_UNICODE: `data`, UTF-16LE bytes without a terminator;
// - PT_BINARY, PT_CLSID (16 bytes), PT_OBJECT (the attachment's data object, if any): `data`;
// - multi-valued types (type | MV_FLAG): `values`, one entry per value, each in the form
//   above (fixed-size entries as their natural size: 2, 4 or 8 bytes; GUIDs 16 bytes).
struct PropValue {
  ULONG tag = 0;
  uint64_t fixed = 0;
  buffer::SharedBytes data;  // shared with the stream it was read from or is written to
  std::vector<std::string> values;
};

// Properties by property ID (the tag's high 16 bits): one value per ID, as in MAPI.
typedef std::map<uint16_t, PropValue> PropBag;

struct Message;

struct Recipient {
  ULONG rowId = 0;  // PR_ROWID
  PropBag props;
};

struct Attachment {
  ULONG number = 0;  // PR_ATTACH_NUM
  PropBag props;
  // The attachment's data object (PR_ATTACH_DATA_OBJ) when it is not a stream: an attached
  // message (PR_ATTACH_METHOD 5), or the storage of an OLE object (PR_ATTACH_METHOD 6), or
  // null. While either is set, it stands for the property: `props` has no value of its ID.
  std::shared_ptr<Message> embedded;
  std::shared_ptr<ole32::StorageNode> storage;
};

// A named property: a GUID and a number or a name, mapped to ID 0x8000 + its index.
struct NamedProperty {
  GUID guid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  bool isString = false;
  ULONG id = 0;         // when !isString
  std::u16string name;  // when isString
};

// The item of `items` (recipients or attachments) whose number `numberOf` gives is `number`;
// null when there is none. Items are made and read in the order of their numbers, so they are
// searched by halves, which keeps a message of thousands of them linear to fill; should they be
// out of that order (a damaged file's next number), the search goes through them all.
template <typename Item, typename NumberOf>
Item* FindNumbered(std::vector<Item>& items, ULONG number, NumberOf numberOf) {
  auto found = std::lower_bound(items.begin(), items.end(), number,
                                [&](const Item& item, ULONG n) { return numberOf(item) < n; });
  if (found != items.end() && numberOf(*found) == number)
    return &*found;
  for (Item& item : items) {
    if (numberOf(item) == number)
      return &item;
  }
  return nullptr;
}

inline Attachment* FindAttachment(std::vector<Attachment>& attachments, ULONG number) {
  return FindNumbered(attachments, number, [](const Attachment& a) { return a.number; });
}

struct Message {
  PropBag props;
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
  ULONG nextRecipientId = 0;
  ULONG nextAttachmentNumber = 0;
  // Named properties: kept by the top-level message only, shared by its embedded messages.
  std::vector<NamedProperty> names;
};

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_MESSAGE_MODEL_H_
