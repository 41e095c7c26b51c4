// msvcrt.dll for the filter DLLs: the C library that the mingw runtime and libstdc++ call.
// Memory and string functions work on guest memory in place; the heap is the guest heap;
// file streams are host streams behind 32-byte guest FILE blocks (_iob holds stdin, stdout
// and stderr), opened through the stand-in's own ZarvoOpenFileW/A so Windows paths are
// mapped as in the native build. The locale is "C". abort and _amsg_exit stop the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "host/file_streams.h"
#include "platform/win32/bridges.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// ARG(i) reads the i-th 32-bit argument from the guest stack at esp; STR(i) reads that argument as
// a guest string pointer.
#define ARG(i) g.Arg(esp, i)
#define STR(i) g.Str(g.Arg(esp, i))

// Size of every guest FILE block; the block's address serves only as the key to its host stream.
constexpr uint32_t FileBlock = 32;

// Builds _iob lazily on first use: three zeroed blocks in a row, so with _iob at 0x1000, stdin is
// 0x1000, stdout 0x1020 and stderr 0x1040.
GuestStreams& TheStreams(Guest& g) {
  GuestStreams& streams = Machine().streams;
  if (streams.iob == 0) {
    streams.iob = g.Alloc(3 * FileBlock);
    std::memset(g.Ptr(streams.iob, 3 * FileBlock), 0, 3 * FileBlock);
    streams.files[streams.iob] = stdin;
    streams.files[streams.iob + FileBlock] = stdout;
    streams.files[streams.iob + 2 * FileBlock] = stderr;
  }
  return streams;
}

// An address that was never handed out fails the run and yields null; each caller then returns its
// own error value (EOF, 0 or 0xFFFFFFFF).
FILE* HostFile(Guest& g, uint32_t file) {
  GuestStreams& streams = TheStreams(g);
  auto found = streams.files.find(file);
  if (found == streams.files.end()) {
    g.Fail("a FILE that was never opened");
    return nullptr;
  }
  return found->second;
}

// A null host stream, as from a failed open, becomes guest address 0; any other stream gets a
// fresh zeroed block as its key.
uint32_t GuestFile(Guest& g, FILE* host) {
  if (host == nullptr)
    return 0;
  uint32_t block = g.Alloc(FileBlock);
  std::memset(g.Ptr(block, FileBlock), 0, FileBlock);
  TheStreams(g).files[block] = host;
  return block;
}

// Each distinct text is copied into the guest once and its address reused, so repeated strerror or
// setlocale calls return the same guest pointer.
uint32_t GuestString(Guest& g, const char* text) {
  std::map<std::string, uint32_t>& made = Machine().strings;
  auto found = made.find(text);
  return found != made.end() ? found->second : (made[text] = g.AllocString(text));
}

