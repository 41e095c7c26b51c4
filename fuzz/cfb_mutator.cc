// The structure-aware mutator of the msg_struct target. Raw byte mutation of a compound file
// rarely gets past its header and FAT, so most mutations here parse the input as a compound
// file (with libgsf, independent of the reader under test), change the message model inside
// it, and write a valid compound file again: one stream's bytes, one fixed-size entry of a
// property stream (its tag type or its size), a stream cut short or grown, an element
// dropped or renamed. A quarter of the results then get one field of one raw directory entry
// changed (type, siblings, child, start sector, size), which only a valid file can reach.
// Inputs that are no compound file get libFuzzer's own mutations.
#include <gsf/gsf.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t MaxStreamGrowth = 4096;
constexpr int MaxDepth = 40;

struct Element {
  std::string name;
  bool storage = false;
  std::string data;  // a stream's bytes
  std::vector<Element> children;
};

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GsfHeld = std::unique_ptr<T, Unref>;

uint32_t Get32(const char* at);

bool ReadTree(GsfInfile* folder, Element* into, int depth) {
  int count = gsf_infile_num_children(folder);
  for (int i = 0; i < count; ++i) {
    GsfHeld<GsfInput> child(gsf_infile_child_by_index(folder, i));
    const char* name = gsf_infile_name_by_index(folder, i);
    if (child == nullptr || name == nullptr)
      return false;
    Element element;
    element.name = name;
    if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
      element.storage = true;
      if (depth >= MaxDepth || !ReadTree(GSF_INFILE(child.get()), &element, depth + 1))
        return false;
    } else {
      gsf_off_t size = gsf_input_size(child.get());
      element.data.resize(static_cast<size_t>(size));
      if (size > 0 && gsf_input_read(child.get(), static_cast<size_t>(size),
                                     reinterpret_cast<guint8*>(&element.data[0])) == nullptr) {
        return false;
      }
    }
    into->children.push_back(std::move(element));
  }
  return true;
}

bool WriteTree(GsfOutfile* folder, const Element& element) {
  for (const Element& child : element.children) {
    GsfHeld<GsfOutput> out(gsf_outfile_new_child(folder, child.name.c_str(), child.storage));
    if (out == nullptr)
      return false;
    bool ok = child.storage ? WriteTree(GSF_OUTFILE(out.get()), child)
                            : gsf_output_write(out.get(), child.data.size(),
                                               reinterpret_cast<const guint8*>(child.data.data()));
    if (!gsf_output_close(out.get()) || !ok)
      return false;
  }
  return true;
}

// libgsf reads siblings of the root entry as extra roots that it never frees (the reader cuts
// them for the same reason, see compound_file.cc); a leak in the mutator would be reported
// against whichever input runs next.
bool Parse(const uint8_t* data, size_t size, Element* root) {
  std::string file(reinterpret_cast<const char*>(data), size);
  if (file.size() >= 512) {
    unsigned shift = static_cast<uint8_t>(file[0x1E]);
    uint64_t entry = (uint64_t{Get32(&file[0x30])} + 1) << (shift <= 20 ? shift : 20);
    if (entry + 128 <= file.size())
      std::memset(&file[static_cast<size_t>(entry) + 0x44], 0xFF, 8);
  }
  GsfHeld<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(file.data()),
                                               static_cast<gsf_off_t>(file.size()), FALSE));
  GsfHeld<GsfInfile> ole(gsf_infile_msole_new(input.get(), nullptr));
  return ole != nullptr && ReadTree(ole.get(), root, 0);
}

bool Serialise(const Element& root, std::string* bytes) {
  GsfHeld<GsfOutput> sink(gsf_output_memory_new());
  bool ok;
  {
    GsfHeld<GsfOutfile> file(gsf_outfile_msole_new(sink.get()));
    ok = file != nullptr && WriteTree(file.get(), root) && gsf_output_close(GSF_OUTPUT(file.get()));
  }
  if (!ok)
    return false;
  const guint8* out = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  bytes->assign(reinterpret_cast<const char*>(out),
                static_cast<size_t>(gsf_output_size(sink.get())));
  return true;
}

void Collect(Element* element, std::vector<Element*>* all, Element* parent,
             std::vector<Element*>* parents) {
  for (Element& child : element->children) {
    all->push_back(&child);
    parents->push_back(element);
    if (child.storage)
      Collect(&child, all, element, parents);
  }
  (void)parent;
}

uint32_t Interesting(std::mt19937* rng, uint32_t old) {
  static const uint32_t values[] = {0,          1,          0x7F,      0x80,       0xFF,
                                    0x1000,     0xFFFF,     0x10000,   0x7FFFFFFF, 0x80000000,
                                    0xFFFFFFFA, 0xFFFFFFFE, 0xFFFFFFFF};
  switch ((*rng)() % 3) {
    case 0:
      return values[(*rng)() % (sizeof(values) / sizeof(values[0]))];
    case 1:
      return old + static_cast<uint32_t>(static_cast<int>((*rng)() % 33) - 16);
    default:
      return (*rng)();
  }
}

void Put32(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>(value >> (8 * i));
}
uint32_t Get32(const char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(at[i])) << (8 * i);
  return value;
}

