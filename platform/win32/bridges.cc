// Binding imports to bridges: finds the bridge for an import by library and name or ordinal
// and makes its stub, once per import.
#include "platform/win32/bridges.h"

#include <map>
#include <utility>

#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// Lowercasing covers ASCII letters only. That is enough for import names: "OLE32.DLL" becomes
// "ole32.dll", which matches the tables.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The tables are searched in this order. A library name that appears in several tables has every
// one of them searched until a bridge matches.
const BridgeTable* const Tables[] = {&Kernel32Bridges, &MsvcrtBridges, &Ole32Bridges,
                                     &User32Bridges,   &Mapi32Bridges, &NotesBridges};

}  // namespace

// The cache key is the lowercased library plus either "#" and the ordinal or the name. For
// example, nnotes.dll ordinal 320 gives ("nnotes.dll", "#320"). The cache lives in the machine
// state, so a repeated import gets the same stub.
uint32_t ImportStub(Guest& guest, const std::string& dll, const std::string& name, int ordinal) {
  std::map<std::pair<std::string, std::string>, uint32_t>& made = Machine().importStubs;
  std::string library = Lower(dll);
  std::string key = ordinal != 0 ? "#" + std::to_string(ordinal) : name;
  auto found = made.find({library, key});
  if (found != made.end())
    return found->second;
  uint32_t stub = 0;
  for (const BridgeTable* table : Tables) {
    if (library != table->dll)
      continue;
    // The loop stops at the first matching entry because stub becomes nonzero.
    for (size_t i = 0; i < table->count && stub == 0; ++i) {
      const BridgeEntry& entry = table->entries[i];
      if (ordinal != 0 ? entry.ordinal != ordinal : name != entry.name)
        continue;
      // For a DataImport entry no stub is made: the entry function is called once with esp 0, and
      // the guest address it returns is bound instead.
      stub = entry.argBytes == DataImport
                 ? entry.fn(guest, 0)
                 : guest.AddStub(dll + "!" + entry.name, entry.fn, entry.argBytes);
    }
  }
  // Unmatched imports get a stub with no function, named after the library and the name or
  // ordinal, which stops the run when called. It is cached like any other stub.
  if (stub == 0)
    stub = guest.AddStub(dll + "!" + (ordinal != 0 ? "ordinal " + std::to_string(ordinal) : name),
                         nullptr, 0);
  made[{library, key}] = stub;
  return stub;
}

// The result is the text after the first '!'. For example, "nnotes.dll!NotesOpenNote" gives
// "NotesOpenNote", and a name with no '!' comes back whole.
std::string BridgeNameBehind(Guest& guest, uint32_t function) {
  uint32_t stub = guest.StubBehind(function);
  if (stub == 0)
    return "";
  const std::string& name = guest.StubName(stub);
  size_t bang = name.find('!');
  return bang == std::string::npos ? name : name.substr(bang + 1);
}

}  // namespace win32
