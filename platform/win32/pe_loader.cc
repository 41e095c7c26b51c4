// PE32 loading: see pe_loader.h. Offsets are those of the published PE/COFF layout.
#include "platform/win32/pe_loader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win32/bridges.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// Reads past the end of the file give 0, so a truncated header fails the signature and size checks
// instead of reading out of bounds.
uint32_t Get32(const std::vector<uint8_t>& file, size_t offset) {
  uint32_t value = 0;
  if (offset + 4 <= file.size())
    std::memcpy(&value, file.data() + offset, 4);
  return value;
}

uint16_t Get16(const std::vector<uint8_t>& file, size_t offset) {
  uint16_t value = 0;
  if (offset + 2 <= file.size())
    std::memcpy(&value, file.data() + offset, 2);
  return value;
}

constexpr int DirExport = 0, DirImport = 1, DirReloc = 5, DirTls = 9;

// Applies the base relocations of the image at `base` for a move by `delta`.
bool Relocate(Guest& guest, uint32_t base, uint32_t rva, uint32_t size, uint32_t delta) {
  uint32_t at = base + rva, end = base + rva + size;
  // Each block holds an 8-byte header (page RVA and block size), then 16-bit entries: the high 4
  // bits are the type, the low 12 bits the offset in the page. For example, 0x3010 patches page +
  // 0x010. `delta` wraps modulo 2^32, so moving an image down works too.
  while (at + 8 <= end) {
    uint32_t page = guest.Read32(at), blockSize = guest.Read32(at + 4);
    if (blockSize < 8)
      return false;
    for (uint32_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      uint16_t word;
      std::memcpy(&word, guest.Ptr(entry, 2), 2);
      int type = word >> 12;
      if (type == 3)  // HIGHLOW
        guest.Write32(base + page + (word & 0xFFF),
                      guest.Read32(base + page + (word & 0xFFF)) + delta);
      else if (type != 0)  // ABSOLUTE is padding; nothing else occurs in PE32
        return false;
    }
    at += blockSize;
  }
  return true;
}

// Binds every import of the image to its bridge's stub in the import address table.
void BindImports(Guest& guest, uint32_t base, uint32_t rva) {
  // Descriptors are 20 bytes long, and the table ends at one whose name RVA (offset 12) is 0. When
  // there is no lookup table, the IAT itself is read for the thunks before it is overwritten.
  for (uint32_t desc = base + rva; guest.Read32(desc + 12) != 0; desc += 20) {
    std::string dll = guest.Str(base + guest.Read32(desc + 12));
    uint32_t lookup = guest.Read32(desc), iat = guest.Read32(desc + 16);
    if (lookup == 0)
      lookup = iat;
    for (uint32_t i = 0;; ++i) {
      uint32_t thunk = guest.Read32(base + lookup + 4 * i);
      if (thunk == 0)
        break;
      // A set high bit means import by ordinal, taken from the low 16 bits; otherwise the thunk is
      // the RVA of a 2-byte hint followed by the name.
      uint32_t stub = (thunk & 0x80000000u)
                          ? ImportStub(guest, dll, "", static_cast<int>(thunk & 0xFFFF))
                          : ImportStub(guest, dll, guest.Str(base + thunk + 2), 0);
      guest.Write32(base + iat + 4 * i, stub);
    }
  }
}

void ReadExports(Guest& guest, Image* image, uint32_t rva) {
  uint32_t dir = image->base + rva;
  uint32_t names = guest.Read32(dir + 24), functions = image->base + guest.Read32(dir + 28);
  uint32_t nameTable = image->base + guest.Read32(dir + 32);
  uint32_t ordinals = image->base + guest.Read32(dir + 36);
  // Only named exports are recorded. The ordinal table maps the i-th name to its index in the
  // function table.
  for (uint32_t i = 0; i < names; ++i) {
    uint16_t index;
    std::memcpy(&index, guest.Ptr(ordinals + 2 * i, 2), 2);
    image->exports[guest.Str(image->base + guest.Read32(nameTable + 4 * i))] =
        image->base + guest.Read32(functions + 4 * index);
  }
}

// Static TLS: a copy of the template as slot `index` of the thread block's TLS array.
void SetUpTls(Guest& guest, Image* image, uint32_t rva) {
  uint32_t dir = image->base + rva;
  uint32_t start = guest.Read32(dir), end = guest.Read32(dir + 4);
  uint32_t indexAddress = guest.Read32(dir + 8), callbacks = guest.Read32(dir + 12);
  // The 64-slot array is made by the first image that has TLS and is shared by later ones, each
  // taking the first empty slot.
  uint32_t array = guest.Read32(TebAddress + 0x2C);
  if (array == 0) {
    array = guest.Alloc(64 * 4);
    std::memset(guest.Ptr(array, 256), 0, 256);
    guest.Write32(TebAddress + 0x2C, array);
  }
  uint32_t index = 0;
  while (index < 63 && guest.Read32(array + 4 * index) != 0)
    ++index;
  uint32_t size = end > start ? end - start : 0;
  // Allocates 16 bytes more than the template and zeroes the rest of the block. The directory
  // holds absolute addresses, so relocation must already have run.
  uint32_t block = guest.Alloc(size + 16);
  std::memset(guest.Ptr(block, size + 16), 0, size + 16);
  if (size > 0)
    std::memcpy(guest.Ptr(block, size), guest.Ptr(start, size), size);
  guest.Write32(array + 4 * index, block);
  if (indexAddress != 0)
    guest.Write32(indexAddress, index);
  for (uint32_t at = callbacks; at != 0 && guest.Read32(at) != 0; at += 4)
    image->tlsCallbacks.push_back(guest.Read32(at));
}

}  // namespace