// printf formatting of a guest argument list: flags, width, precision, the h/l/ll/I64
// length modifiers and the conversions d i u x X o c s p f g e %.
std::string Format(Guest& g, const char* format, uint32_t args) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // The spec is rebuilt piece by piece for host snprintf: flags, width and precision are copied
    // as they are.
    std::string spec = "%";
    ++p;
    while (*p != '\0' && std::strchr("-+ #0123456789.", *p) != nullptr)
      spec += *p++;
    int longs = 0;
    while (*p == 'l' || *p == 'h' || *p == 'I' || *p == '6' || *p == '4')
      longs += *p++ == 'l' ? 1 : (p[-1] == '4' ? 2 : 0);
    char buffer[512];
    char conversion = *p;
    // A format ending in a bare "%" ends the output there.
    if (conversion == '\0')
      break;
    if (conversion == 's') {
      // %s takes a 4-byte guest pointer; a null one prints "(null)".
      uint32_t text = g.Read32(args);
      args += 4;
      std::snprintf(buffer, sizeof(buffer), (spec + "s").c_str(), text ? g.Str(text) : "(null)");
    } else if (std::strchr("fgeGE", conversion) != nullptr) {
      double value;
      // Floating conversions take 8 bytes, because varargs promote float to double.
      std::memcpy(&value, g.Ptr(args, 8), 8);
      args += 8;
      std::snprintf(buffer, sizeof(buffer), (spec + conversion).c_str(), value);
    } else if (std::strchr("diuxXocp", conversion) != nullptr) {
      // An integer is read as one 32-bit word; two-word values add the high word, and %d or %i of
      // one word is sign-extended, so 0xFFFFFFFF prints "-1" with %d but "4294967295" with %u.
      long long value = g.Read32(args);
      if (longs >= 2) {
        value |= static_cast<long long>(g.Read32(args + 4)) << 32;
        args += 4;
      } else if (conversion == 'd' || conversion == 'i') {
        value = static_cast<int32_t>(value);
      }
      args += 4;
      std::snprintf(buffer, sizeof(buffer),
                    (spec + (conversion == 'p' ? "llx" : "ll") + conversion).c_str(), value);
      // For %c the buffer is redone with a plain %c from the value taken as int.
      if (conversion == 'c')
        std::snprintf(buffer, sizeof(buffer), (spec + "c").c_str(), static_cast<int>(value));
    } else {
      // Any other conversion prints its own character, so "%%" gives "%".
      std::snprintf(buffer, sizeof(buffer), "%c", conversion);
    }
    // Each conversion is cut to 511 bytes by the buffer's size.
    out += buffer;
  }
  return out;
}

uint64_t InitTermBridge(Guest& g, uint32_t esp) {
  // Calls each non-null function pointer in [start, end), 4 bytes apart, and stops early once the
  // run has failed.
  for (uint32_t at = ARG(0); at < ARG(1) && !g.Failed(); at += 4) {
    if (uint32_t function = g.Read32(at))
      g.Call(function, {});
  }
  return 0;
}

uint64_t WideOpenBridge(Guest& g, uint32_t esp) {
  std::string mode;
  // The mode is narrowed one unit at a time; a null mode pointer gives an empty mode.
  for (const char16_t* w = static_cast<const char16_t*>(g.Ptr(ARG(1))); w && *w; ++w)
    mode += static_cast<char>(*w);
  return GuestFile(g, ZarvoOpenFileW(static_cast<const WCHAR*>(g.Ptr(ARG(0))), mode.c_str()));
}

uint64_t CloseBridge(Guest& g, uint32_t esp) {
  FILE* file = HostFile(g, ARG(0));
  if (file == nullptr)
    return static_cast<uint32_t>(EOF);
  // The mapping and the guest block go first; then fclose's own result is returned.
  TheStreams(g).files.erase(ARG(0));
  g.Free(ARG(0));
  return static_cast<uint32_t>(std::fclose(file));
}

uint64_t ReadBridge(Guest& g, uint32_t esp) {
  // size times count gives the guest range that is checked before fread fills it; the result is
  // the number of items read.
  uint32_t bytes = ARG(1) * ARG(2);
  FILE* file = HostFile(g, ARG(3));
  return file ? std::fread(g.Ptr(ARG(0), bytes), ARG(1), ARG(2), file) : 0;
}

uint64_t WriteBridge(Guest& g, uint32_t esp) {
  // The guest range is sized the same way as in ReadBridge; the result is the number of items
  // written.
  uint32_t bytes = ARG(1) * ARG(2);
  FILE* file = HostFile(g, ARG(3));
  return file ? std::fwrite(g.Ptr(ARG(0), bytes), ARG(1), ARG(2), file) : 0;
}

// Fails the whole run with the given reason; the 0 it returns goes back to the guest.
uint64_t Stop(Guest& g, const char* what) {
  g.Fail(what);
  return 0;
}

// Turns a host pointer into guest memory back into the guest address it came from.
uint64_t CharResult(Guest& g, const void* found) {
  return g.AddressOf(found);
}

