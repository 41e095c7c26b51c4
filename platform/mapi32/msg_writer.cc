// WriteMessage: the model into the .msg layout, as Outlook writes it: string value streams
// without their terminator (the entry's size counts it), strings of multi-valued properties
// with it, the named property map with its hash buckets on the root only, attached messages
// in storages of the null class under their attachment.
#include <algorithm>
#include <set>
#include <utility>

#include "platform/mapi32/msg_format.h"
#include "platform/mapi32/msg_layout.h"
#include "platform/mapi32/named_props.h"
#include "platform/mapi32/tags.h"

namespace mapi32 {
namespace {

constexpr uint32_t NoProperty = 0x10000;  // past every property ID

// Collects one object's property entries (by property ID, so they come out in order) and adds
// the value streams to the object's storage as it goes.
class PropertyWriter {
 public:
  explicit PropertyWriter(ole32::StorageNode* storage) : storage_(storage) {}

  void Add(uint16_t id, const PropValue& value) {
    ULONG tag = PROP_TAG(PROP_TYPE(value.tag), id);
    TypeLayout layout = LayoutOf(PROP_TYPE(tag));
    switch (layout.placement) {
      case Placement::Inline:
        return AddEntry(tag, LowBytes(value.fixed, layout.size));
      case Placement::Stream:
        return AddSingle(tag, layout, value.data);
      case Placement::Packed:
        return AddPacked(tag, layout, value);
      case Placement::Indexed:
        return AddIndexed(tag, layout, value);
      case Placement::Unknown:
        return;  // nothing a reader could take back
    }
  }

  // An entry whose value is the storage of the same name, added by the caller.
  void AddObjectStorage(ULONG tag) { AddEntry(tag, ObjectInStorage); }

  // Adds the property stream: `header`, then the entries.
  void Finish(std::string header) {
    for (const auto& entry : entries_)
      header += entry.second;
    AddStream(PropertiesStreamName, std::move(header));
  }

 private:
  void AddEntry(ULONG tag, uint64_t field) {
    std::string entry;
    PutU32(tag, &entry);
    PutU32(PropFlagsReadWrite, &entry);
    PutU64(field, &entry);
    entries_[static_cast<uint16_t>(PROP_ID(tag))] = std::move(entry);
  }

  void AddStream(const std::u16string& name, buffer::SharedBytes data) {
    storage_->children.push_back(NewElement(name, true, std::move(data)));
  }

  // The value stream holds the model's own bytes, shared: a body or an attachment is not copied.
  void AddSingle(ULONG tag, const TypeLayout& layout, buffer::SharedBytes data) {
    if (PROP_TYPE(tag) == PT_CLSID && data.size() != 16)
      data.Mutable().resize(16, '\0');  // readers take exactly 16 bytes
    AddEntry(tag, data.size() + layout.terminator);
    AddStream(ValueStreamName(tag), std::move(data));
  }

  void AddPacked(ULONG tag, const TypeLayout& layout, const PropValue& value) {
    std::string packed;
    for (const std::string& one : value.values) {
      packed += one.substr(0, layout.size);
      packed.resize(packed.size() + layout.size - std::min(one.size(), layout.size), '\0');
    }
    AddEntry(tag, packed.size());
    AddStream(ValueStreamName(tag), std::move(packed));
  }

  void AddIndexed(ULONG tag, const TypeLayout& layout, const PropValue& value) {
    std::string lengths;
    for (size_t i = 0; i < value.values.size(); ++i) {
      std::string one = value.values[i] + std::string(layout.terminator, '\0');
      PutU32(static_cast<uint32_t>(one.size()), &lengths);
      if (layout.lengthEntrySize == 8)
        PutU32(0, &lengths);
      AddStream(ValueStreamName(tag, static_cast<ULONG>(i)), std::move(one));
    }
    AddEntry(tag, lengths.size());
    AddStream(ValueStreamName(tag), std::move(lengths));
  }

