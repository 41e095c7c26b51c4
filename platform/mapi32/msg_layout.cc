// Element names, property type placement, little-endian access and the element index of the
// .msg layout.
#include "platform/mapi32/msg_layout.h"

#include <utility>
#include <vector>

namespace mapi32 {
namespace {

char16_t HexDigit(unsigned value) {
  return static_cast<char16_t>(value < 10 ? u'0' + value : u'A' + value - 10);
}

void AppendHex8(ULONG value, std::u16string* out) {
  for (int shift = 28; shift >= 0; shift -= 4)
    out->push_back(HexDigit((value >> shift) & 0xF));
}

char16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

std::u16string Folded(const std::u16string& name) {
  std::u16string folded = name;
  for (char16_t& c : folded)
    c = FoldAscii(c);
  return folded;
}

}  // namespace

TypeLayout LayoutOf(ULONG type) {
  TypeLayout layout;
  switch (type) {
    case PT_I2:
    case PT_BOOLEAN:
      return {Placement::Inline, 2, 0, 0};
    case PT_LONG:
    case PT_R4:
    case PT_ERROR:
      return {Placement::Inline, 4, 0, 0};
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_I8:
    case PT_SYSTIME:
      return {Placement::Inline, 8, 0, 0};
    case PT_STRING8:
      return {Placement::Stream, 0, 0, 1};
    case PT_UNICODE:
      return {Placement::Stream, 0, 0, 2};
    case PT_BINARY:
    case PT_CLSID:
    case PT_OBJECT:
    case PT_SVREID:
    case PT_SRESTRICT:
    case PT_ACTIONS:
      return {Placement::Stream, 0, 0, 0};
    case MV_FLAG | PT_I2:
      return {Placement::Packed, 2, 0, 0};
    case MV_FLAG | PT_LONG:
    case MV_FLAG | PT_R4:
      return {Placement::Packed, 4, 0, 0};
    case MV_FLAG | PT_DOUBLE:
    case MV_FLAG | PT_CURRENCY:
    case MV_FLAG | PT_APPTIME:
    case MV_FLAG | PT_I8:
    case MV_FLAG | PT_SYSTIME:
      return {Placement::Packed, 8, 0, 0};
    case MV_FLAG | PT_CLSID:
      return {Placement::Packed, 16, 0, 0};
    case MV_FLAG | PT_STRING8:
      return {Placement::Indexed, 0, 4, 1};
    case MV_FLAG | PT_UNICODE:
      return {Placement::Indexed, 0, 4, 2};
    case MV_FLAG | PT_BINARY:
      return {Placement::Indexed, 0, 8, 0};
    default:
      return layout;
  }
}

uint64_t LowBytes(uint64_t value, size_t size) {
  return size >= 8 ? value : value & ((uint64_t{1} << (8 * size)) - 1);
}

std::u16string ValueStreamName(ULONG tag) {
  std::u16string name = u"__substg1.0_";
  AppendHex8(tag, &name);
  return name;
}

std::u16string ValueStreamName(ULONG tag, ULONG index) {
  std::u16string name = ValueStreamName(tag);
  name.push_back(u'-');
  AppendHex8(index, &name);
  return name;
}

std::u16string NumberedName(const char16_t* prefix, ULONG number) {
  std::u16string name = prefix;
  AppendHex8(number, &name);
  return name;
}

bool ParseNumberedName(const std::u16string& name, const std::u16string& prefix, ULONG* number) {
  if (name.size() != prefix.size() + 8 || Folded(name.substr(0, prefix.size())) != Folded(prefix))
    return false;
  ULONG value = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    char16_t c = FoldAscii(name[i]);
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  *number = value;
  return true;
}

uint16_t GetU16(const std::string& data, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[offset]) |
                               static_cast<unsigned char>(data[offset + 1]) << 8);
}

uint32_t GetU32(const std::string& data, size_t offset) {
  return GetU16(data, offset) | static_cast<uint32_t>(GetU16(data, offset + 2)) << 16;
}

uint64_t GetU64(const std::string& data, size_t offset) {
  return GetU32(data, offset) | static_cast<uint64_t>(GetU32(data, offset + 4)) << 32;
}

void PutU32(uint32_t value, std::string* out) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutU64(uint64_t value, std::string* out) {
  PutU32(static_cast<uint32_t>(value), out);
  PutU32(static_cast<uint32_t>(value >> 32), out);
}

GUID GetGuid(const std::string& data, size_t offset) {
  GUID guid;
  guid.Data1 = GetU32(data, offset);
  guid.Data2 = GetU16(data, offset + 4);
  guid.Data3 = GetU16(data, offset + 6);
  for (int i = 0; i < 8; ++i)
    guid.Data4[i] = static_cast<BYTE>(data[offset + 8 + i]);
  return guid;
}

void PutGuid(const GUID& guid, std::string* out) {
  PutU32(guid.Data1, out);
  out->push_back(static_cast<char>(guid.Data2 & 0xFF));
  out->push_back(static_cast<char>(guid.Data2 >> 8));
  out->push_back(static_cast<char>(guid.Data3 & 0xFF));
  out->push_back(static_cast<char>(guid.Data3 >> 8));
  for (BYTE b : guid.Data4)
    out->push_back(static_cast<char>(b));
}

std::shared_ptr<ole32::StorageNode> NewElement(const std::u16string& name, bool isStream,
                                               buffer::SharedBytes data) {
  auto element = std::make_shared<ole32::StorageNode>();
  element->name = name;
  element->isStream = isStream;
  element->data = std::move(data);
  return element;
}

std::shared_ptr<ole32::StorageNode> CopyTree(const ole32::StorageNode& source) {
  auto top = std::make_shared<ole32::StorageNode>();
  std::vector<std::pair<const ole32::StorageNode*, ole32::StorageNode*>> pending = {
      {&source, top.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->name = from->name;
    to->isStream = from->isStream;
    to->data = from->data;
    to->clsid = from->clsid;
    for (const auto& child : from->children) {
      if (!child)
        continue;
      to->children.push_back(std::make_shared<ole32::StorageNode>());
      pending.emplace_back(child.get(), to->children.back().get());
    }
  }
  return top;
}

ElementIndex::ElementIndex(const ole32::StorageNode& storage) {
  for (const auto& child : storage.children) {
    if (child)
      byName_.emplace(Folded(child->name), child.get());  // the first of a name wins
  }
}

const ole32::StorageNode* ElementIndex::Find(const std::u16string& name) const {
  auto it = byName_.find(Folded(name));
  return it == byName_.end() ? nullptr : it->second;
}

const ole32::StorageNode* ElementIndex::FindStream(const std::u16string& name) const {
  const ole32::StorageNode* node = Find(name);
  return node != nullptr && node->isStream ? node : nullptr;
}

}  // namespace mapi32
