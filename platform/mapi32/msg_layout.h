// What the reader and the writer of the .msg layout share: element names, how each property
// type is stored, little-endian access and a case-insensitive index of a storage's elements.
// Internal to msg_reader.cc, msg_writer.cc and named_props.cc.
#ifndef ZARVO_PLATFORM_MAPI32_MSG_LAYOUT_H_
#define ZARVO_PLATFORM_MAPI32_MSG_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/mapi32/message_model.h"
#include "platform/ole32/storage_tree.h"

namespace mapi32 {

constexpr char16_t PropertiesStreamName[] = u"__properties_version1.0";
constexpr char16_t NameIdStorageName[] = u"__nameid_version1.0";
constexpr char16_t RecipientPrefix[] = u"__recip_version1.0_#";
constexpr char16_t AttachmentPrefix[] = u"__attach_version1.0_#";

// Property stream headers: reserved bytes, then (for messages) the next recipient ID, the next
// attachment number and the two counts; a top-level message has 8 more reserved bytes.
constexpr size_t TopLevelHeaderSize = 32;
constexpr size_t EmbeddedHeaderSize = 24;
constexpr size_t SubObjectHeaderSize = 8;
constexpr size_t PropertyEntrySize = 16;

constexpr ULONG PropFlagsReadWrite = 0x00000006;  // PROPATTR_READABLE | PROPATTR_WRITABLE
constexpr uint32_t ObjectInStorage = 0xFFFFFFFF;  // the size of an entry whose value is a storage

// CLSID_MailMessage, the class of a message file's root storage.
constexpr CLSID MailMessageClass = {
    0x00020D0B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// How the layout stores a value of one property type.
enum class Placement {
  Unknown,  // a type this layout does not hold: skipped
  Inline,   // in the entry's 8 bytes
  Stream,   // in a stream of its own
  Packed,   // multi-valued fixed-size: all values in one stream
  Indexed,  // multi-valued variable-size: a length stream and one stream per value
};

struct TypeLayout {
  Placement placement = Placement::Unknown;
  size_t size = 0;             // Inline and Packed: the size of one value
  size_t lengthEntrySize = 0;  // Indexed: 4 (strings) or 8 (binary)
  size_t terminator = 0;       // strings: the size of the terminating NUL, 1 or 2
};

TypeLayout LayoutOf(ULONG type);

// The low `size` bytes of an inline value; the rest of the 8 bytes is reserved.
uint64_t LowBytes(uint64_t value, size_t size);

// "__substg1.0_TTTTPPPP", and with an index "__substg1.0_TTTTPPPP-XXXXXXXX".
std::u16string ValueStreamName(ULONG tag);
std::u16string ValueStreamName(ULONG tag, ULONG index);
// prefix + 8 upper-case hex digits.
std::u16string NumberedName(const char16_t* prefix, ULONG number);
// The number of a name made by NumberedName (hex digits of either case); false otherwise.
bool ParseNumberedName(const std::u16string& name, const std::u16string& prefix, ULONG* number);

uint16_t GetU16(const std::string& data, size_t offset);
uint32_t GetU32(const std::string& data, size_t offset);
uint64_t GetU64(const std::string& data, size_t offset);
void PutU32(uint32_t value, std::string* out);
void PutU64(uint64_t value, std::string* out);

// GUIDs as the layout stores them: 16 bytes, the first three fields little-endian.
GUID GetGuid(const std::string& data, size_t offset);
void PutGuid(const GUID& guid, std::string* out);

// A new element of a storage tree; a stream holds `data` (shared with its other holders).
std::shared_ptr<ole32::StorageNode> NewElement(const std::u16string& name, bool isStream,
                                               buffer::SharedBytes data = buffer::SharedBytes());

// A deep copy of a storage tree, made without recursion: a tree may be as deep as it is large.
// The streams' bytes are shared until either side changes them.
std::shared_ptr<ole32::StorageNode> CopyTree(const ole32::StorageNode& source);

// A storage's elements by name, compared case-insensitively as Windows compares them (element
// names of this layout are ASCII, so ASCII folding is enough).
class ElementIndex {
 public:
  explicit ElementIndex(const ole32::StorageNode& storage);
  const ole32::StorageNode* Find(const std::u16string& name) const;
  const ole32::StorageNode* FindStream(const std::u16string& name) const;

 private:
  std::map<std::u16string, const ole32::StorageNode*> byName_;
};

}  // namespace mapi32

#endif  // ZARVO_PLATFORM_MAPI32_MSG_LAYOUT_H_
