// The named property map of a message file. Three streams hold it: GUIDs (16 bytes each, the
// first one numbered 3: 1 and 2 stand for PS_MAPI and PS_PUBLIC_STRINGS without being stored),
// entries (8 bytes each: the number or the string's offset, then property index << 16 |
// GUID index << 1 | kind) and strings (a 4-byte byte length, UTF-16LE, padded to 4 bytes).
// Outlook finds a name by its hash bucket stream, so the writer adds those too.
#include "platform/mapi32/named_props.h"

#include <array>

namespace mapi32 {
namespace {

constexpr char16_t GuidStreamName[] = u"__substg1.0_00020102";
constexpr char16_t EntryStreamName[] = u"__substg1.0_00030102";
constexpr char16_t StringStreamName[] = u"__substg1.0_00040102";
constexpr size_t EntrySize = 8;
constexpr size_t GuidSize = 16;
constexpr ULONG FirstStoredGuid = 3;
constexpr ULONG MaxGuidIndex = 0x7FFF;  // 15 bits
constexpr ULONG BucketCount = 0x1F;
constexpr ULONG FirstBucketStream = 0x1000;

constexpr GUID PsMapi = {
    0x00020328, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID PsPublicStrings = {
    0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();

const std::string& DataOf(const ole32::StorageNode* stream) {
  static const std::string empty;
  return stream != nullptr ? stream->data.str() : empty;
}

bool GuidOfIndex(ULONG index, const std::string& guids, GUID* guid) {
  if (index == 1) {
    *guid = PsMapi;
  } else if (index == 2) {
    *guid = PsPublicStrings;
  } else if (index >= FirstStoredGuid) {
    size_t offset = (index - FirstStoredGuid) * GuidSize;
    if (offset > guids.size() || guids.size() - offset < GuidSize)
      return false;
    *guid = GetGuid(guids, offset);
  } else {
    *guid = GUID{};  // index 0 names no set; kept as the null GUID
  }
  return true;
}

bool NameAtOffset(const std::string& strings, size_t offset, std::u16string* name) {
  if (offset > strings.size() || strings.size() - offset < 4)
    return false;
  size_t length = GetU32(strings, offset);
  if (length > strings.size() - offset - 4)
    return false;
  name->clear();
  for (size_t i = 0; i + 1 < length; i += 2)
    name->push_back(GetU16(strings, offset + 4 + i));
  return true;
}

std::string Utf16LeBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// The GUID index of `guid`, adding it to the GUID stream when it is new; 0 when the index
// would not fit in its 15 bits.
ULONG GuidIndexOf(const GUID& guid, std::vector<GUID>* stored, std::string* guidStream) {
  if (guid == PsMapi)
    return 1;
  if (guid == PsPublicStrings)
    return 2;
  for (size_t i = 0; i < stored->size(); ++i) {
    if ((*stored)[i] == guid)
      return static_cast<ULONG>(FirstStoredGuid + i);
  }
  if (FirstStoredGuid + stored->size() > MaxGuidIndex)
    return 0;
  stored->push_back(guid);
  PutGuid(guid, guidStream);
  return static_cast<ULONG>(FirstStoredGuid + stored->size() - 1);
}

}  // namespace

uint32_t NameChecksum(const std::string& utf16le) {
  uint32_t crc = 0;
  for (char c : utf16le)
    crc = CrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc;
}

HRESULT ReadNamedProperties(const ElementIndex& root, std::vector<NamedProperty>* names) {
  names->clear();
  const ole32::StorageNode* storage = root.Find(NameIdStorageName);
  if (storage == nullptr || storage->isStream)
    return S_OK;
  ElementIndex map(*storage);
  const std::string& guids = DataOf(map.FindStream(GuidStreamName));
  const std::string& entries = DataOf(map.FindStream(EntryStreamName));
  const std::string& strings = DataOf(map.FindStream(StringStreamName));
  size_t count = entries.size() / EntrySize;  // a partial last entry is ignored
  if (count > MaxNamedProperties)
    return MAPI_E_CORRUPT_DATA;
  std::vector<NamedProperty> read(count);
  std::vector<bool> seen(count, false);
  for (size_t i = 0; i < count; ++i) {
    uint32_t nameOrOffset = GetU32(entries, i * EntrySize);
    uint32_t indexAndKind = GetU32(entries, i * EntrySize + 4);
    size_t propertyIndex = indexAndKind >> 16;
    if (propertyIndex >= count || seen[propertyIndex])
      return MAPI_E_CORRUPT_DATA;
    seen[propertyIndex] = true;
    NamedProperty& name = read[propertyIndex];
    if (!GuidOfIndex((indexAndKind >> 1) & MaxGuidIndex, guids, &name.guid))
      return MAPI_E_CORRUPT_DATA;
    name.isString = (indexAndKind & 1) != 0;
    if (!name.isString) {
      name.id = nameOrOffset;
    } else if (!NameAtOffset(strings, nameOrOffset, &name.name)) {
      return MAPI_E_CORRUPT_DATA;
    }
  }
  *names = std::move(read);
  return S_OK;
}

std::shared_ptr<ole32::StorageNode> NamedPropertyStorage(const std::vector<NamedProperty>& names) {
  std::string guidStream, entryStream, stringStream;
  std::map<ULONG, std::string> buckets;  // by stream ID, so the streams come out in order
  std::vector<GUID> stored;
  for (size_t i = 0; i < names.size() && i < MaxNamedProperties; ++i) {
    const NamedProperty& name = names[i];
    ULONG guidIndex = GuidIndexOf(name.guid, &stored, &guidStream);
    if (guidIndex == 0)
      break;  // the rest cannot be numbered either
    uint32_t first = name.id;
    uint32_t hashKey = name.id;
    if (name.isString) {
      std::string bytes = Utf16LeBytes(name.name);
      first = static_cast<uint32_t>(stringStream.size());
      hashKey = NameChecksum(bytes);
      PutU32(static_cast<uint32_t>(bytes.size()), &stringStream);
      stringStream += bytes;
      stringStream.resize((stringStream.size() + 3) & ~static_cast<size_t>(3), '\0');
    }
    uint32_t kindAndGuid = guidIndex << 1 | (name.isString ? 1 : 0);
    uint32_t indexAndKind = static_cast<uint32_t>(i) << 16 | kindAndGuid;
    PutU32(first, &entryStream);
    PutU32(indexAndKind, &entryStream);
    std::string& bucket = buckets[FirstBucketStream + (hashKey ^ kindAndGuid) % BucketCount];
    PutU32(hashKey, &bucket);
    PutU32(indexAndKind, &bucket);
  }
  auto storage = NewElement(NameIdStorageName, false);
  storage->children.push_back(NewElement(GuidStreamName, true, std::move(guidStream)));
  storage->children.push_back(NewElement(EntryStreamName, true, std::move(entryStream)));
  storage->children.push_back(NewElement(StringStreamName, true, std::move(stringStream)));
  for (auto& bucket : buckets) {
    storage->children.push_back(NewElement(ValueStreamName(PROP_TAG(PT_BINARY, bucket.first)), true,
                                           std::move(bucket.second)));
  }
  return storage;
}

}  // namespace mapi32
