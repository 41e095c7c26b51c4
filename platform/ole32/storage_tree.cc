// The storage tree's elements and how their names compare: case-insensitively, by the simple
// upper-case mapping that Windows applies to element names.
#include <utility>

#include "platform/common/utf.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

// Upper-case form of the Latin, Greek and Cyrillic letters; every other character compares as
// it is. Windows upper-cases each character on its own (no ß to SS), and so does this.
char32_t UpperCase(char32_t c) {
  if (c < 0x80)
    return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
    return c - 0x20;
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17E) {
    // Latin Extended-A alternates capital and small letters; which comes first changes at
    // U+0139, U+014A and U+0179, and a few letters have no pair.
    bool oddIsSmall = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178)
      return c;
    return (c % 2 == 1) == oddIsSmall ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB)
    return c == 0x3C2 ? 0x3A3 : c - 0x20;  // final sigma is a sigma
  if (c == 0x3AC)
    return 0x386;
  if (c >= 0x3AD && c <= 0x3AF)
    return c - 0x25;
  if (c == 0x3CC)
    return 0x38C;
  if (c == 0x3CD || c == 0x3CE)
    return c - 0x3F;
  if (c >= 0x430 && c <= 0x44F)
    return c - 0x20;
  if (c >= 0x450 && c <= 0x45F)
    return c - 0x50;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return c % 2 == 1 ? c - 1 : c;
  if (c >= 0x4C1 && c <= 0x4CE)
    return c % 2 == 0 ? c - 1 : c;
  if (c == 0x4CF)
    return 0x4C0;
  return c;
}

// The element of `children` named `name`, or end.
std::vector<std::shared_ptr<StorageNode>>::iterator Find(
    std::vector<std::shared_ptr<StorageNode>>& children, const std::u16string& name) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (*it != nullptr && SameElementName((*it)->name, name))
      return it;
  }
  return children.end();
}

}  // namespace

bool SameElementName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size())
    return false;  // the mappings above keep a character's UTF-16 length
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (UpperCase(utf::DecodeUtf16(a.data(), a.size(), &i)) !=
        UpperCase(utf::DecodeUtf16(b.data(), b.size(), &j))) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

std::u16string FoldedElementName(const std::u16string& name) {
  std::u16string folded;
  folded.reserve(name.size());
  for (size_t i = 0; i < name.size();)
    utf::AppendUtf16(UpperCase(utf::DecodeUtf16(name.data(), name.size(), &i)), &folded);
  return folded;
}

bool ValidElementName(const std::u16string& name) {
  if (name.empty() || name.size() > MaxElementName)
    return false;
  for (size_t i = 0; i < name.size();) {
    char16_t unit = name[i];
    if (unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!')
      return false;
    if (utf::DecodeUtf16(name.data(), name.size(), &i) == utf::Replacement && unit != 0xFFFD)
      return false;  // an unpaired surrogate: it cannot be written as UTF-8
  }
  return true;
}

std::shared_ptr<StorageNode> StorageNode::Child(const std::u16string& childName) const {
  for (const std::shared_ptr<StorageNode>& child : children) {
    if (child != nullptr && SameElementName(child->name, childName))
      return child;
  }
  return nullptr;
}

std::shared_ptr<StorageNode> StorageNode::AddStream(const std::u16string& childName,
                                                    buffer::SharedBytes content) {
  auto node = std::make_shared<StorageNode>();
  node->name = childName;
  node->isStream = true;
  node->data = std::move(content);
  auto existing = Find(children, childName);
  if (existing != children.end())
    *existing = node;  // replaced where it stood, so the order of the others holds
  else
    children.push_back(node);
  return node;
}

std::shared_ptr<StorageNode> StorageNode::AddStorage(const std::u16string& childName) {
  auto node = std::make_shared<StorageNode>();
  node->name = childName;
  auto existing = Find(children, childName);
  if (existing != children.end())
    *existing = node;
  else
    children.push_back(node);
  return node;
}

}  // namespace ole32
