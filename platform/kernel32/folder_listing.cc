// A folder's listing: see folder_listing.h.
#include "platform/kernel32/folder_listing.h"

#include <cstring>
#include <new>

#include "platform/common/utf.h"
#include "platform/common/windows_case.h"

namespace kernel32 {

// Bytes below 0x80 are folded one at a time. Any other byte starts a UTF-8 sequence, which
// DecodeUtf8 reads while moving pos past it, and the upper-cased character is appended as UTF-8:
// "a.Txt" gives "A.TXT".
std::string FoldedKey(const std::string& name) {
  const auto* data = reinterpret_cast<const unsigned char*>(name.data());
  std::string key;
  key.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    if (data[pos] < 0x80)  // the common case, spelled out: one byte, folded to one byte
      key.push_back(static_cast<char>(utf::WindowsUpperCase(data[pos++])));
    else
      utf::AppendUtf8(utf::WindowsUpperCase(utf::DecodeUtf8(data, name.size(), &pos)), &key);
  }
  return key;
}

void FolderListing::Clear() {
  // Swapping with empty vectors gives their memory back, which clear() would keep. With tail_ at
  // BlockBytes, the next Store starts a new block.
  std::vector<Slot>().swap(slots_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  tail_ = BlockBytes;
  used_ = removed_ = 0;
  unused_ = live_ = 0;
}

ListedName* FolderListing::Find(const std::string& key) {
  size_t i = FindSlot(key, Hash(key));
  return i == NotFound ? nullptr : At(slots_[i].offset);
}

bool FolderListing::Add(const std::string& key, const std::string& name, Entry entry,
                        bool readable) {
  if (name.empty() || name.size() > 255)
    return false;
  uint32_t offset = Store(name, entry, readable);
  if (offset == 0)
    return false;
  // The table grows at three quarters full, counting removed slots, so a free slot always ends a
  // probe. With 16 slots and 12 taken, 13*4=52>48 rehashes to 32. A table of 0 slots always
  // rehashes here.
  if ((used_ + removed_ + 1) * 4 > slots_.size() * 3)
    Rehash();
  uint64_t hash = Hash(key);
  size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  // Live slots are skipped. The first free or removed slot takes the name, and a reused removed
  // slot stops counting as removed.
  while (slots_[i].offset > Removed)
    i = (i + 1) & mask;
  if (slots_[i].offset == Removed)
    --removed_;
  slots_[i] = {offset, static_cast<uint32_t>(hash >> 32)};
  ++used_;
  return true;
}

void FolderListing::Remove(const std::string& key) {
  size_t i = FindSlot(key, Hash(key));
  if (i == NotFound)
    return;
  size_t bytes = sizeof(ListedName) + At(slots_[i].offset)->length;
  unused_ += bytes;
  live_ -= bytes;
  // The slot is marked Removed rather than 0, so probes for names placed past this slot go on past
  // it.
  slots_[i].offset = Removed;
  --used_;
  ++removed_;
  // The text of names taken out is dropped once it is most of the text.
  if (unused_ > BlockBytes && unused_ > live_)
    Compact();
}

size_t FolderListing::FindSlot(const std::string& key, uint64_t hash) {
  if (slots_.empty())
    return NotFound;
  size_t mask = slots_.size() - 1;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  // The tag is compared first, so a name is folded only when the upper hash halves agree.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i].offset == 0)
      return NotFound;
    if (slots_[i].offset != Removed && slots_[i].tag == tag &&
        FoldedKey(Name(*At(slots_[i].offset))) == key) {
      return i;
    }
  }
}

uint32_t FolderListing::Store(const std::string& name, Entry entry, bool readable) {
  size_t bytes = sizeof(ListedName) + name.size();
  if (tail_ + bytes > BlockBytes) {
    // UINT32_MAX / BlockBytes allows 65535 blocks, so every offset fits in 32 bits.
    if (blocks_.size() >= UINT32_MAX / BlockBytes)
      return 0;
    blocks_.emplace_back(new char[BlockBytes]);
    tail_ = blocks_.size() == 1 ? 2 : 0;
  }
  // For example, tail_ 10 in the second block gives 1*65536+10 = 65546, and At splits it back with
  // / and %.
  uint32_t offset = static_cast<uint32_t>((blocks_.size() - 1) * BlockBytes + tail_);
  char* at = blocks_.back().get() + tail_;
  new (at) ListedName{static_cast<uint8_t>(name.size()), entry, false, readable};
  std::memcpy(at + sizeof(ListedName), name.data(), name.size());
  tail_ += bytes;
  live_ += bytes;
  return offset;
}

void FolderListing::Rehash() {
  // This is the smallest power of two, at least 16, holding twice the names plus one: 12 names
  // give 26, so 32 slots.
  size_t size = 16;
  while (size < (used_ + 1) * 2)
    size *= 2;
  std::vector<Slot> slots(size);
  for (const Slot& old : slots_) {
    if (old.offset <= Removed)
      continue;
    // The hash is made anew from the name's text, as a slot keeps only the upper half, and the
    // position comes from the lower bits.
    size_t i = (FoldedHash(old.offset)) & (size - 1);
    while (slots[i].offset != 0)
      i = (i + 1) & (size - 1);
    slots[i] = old;
  }
  slots_.swap(slots);
  removed_ = 0;
}

void FolderListing::Compact() {
  std::vector<std::unique_ptr<char[]>> blocks;
  // The old blocks stay alive in this local until the loop ends, as `listed` reads from them,
  // while Add fills fresh blocks and a table sized from scratch.
  blocks.swap(blocks_);
  std::vector<Slot> slots;
  slots.swap(slots_);
  tail_ = BlockBytes;
  used_ = removed_ = 0;
  unused_ = live_ = 0;
  for (const Slot& old : slots) {
    if (old.offset <= Removed)
      continue;
    const ListedName& listed = *reinterpret_cast<const ListedName*>(
        blocks[old.offset / BlockBytes].get() + old.offset % BlockBytes);
    std::string name = Name(listed);
    // Add writes ambiguous as false, so it is set again on the new copy.
    if (Add(FoldedKey(name), name, listed.entry, listed.readable) && listed.ambiguous)
      Find(FoldedKey(name))->ambiguous = true;
  }
}

}  // namespace kernel32