// One fixed-size entry of a property stream: its type, flags or size (or inline value).
void MutatePropertyEntry(std::string* data, std::mt19937* rng) {
  size_t start = data->size() % 16;  // headers are 8, 16, 24 or 32 bytes
  if (data->size() < start + 16)
    return;
  size_t entry = start + 16 * ((*rng)() % ((data->size() - start) / 16));
  char* at = &(*data)[entry];
  static const uint16_t types[] = {0x0002, 0x0003, 0x0005, 0x000B, 0x000D, 0x0014,
                                   0x001E, 0x001F, 0x0040, 0x0048, 0x0102, 0x1003,
                                   0x101E, 0x101F, 0x1102, 0x1048, 0x0000, 0xFFFF};
  switch ((*rng)() % 3) {
    case 0: {
      uint16_t type = types[(*rng)() % (sizeof(types) / sizeof(types[0]))];
      at[0] = static_cast<char>(type);
      at[1] = static_cast<char>(type >> 8);
      break;
    }
    case 1:
      Put32(at + 4, Interesting(rng, Get32(at + 4)));
      break;
    default:
      Put32(at + 8, Interesting(rng, Get32(at + 8)));
  }
}

void MutateName(std::string* name, std::mt19937* rng) {
  static const char* suffixes[] = {"001F", "001E", "0102", "0003", "000D", "101F",
                                   "1102", "0040", "0048", "1003", "0000"};
  if (name->rfind("__substg1.0_", 0) == 0 && name->size() >= 20) {
    if ((*rng)() % 2 == 0)
      name->replace(16, 4, suffixes[(*rng)() % (sizeof(suffixes) / sizeof(suffixes[0]))]);
    else
      (*name)[12 + (*rng)() % 8] = "0123456789ABCDEF"[(*rng)() % 16];
  } else if (name->rfind("__attach_version1.0_#", 0) == 0 ||
             name->rfind("__recip_version1.0_#", 0) == 0) {
    name->back() = "0123456789ABCDEF"[(*rng)() % 16];
  } else if (!name->empty()) {
    (*name)[(*rng)() % name->size()] ^= static_cast<char>(1 << ((*rng)() % 7));
  }
}

bool MutateTree(Element* root, std::mt19937* rng) {
  std::vector<Element*> all, parents;
  Collect(root, &all, nullptr, &parents);
  if (all.empty())
    return false;
  std::vector<size_t> streams, propertyStreams;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]->storage)
      continue;
    streams.push_back(i);
    if (all[i]->name == "__properties_version1.0")
      propertyStreams.push_back(i);
  }
  unsigned choice = (*rng)() % 10;
  if (choice < 4 && !streams.empty()) {
    std::string& data = all[streams[(*rng)() % streams.size()]]->data;
    size_t size = data.size();
    data.resize(size + MaxStreamGrowth);
    size_t n = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(&data[0]), size, data.size());
    data.resize(n);
  } else if (choice < 7 && !propertyStreams.empty()) {
    MutatePropertyEntry(&all[propertyStreams[(*rng)() % propertyStreams.size()]]->data, rng);
  } else if (choice < 8 && !streams.empty()) {
    std::string& data = all[streams[(*rng)() % streams.size()]]->data;
    data.resize((*rng)() % 2 == 0 ? data.size() / 2 : data.size() + (*rng)() % MaxStreamGrowth);
  } else if (choice < 9) {
    size_t i = (*rng)() % all.size();
    std::vector<Element>& siblings = parents[i]->children;
    siblings.erase(siblings.begin() + (all[i] - siblings.data()));
  } else {
    MutateName(&all[(*rng)() % all.size()]->name, rng);
  }
  return true;
}

// One field of one directory entry of a written compound file, found through the header's
// FAT sectors and the directory's sector chain.
void MutateDirectoryEntry(std::string* file, std::mt19937* rng) {
  if (file->size() < 512)
    return;
  const char* bytes = file->data();
  unsigned shift = static_cast<uint8_t>(bytes[0x1E]);
  if (shift != 9 && shift != 12)
    return;
  size_t sectorSize = size_t{1} << shift;
  std::vector<uint32_t> fat;
  for (size_t d = 0; d < 109; ++d) {
    uint32_t sector = Get32(bytes + 0x4C + 4 * d);
    size_t at = (static_cast<size_t>(sector) + 1) << shift;
    if (sector >= 0xFFFFFFFA || at + sectorSize > file->size())
      break;
    for (size_t i = 0; i < sectorSize; i += 4)
      fat.push_back(Get32(bytes + at + i));
  }
  std::vector<size_t> entries;
  uint32_t sector = Get32(bytes + 0x30);
  for (int hops = 0; hops < 1024 && sector < fat.size(); ++hops) {
    size_t at = (static_cast<size_t>(sector) + 1) << shift;
    if (at + sectorSize > file->size())
      break;
    for (size_t e = 0; e < sectorSize; e += 128) {
      if (bytes[at + e + 0x42] != 0)
        entries.push_back(at + e);
    }
    sector = fat[sector];
  }
  if (entries.empty())
    return;
  char* entry = &(*file)[entries[(*rng)() % entries.size()]];
  static const size_t fields[] = {0x44, 0x48, 0x4C, 0x74, 0x78};
  switch ((*rng)() % 7) {
    case 0:
      entry[0x42] = static_cast<char>((*rng)() % 6);
      break;
    case 1:
      entry[0x40] = static_cast<char>((*rng)() % 70);
      break;
    default: {
      size_t field = fields[(*rng)() % 5];
      Put32(entry + field, Interesting(rng, Get32(entry + field)));
    }
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  std::mt19937 rng(seed);
  Element root;
  root.storage = true;
  std::string out;
  if (rng() % 16 == 0 || !Parse(data, size, &root) || !MutateTree(&root, &rng) ||
      !Serialise(root, &out)) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  if (rng() % 4 == 0)
    MutateDirectoryEntry(&out, &rng);
  if (out.size() > maxSize)
    return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}