const BridgeEntry Entries[] = {
    {"_iob", 0, DataImport, [](Guest& g, uint32_t) -> uint64_t { return TheStreams(g).iob; }},
    {"__mb_cur_max", 0, DataImport,
     [](Guest& g, uint32_t) -> uint64_t {
       // One 4-byte guest word holding 1: every character is a single byte.
       uint32_t value = g.Alloc(4);
       g.Write32(value, 1);
       return value;
     }},
    {"_errno", 0, Cdecl, [](Guest& g, uint32_t) -> uint64_t { return g.ErrnoAddress(); }},
    {"_initterm", 0, Cdecl, InitTermBridge},
    {"_lock", 0, Cdecl, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"_unlock", 0, Cdecl, [](Guest&, uint32_t) -> uint64_t { return 0; }},
    {"_amsg_exit", 0, Cdecl,
     [](Guest& g, uint32_t) -> uint64_t { return Stop(g, "the C runtime stopped (_amsg_exit)"); }},
    {"abort", 0, Cdecl,
     [](Guest& g, uint32_t) -> uint64_t { return Stop(g, "the filter called abort()"); }},
    {"malloc", 0, Cdecl, [](Guest& g, uint32_t esp) -> uint64_t { return g.Alloc(ARG(0)); }},
    {"calloc", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The product is taken in 64 bits so it cannot wrap; 2^27 bytes (128 MiB) or more is
       // refused with 0, e.g. calloc(0x10000, 0x10000).
       uint64_t size = uint64_t(ARG(0)) * ARG(1);
       uint32_t block = size < (1u << 27) ? g.Alloc(static_cast<uint32_t>(size)) : 0;
       // The guest heap does not clear blocks, so calloc zeroes them itself.
       if (block != 0)
         std::memset(g.Ptr(block, static_cast<uint32_t>(size)), 0, size);
       return block;
     }},
    {"realloc", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t { return g.Realloc(ARG(0), ARG(1)); }},
    {"free", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       g.Free(ARG(0));
       return 0;
     }},
    {"memcpy", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The guest pointers are translated only for a non-zero length, so a null pointer with
       // length 0 passes; the destination is returned, as in C.
       if (ARG(2) != 0)
         std::memcpy(g.Ptr(ARG(0), ARG(2)), g.Ptr(ARG(1), ARG(2)), ARG(2));
       return ARG(0);
     }},
    {"memmove", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(2) != 0)
         std::memmove(g.Ptr(ARG(0), ARG(2)), g.Ptr(ARG(1), ARG(2)), ARG(2));
       return ARG(0);
     }},
    {"memset", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (ARG(2) != 0)
         std::memset(g.Ptr(ARG(0), ARG(2)), static_cast<int>(ARG(1)), ARG(2));
       return ARG(0);
     }},
    {"memcmp", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The host's signed result is passed through as a 32-bit word, which the guest reads as an
       // int.
       return ARG(2) == 0 ? 0
                          : static_cast<uint32_t>(
                                std::memcmp(g.Ptr(ARG(0), ARG(2)), g.Ptr(ARG(1), ARG(2)), ARG(2)));
     }},
    {"memchr", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return ARG(2) == 0 ? 0
                          : CharResult(g, std::memchr(g.Ptr(ARG(0), ARG(2)),
                                                      static_cast<int>(ARG(1)), ARG(2)));
     }},
    {"strlen", 0, Cdecl, [](Guest& g, uint32_t esp) -> uint64_t { return std::strlen(STR(0)); }},
    {"strcmp", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return static_cast<uint32_t>(std::strcmp(STR(0), STR(1)));
     }},
    {"strncmp", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // Compares at most ARG(2) characters, as the C function does.
       return static_cast<uint32_t>(std::strncmp(STR(0), STR(1), ARG(2)));
     }},
    {"strchr", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return CharResult(g, std::strchr(STR(0), static_cast<int>(ARG(1))));
     }},
    {"wcslen", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       const char16_t* text = static_cast<const char16_t*>(g.Ptr(ARG(0)));
       uint32_t length = 0;
       // Counts 16-bit units up to the terminating zero.
       while (text[length] != 0)
         ++length;
       return length;
     }},
    {"atoi", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t { return static_cast<uint32_t>(std::atoi(STR(0))); }},
    {"strerror", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The host's message is copied into guest memory once per distinct text.
       return GuestString(g, std::strerror(static_cast<int>(ARG(0))));
     }},
    {"setlocale", 0, Cdecl, [](Guest& g, uint32_t) -> uint64_t { return GuestString(g, "C"); }},
    {"localeconv", 0, Cdecl,
     [](Guest& g, uint32_t) -> uint64_t {
       // Built once per machine: 64 zeroed bytes whose first ten pointer fields point at "", then
       // decimal_point is set to ".".
       uint32_t& conv = Machine().localeConv;
       if (conv == 0) {  // decimal_point, thousands_sep, grouping; the rest empty
         conv = g.Alloc(64);
         std::memset(g.Ptr(conv, 64), 0, 64);
         for (uint32_t i = 0; i < 10; ++i)
           g.Write32(conv + 4 * i, GuestString(g, ""));
         g.Write32(conv, GuestString(g, "."));
       }
       return conv;
     }},
    {"_wfopen", 0, Cdecl, WideOpenBridge},
    {"fopen", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // Opened through ZarvoOpenFileA, so Windows paths are mapped as in the native build.
       return GuestFile(g, ZarvoOpenFileA(STR(0), STR(1)));
     }},
    {"fclose", 0, Cdecl, CloseBridge},
    {"fread", 0, Cdecl, ReadBridge},
    {"fwrite", 0, Cdecl, WriteBridge},
    {"fseek", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       FILE* file = HostFile(g, ARG(0));
       // The offset is sign-extended from 32 bits; an unknown FILE gives -1.
       return file ? static_cast<uint32_t>(
                         std::fseek(file, static_cast<int32_t>(ARG(1)), static_cast<int>(ARG(2))))
                   : 0xFFFFFFFF;
     }},
    {"ftell", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       FILE* file = HostFile(g, ARG(0));
       // The position is cut to 32 bits for the guest; an unknown FILE gives -1.
       return file ? static_cast<uint32_t>(std::ftell(file)) : 0xFFFFFFFF;
     }},
    {"rewind", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       if (FILE* file = HostFile(g, ARG(0)))
         std::rewind(file);
       return 0;
     }},
    {"fputc", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // fputc takes the character first and the FILE second.
       FILE* file = HostFile(g, ARG(1));
       return file ? static_cast<uint32_t>(std::fputc(static_cast<int>(ARG(0)), file)) : 0xFFFFFFFF;
     }},
    {"fputs", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       FILE* file = HostFile(g, ARG(1));
       return file ? static_cast<uint32_t>(std::fputs(STR(0), file)) : 0xFFFFFFFF;
     }},
    {"vfprintf", 0, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       FILE* file = HostFile(g, ARG(0));
       // The text is formatted even when the FILE is unknown; the result is the number of bytes
       // written.
       std::string text = Format(g, STR(1), ARG(2));
       return file ? std::fwrite(text.data(), 1, text.size(), file) : 0;
     }},
    // Descriptor I/O is libstdc++'s file buffers, which the filters do not use: loud stubs.
    {"_read", 0, Cdecl, nullptr},
    {"_close", 0, Cdecl, nullptr},
};

}  // namespace

// The entry count comes from the array's size, so adding an entry needs no other change.
const BridgeTable MsvcrtBridges = {"msvcrt.dll", Entries, sizeof(Entries) / sizeof(Entries[0])};

}  // namespace win32
