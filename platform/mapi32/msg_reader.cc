// ReadMessage: the .msg layout into the model.
//
// Real message files differ in what they leave out, so the reader takes what it can: a property
// stream header without its padding, value streams with or without their terminating NUL,
// streams and storages it does not know, entries of types it does not know, entries whose value
// stream is missing. What it never does is trust a size or a count: every length is checked
// against the stream it describes, the header's counts against the storages that are there, and
// the nesting of attached messages is capped, so a damaged file gives MAPI_E_CORRUPT_DATA and
// nothing is allocated for what the file does not hold: the model's memory is a fixed multiple
// of the file's size at most.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/msg_layout.h"
#include "platform/mapi32/named_props.h"
#include "platform/mapi32/tags.h"

namespace mapi32 {
namespace {

constexpr int MaxEmbeddingDepth = 32;

struct Numbered {
  ULONG number;
  const ole32::StorageNode* storage;
};

// The length of a value of `size` bytes as declared, read from `stream`. A string's size counts
// its terminator, which the stream may or may not hold; its terminating NULs (and the odd byte
// of a UTF-16 string) are no part of the value. False when the size claims more than the stream
// and a terminator.
bool ValueLength(const std::string& stream, uint32_t size, size_t terminator, size_t* length) {
  if (size > stream.size() + terminator)
    return false;
  *length = std::min<size_t>(size, stream.size());
  if (terminator == 0)
    return true;
  if (terminator == 2 && *length % 2 != 0)
    --*length;
  auto nul = [](char c) { return c == '\0'; };
  while (*length >= terminator &&
         std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(*length - terminator),
                     stream.begin() + static_cast<std::ptrdiff_t>(*length), nul)) {
    *length -= terminator;
  }
  return true;
}

HRESULT ReadStreamValue(const ElementIndex& elements, const TypeLayout& layout, uint32_t size,
                        PropValue* value) {
  const ole32::StorageNode* stream = elements.FindStream(ValueStreamName(value->tag));
  if (stream == nullptr)
    return S_FALSE;  // a data object in a storage is the attachment's
  ULONG type = PROP_TYPE(value->tag);
  if (type == PT_OBJECT) {
    value->data = stream->data;  // its size field may say "storage": the stream decides
    return S_OK;
  }
  if (type == PT_CLSID)
    size = 16;
  size_t length;
  if (!ValueLength(stream->data, size, layout.terminator, &length))
    return MAPI_E_CORRUPT_DATA;
  // The usual value is the whole stream (binary ones, attachments' data, strings written without
  // their terminator): the model then shares the stream's bytes rather than holding a copy.
  value->data = length == stream->data.size()
                    ? stream->data
                    : buffer::SharedBytes(stream->data.str().substr(0, length));
  return S_OK;
}

HRESULT ReadPackedValues(const ElementIndex& elements, const TypeLayout& layout, uint32_t size,
                         PropValue* value) {
  const ole32::StorageNode* stream = elements.FindStream(ValueStreamName(value->tag));
  if (stream == nullptr)
    return S_FALSE;
  if (size > stream->data.size())
    return MAPI_E_CORRUPT_DATA;
  for (size_t offset = 0; offset + layout.size <= size; offset += layout.size) {
    value->values.push_back(stream->data.str().substr(offset, layout.size));
  }
  return S_OK;
}

HRESULT ReadIndexedValues(const ElementIndex& elements, const TypeLayout& layout, uint32_t size,
                          PropValue* value) {
  const ole32::StorageNode* lengths = elements.FindStream(ValueStreamName(value->tag));
  if (lengths == nullptr)
    return S_FALSE;
  if (size > lengths->data.size())
    return MAPI_E_CORRUPT_DATA;
  size_t count = size / layout.lengthEntrySize;
  for (size_t i = 0; i < count; ++i) {
    uint32_t length = GetU32(lengths->data, i * layout.lengthEntrySize);
    const ole32::StorageNode* stream =
        elements.FindStream(ValueStreamName(value->tag, static_cast<ULONG>(i)));
    size_t taken;
    if (stream == nullptr || !ValueLength(stream->data, length, layout.terminator, &taken))
      return MAPI_E_CORRUPT_DATA;  // the length stream counts values that are not there
    value->values.push_back(stream->data.str().substr(0, taken));
  }
  return S_OK;
}

// The value of one property stream entry. S_FALSE when the model gets nothing from it: a type
// the layout does not hold, or a value stream that is not there.
HRESULT ReadValue(const ElementIndex& elements, ULONG tag, uint64_t field, PropValue* value) {
  TypeLayout layout = LayoutOf(PROP_TYPE(tag));
  value->tag = tag;
  auto size = static_cast<uint32_t>(field);
  switch (layout.placement) {
    case Placement::Inline:
      value->fixed = LowBytes(field, layout.size);  // the rest is reserved, often not zero
      return S_OK;
    case Placement::Stream:
      return ReadStreamValue(elements, layout, size, value);
    case Placement::Packed:
      return ReadPackedValues(elements, layout, size, value);
    case Placement::Indexed:
      return ReadIndexedValues(elements, layout, size, value);
    case Placement::Unknown:
      break;
  }
  return S_FALSE;
}

// The size of a property stream's header. Some writers leave out the top-level header's last
// 8 reserved bytes, or add them to an embedded message's: the stream's length tells.
size_t HeaderSize(size_t expected, size_t length) {
  if (expected == SubObjectHeaderSize)
    return expected;
  size_t other = expected == TopLevelHeaderSize ? EmbeddedHeaderSize : TopLevelHeaderSize;
  auto fits = [length](size_t header) {
    return length >= header && (length - header) % PropertyEntrySize == 0;
  };
  return !fits(expected) && fits(other) ? other : expected;
}

// The property stream of an object storage and where its entries start.
HRESULT FindPropertyStream(const ElementIndex& elements, size_t expectedHeader,
                           const std::string** stream, size_t* header) {
  const ole32::StorageNode* node = elements.Find(PropertiesStreamName);
  if (node == nullptr || !node->isStream)
    return MAPI_E_CORRUPT_DATA;
  *stream = &node->data.str();
  *header = HeaderSize(expectedHeader, node->data.size());
  return node->data.size() < *header ? MAPI_E_CORRUPT_DATA : S_OK;
}

// The entries of a property stream after its header; a partial last entry is ignored. Of two
// entries for one property ID the first is kept.
HRESULT ReadProperties(const ElementIndex& elements, const std::string& stream, size_t header,
                       PropBag* props) {
  for (size_t offset = header; stream.size() - offset >= PropertyEntrySize;
       offset += PropertyEntrySize) {
    ULONG tag = GetU32(stream, offset);
    PropValue value;
    HRESULT hr = ReadValue(elements, tag, GetU64(stream, offset + 8), &value);
    if (FAILED(hr))
      return hr;
    if (hr == S_OK)
      props->emplace(static_cast<uint16_t>(PROP_ID(tag)), std::move(value));
  }
  return S_OK;
}

// A recipient's or an attachment's properties. One without a property stream has none.
HRESULT ReadSubObjectProperties(const ElementIndex& elements, PropBag* props) {
  if (elements.Find(PropertiesStreamName) == nullptr)
    return S_OK;
  const std::string* stream;
  size_t header;
  HRESULT hr = FindPropertyStream(elements, SubObjectHeaderSize, &stream, &header);
  return FAILED(hr) ? hr : ReadProperties(elements, *stream, header, props);
}

// The storages named prefix + number, ordered by number.
std::vector<Numbered> NumberedStorages(const ole32::StorageNode& storage,
                                       const std::u16string& prefix) {
  std::vector<Numbered> found;
  for (const auto& child : storage.children) {
    ULONG number;
    if (child && !child->isStream && ParseNumberedName(child->name, prefix, &number))
      found.push_back({number, child.get()});
  }
  std::sort(found.begin(), found.end(),
            [](const Numbered& a, const Numbered& b) { return a.number < b.number; });
  return found;
}

HRESULT ReadMessageStorage(const ole32::StorageNode& storage, size_t expectedHeader, int depth,
                           Message* message);

// An attachment's data object when it is a storage: an attached message, or an OLE object's
// storage kept as it is.
HRESULT ReadDataObjectStorage(const ole32::StorageNode& object, int depth, Attachment* attachment) {
  ElementIndex elements(object);
  if (elements.Find(PropertiesStreamName) == nullptr) {
    attachment->storage = CopyTree(object);
    attachment->storage->name.clear();  // the name is the layout's, not the object's
  } else {
    if (depth + 1 > MaxEmbeddingDepth)
      return MAPI_E_CORRUPT_DATA;
    auto embedded = std::make_shared<Message>();
    HRESULT hr = ReadMessageStorage(object, EmbeddedHeaderSize, depth + 1, embedded.get());
    if (FAILED(hr))
      return hr;
    attachment->embedded = std::move(embedded);
  }
  attachment->props.erase(PROP_ID(PR_ATTACH_DATA_OBJ));  // the object stands for it
  return S_OK;
}

HRESULT ReadAttachment(const Numbered& found, int depth, Attachment* attachment) {
  attachment->number = found.number;
  ElementIndex elements(*found.storage);
  HRESULT hr = ReadSubObjectProperties(elements, &attachment->props);
  if (FAILED(hr))
    return hr;
  const ole32::StorageNode* object = elements.Find(ValueStreamName(PR_ATTACH_DATA_OBJ));
  return object != nullptr && !object->isStream ? ReadDataObjectStorage(*object, depth, attachment)
                                                : S_OK;
}

HRESULT ReadRecipientsAndAttachments(const ole32::StorageNode& storage, ULONG recipientCount,
                                     ULONG attachmentCount, int depth, Message* message) {
  std::vector<Numbered> recipients = NumberedStorages(storage, RecipientPrefix);
  std::vector<Numbered> attachments = NumberedStorages(storage, AttachmentPrefix);
  if (recipients.size() != recipientCount || attachments.size() != attachmentCount)
    return MAPI_E_CORRUPT_DATA;
  for (const Numbered& found : recipients) {
    Recipient recipient;
    recipient.rowId = found.number;
    HRESULT hr = ReadSubObjectProperties(ElementIndex(*found.storage), &recipient.props);
    if (FAILED(hr))
      return hr;
    message->recipients.push_back(std::move(recipient));
  }
  for (const Numbered& found : attachments) {
    Attachment attachment;
    HRESULT hr = ReadAttachment(found, depth, &attachment);
    if (FAILED(hr))
      return hr;
    message->attachments.push_back(std::move(attachment));
  }
  return S_OK;
}

HRESULT ReadMessageStorage(const ole32::StorageNode& storage, size_t expectedHeader, int depth,
                           Message* message) {
  ElementIndex elements(storage);
  const std::string* stream;
  size_t header;
  HRESULT hr = FindPropertyStream(elements, expectedHeader, &stream, &header);
  if (FAILED(hr))
    return hr;
  if (header < EmbeddedHeaderSize)
    return MAPI_E_CORRUPT_DATA;
  message->nextRecipientId = GetU32(*stream, 8);
  message->nextAttachmentNumber = GetU32(*stream, 12);
  hr = ReadProperties(elements, *stream, header, &message->props);
  if (FAILED(hr))
    return hr;
  return ReadRecipientsAndAttachments(storage, GetU32(*stream, 16), GetU32(*stream, 20), depth,
                                      message);
}

}  // namespace

HRESULT ReadMessage(const ole32::StorageNode& root, Message* message) {
  *message = Message();
  if (root.children.empty())
    return S_OK;
  ElementIndex elements(root);
  if (elements.Find(PropertiesStreamName) == nullptr)
    return MAPI_E_NOT_FOUND;
  Message read;
  HRESULT hr = ReadNamedProperties(elements, &read.names);
  if (SUCCEEDED(hr))
    hr = ReadMessageStorage(root, TopLevelHeaderSize, 0, &read);
  if (FAILED(hr))
    return hr;
  *message = std::move(read);
  return S_OK;
}

}  // namespace mapi32