  ole32::StorageNode* storage_;
  std::map<uint16_t, std::string> entries_;
};

// The numbers the storages are named after: the model's, except that a number already taken
// gets the next free one, so that no storage replaces another.
std::vector<ULONG> StorageNumbers(std::vector<ULONG> wanted) {
  std::set<ULONG> used;
  ULONG next = wanted.empty() ? 0 : *std::max_element(wanted.begin(), wanted.end()) + 1;
  for (ULONG& number : wanted) {
    if (used.insert(number).second)
      continue;
    while (!used.insert(next).second)
      ++next;
    number = next++;
  }
  return wanted;
}

// The next ID to hand out: the model's, or past the highest one in use if that is higher.
ULONG NextNumber(ULONG fromModel, const std::vector<ULONG>& used) {
  ULONG next = fromModel;
  for (ULONG number : used)
    next = std::max(next, number + 1);
  return next;
}

// Writes `props`, with `replacement` in place of the value of its ID, and without the value of
// `skippedId` (NoProperty: none).
void WriteProperties(const PropBag& props, const PropValue* replacement, uint32_t skippedId,
                     PropertyWriter* writer) {
  for (const auto& [id, value] : props) {
    if (id == skippedId)
      continue;
    writer->Add(id,
                replacement != nullptr && PROP_ID(replacement->tag) == id ? *replacement : value);
  }
  if (replacement != nullptr && props.count(PROP_ID(replacement->tag)) == 0)
    writer->Add(PROP_ID(replacement->tag), *replacement);
}

void WriteSubObject(const PropBag& props, uint32_t skippedId, PropertyWriter* writer) {
  WriteProperties(props, nullptr, skippedId, writer);
  writer->Finish(std::string(SubObjectHeaderSize, '\0'));
}

void WriteMessageStorage(const Message& message, const PropValue* replacement, bool topLevel,
                         ole32::StorageNode* storage);

void WriteAttachment(const Attachment& attachment, ole32::StorageNode* storage) {
  PropertyWriter writer(storage);
  bool hasObject = attachment.embedded || attachment.storage;
  if (hasObject) {
    std::shared_ptr<ole32::StorageNode> object;
    if (attachment.embedded) {
      object = NewElement(u"", false);  // attached messages have the null class, as Outlook's
      WriteMessageStorage(*attachment.embedded, nullptr, false, object.get());
    } else {
      object = CopyTree(*attachment.storage);
    }
    object->name = ValueStreamName(PR_ATTACH_DATA_OBJ);
    object->isStream = false;
    storage->children.push_back(std::move(object));
    writer.AddObjectStorage(PR_ATTACH_DATA_OBJ);
  }
  WriteSubObject(attachment.props, hasObject ? PROP_ID(PR_ATTACH_DATA_OBJ) : NoProperty, &writer);
}

std::string MessageHeader(ULONG nextRecipientId, ULONG nextAttachmentNumber, size_t recipients,
                          size_t attachments, bool topLevel) {
  std::string header(8, '\0');
  PutU32(nextRecipientId, &header);
  PutU32(nextAttachmentNumber, &header);
  PutU32(static_cast<uint32_t>(recipients), &header);
  PutU32(static_cast<uint32_t>(attachments), &header);
  if (topLevel)
    header.append(8, '\0');
  return header;
}

void WriteMessageStorage(const Message& message, const PropValue* replacement, bool topLevel,
                         ole32::StorageNode* storage) {
  std::vector<ULONG> rowIds, numbers;
  for (const Recipient& recipient : message.recipients)
    rowIds.push_back(recipient.rowId);
  for (const Attachment& attachment : message.attachments)
    numbers.push_back(attachment.number);
  rowIds = StorageNumbers(std::move(rowIds));
  numbers = StorageNumbers(std::move(numbers));
  for (size_t i = 0; i < rowIds.size(); ++i) {
    auto child = NewElement(NumberedName(RecipientPrefix, rowIds[i]), false);
    PropertyWriter writer(child.get());
    WriteSubObject(message.recipients[i].props, NoProperty, &writer);
    storage->children.push_back(std::move(child));
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    auto child = NewElement(NumberedName(AttachmentPrefix, numbers[i]), false);
    WriteAttachment(message.attachments[i], child.get());
    storage->children.push_back(std::move(child));
  }
  PropertyWriter writer(storage);
  WriteProperties(message.props, replacement, NoProperty, &writer);
  writer.Finish(MessageHeader(NextNumber(message.nextRecipientId, rowIds),
                              NextNumber(message.nextAttachmentNumber, numbers), rowIds.size(),
                              numbers.size(), topLevel));
}

// The store support mask the file gets: the message's own, with STORE_UNICODE_OK as `unicode`
// says. False when there is nothing to say: no mask and no Unicode.
bool SupportMask(const PropBag& props, bool unicode, PropValue* mask) {
  auto it = props.find(PROP_ID(PR_STORE_SUPPORT_MASK));
  bool present = it != props.end() && it->second.tag == PR_STORE_SUPPORT_MASK;
  if (!present && !unicode)
    return false;
  uint64_t bits = present ? it->second.fixed : 0;
  mask->tag = PR_STORE_SUPPORT_MASK;
  mask->fixed = unicode ? bits | STORE_UNICODE_OK : bits & ~uint64_t{STORE_UNICODE_OK};
  return true;
}

}  // namespace

void WriteMessage(const Message& message, bool unicode, ole32::StorageNode* root) {
  root->isStream = false;
  root->data = buffer::SharedBytes();
  root->children.clear();
  root->clsid = MailMessageClass;
  root->children.push_back(NamedPropertyStorage(message.names));
  PropValue mask;
  bool hasMask = SupportMask(message.props, unicode, &mask);
  WriteMessageStorage(message, hasMask ? &mask : nullptr, true, root);
}

}  // namespace mapi32