bool LoadImage(Guest& guest, const std::string& path, Image* image, std::string* error) {
  uint32_t& nextBase = Machine().nextImageBase;
  std::ifstream in(path, std::ios::binary);
  // The istreambuf iterators read up to end of file, so any stream state other than end of file
  // means the read itself failed.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    *error = path + ": cannot be read";
    return false;
  }
  uint32_t pe = Get32(file, 0x3C);
  // Checks the DOS and PE signatures, the i386 machine field and the PE32 optional-header magic.
  if (file.size() < 0x40 || Get16(file, 0) != 0x5A4D || Get32(file, pe) != 0x00004550 ||
      Get16(file, pe + 4) != 0x014C || Get16(file, pe + 24) != 0x010B) {
    *error = path + ": not a PE32 file for i386";
    return false;
  }
  uint32_t sections = Get16(file, pe + 6), optional = pe + 24;
  uint32_t sectionTable = optional + Get16(file, pe + 20);
  uint32_t preferred = Get32(file, optional + 28), sizeOfImage = Get32(file, optional + 56);
  uint32_t headers = Get32(file, optional + 60), directories = Get32(file, optional + 92);
  // Images must fit below HeapBase so they never overlap the guest heap.
  if (nextBase + sizeOfImage > HeapBase || headers > file.size()) {
    *error = path + ": does not fit the guest address space";
    return false;
  }
  image->name = path.substr(path.find_last_of('/') + 1);
  image->base = nextBase;
  image->size = sizeOfImage;
  // Images are placed at 64K-aligned bases one after another. For example, base 0x10000000 with
  // size 0x23400 puts the next image at 0x10030000.
  nextBase = (nextBase + sizeOfImage + 0xFFFF) & ~0xFFFFu;
  // Zeroing the whole image first leaves any part of a section beyond its raw data zero-filled.
  std::memset(guest.Ptr(image->base, sizeOfImage), 0, sizeOfImage);
  std::memcpy(guest.Ptr(image->base, headers), file.data(), headers);
  for (uint32_t i = 0; i < sections; ++i) {
    uint32_t header = sectionTable + 40 * i;
    uint32_t rva = Get32(file, header + 12), raw = Get32(file, header + 16);
    uint32_t offset = Get32(file, header + 20);
    if (raw > 0 && (uint64_t(offset) + raw > file.size() || uint64_t(rva) + raw > sizeOfImage)) {
      *error = path + ": a section lies outside the file";
      return false;
    }
    if (raw > 0)
      std::memcpy(guest.Ptr(image->base + rva, raw), file.data() + offset, raw);
  }
  // Directory entries are 8 bytes, RVA then size, from optional+96. Indexes beyond the declared
  // count read as absent.
  auto dir = [&](int index, uint32_t* size) {
    *size = index < static_cast<int>(directories) ? Get32(file, optional + 100 + 8 * index) : 0;
    return index < static_cast<int>(directories) ? Get32(file, optional + 96 + 8 * index) : 0;
  };
  uint32_t size = 0, rva = dir(DirReloc, &size);
  // An image placed away from its preferred base can only be loaded if it carries base
  // relocations.
  if (image->base != preferred &&
      (rva == 0 || !Relocate(guest, image->base, rva, size, image->base - preferred))) {
    *error = path + ": cannot be relocated";
    return false;
  }
  if ((rva = dir(DirImport, &size)) != 0)
    BindImports(guest, image->base, rva);
  if ((rva = dir(DirExport, &size)) != 0)
    ReadExports(guest, image, rva);
  if ((rva = dir(DirTls, &size)) != 0)
    SetUpTls(guest, image, rva);
  uint32_t entry = Get32(file, optional + 16);
  image->entry = entry != 0 ? image->base + entry : 0;
  // Bad guest accesses during loading only set the guest's failure state, so they are checked once
  // here.
  if (guest.Failed()) {
    *error = path + ": loading failed";
    return false;
  }
  return true;
}

// TLS callbacks run before DllMain, each with (base, reason, 0). On attach a zero DllMain result
// is failure; on detach the result is ignored.
bool NotifyImage(Guest& guest, const Image& image, uint32_t reason) {
  bool ok = true;
  for (uint32_t callback : image.tlsCallbacks) {
    guest.Call(callback, {image.base, reason, 0}, &ok);
    if (!ok)
      return false;
  }
  if (image.entry == 0)
    return true;
  uint32_t result = guest.Call(image.entry, {image.base, reason, 0}, &ok);
  return ok && (reason != 1 || result != 0);
}

}  // namespace win32
