// The storage tree's elements and how their names compare: case-insensitively, by the simple
// upper-case mapping that Windows applies to element names (the one of file names too); and
// a whole tree's fingerprint.
#include <functional>
#include <string_view>
#include <utility>

#include "platform/common/utf.h"
#include "platform/common/windows_case.h"
#include "platform/ole32/storage_internal.h"

namespace ole32 {
namespace {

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
    if (utf::WindowsUpperCase(utf::DecodeUtf16(a.data(), a.size(), &i)) !=
        utf::WindowsUpperCase(utf::DecodeUtf16(b.data(), b.size(), &j))) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

std::u16string FoldedElementName(const std::u16string& name) {
  std::u16string folded;
  folded.reserve(name.size());
  for (size_t i = 0; i < name.size();)
    utf::AppendUtf16(utf::WindowsUpperCase(utf::DecodeUtf16(name.data(), name.size(), &i)),
                     &folded);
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

size_t TreeFingerprint(const StorageNode& root) {
  std::vector<const StorageNode*> pending = {&root};
  size_t hash = 0;
  auto mix = [&hash](size_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
  };
  while (!pending.empty()) {
    const StorageNode* node = pending.back();
    pending.pop_back();
    mix(std::hash<std::u16string>()(node->name));
    mix(node->isStream ? 1 : 2);
    mix(std::hash<std::string>()(node->data));
    mix(std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(&node->clsid), sizeof(CLSID))));
    mix(node->children.size());
    for (const auto& child : node->children)
      pending.push_back(child.get());
  }
  return hash;
}

}  // namespace ole32
