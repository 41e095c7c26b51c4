// nnotes.dll for the filter DLLs, by ordinal (MIMEConvertCDParts by name, as GetProcAddress
// finds it). Notes handles are 32-bit values on both sides and pass as they are; guest
// pointers are translated. NotesLogText is cdecl and variadic: its text is taken literally,
// as the stand-in does, so the extra arguments are not read. The host's message routine
// reaches the guest as a stub that calls it.
#include "host/notes_api.h"
#include "platform/win32/bridges.h"
#include "platform/win32/win32_state.h"

namespace win32 {
namespace {

// Each macro reads argument i of the current guest call from the stack at esp. W keeps only the
// low 16 bits. STR and PTR treat the argument as a guest address and turn it into a host view of
// guest memory.
#define ARG(i) g.Arg(esp, i)
#define STR(i) g.Str(g.Arg(esp, i))
#define W(i) static_cast<WORD>(g.Arg(esp, i))
#define PTR(i, T) static_cast<T*>(g.Ptr(g.Arg(esp, i)))

// This reaches the guest only through the stub made by HostMessageStub. It passes the guest's text
// and second argument to the host routine stored in the machine state, and returns 0 whatever that
// routine does.
uint64_t HostMessageBridge(Guest& g, uint32_t esp) {
  Machine().hostMessage(STR(0), ARG(1));
  return 0;
}

// A null from the host becomes 0 for the guest. Only the message routine gets a working bridge.
// Any other function number gets a named stub with no function, so a guest call through it stops
// the run.
uint64_t GetHostFunctionBridge(Guest& g, uint32_t esp) {
  void* native = NotesGetHostFunction(W(0));
  if (native == nullptr)
    return 0;
  if (W(0) != HOST_FUNCTION_MESSAGE)
    return g.AddStub("nnotes.dll!host function " + std::to_string(W(0)), nullptr, 0);
  return HostMessageStub(g, native);
}

// The guest buffer is translated with the requested count ARG(2) as its size, so the host writes
// straight into guest memory. The count actually read goes back through the length pointer ARG(1),
// which may be 0.
uint64_t ReadMimeStreamBridge(Guest& g, uint32_t esp) {
  DWORD length = 0;
  STATUS status =
      NotesReadMimeStream(static_cast<char*>(g.Ptr(ARG(0), ARG(2))), &length, ARG(2), ARG(3));
  if (ARG(1) != 0)
    g.Write32(ARG(1), length);
  return status;
}

// The item and value block pointers at 3 and 5 are passed as null. The bridge refuses any call
// that sets them and returns status 1 after failing the run. The outputs at 4 and 6 are
// translated.
uint64_t ItemPresentBridge(Guest& g, uint32_t esp) {
  if (ARG(3) != 0 || ARG(5) != 0) {
    g.Fail("NotesItemPresent with item or value blocks, which are not modelled");
    return 1;
  }
  return NotesItemPresent(ARG(0), STR(1), W(2), nullptr, PTR(4, WORD), nullptr, PTR(6, DWORD));
}

// Each entry holds the name, the ordinal and the bytes the callee pops. For example, NotesInsertId
// takes three 4-byte arguments, so its entry pops 12.
const BridgeEntry Entries[] = {
    {"NotesCreateIdTable", 320, 8,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesCreateIdTable(W(0), PTR(1, DHANDLE)); }},
    {"NotesInsertId", 321, 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesInsertId(ARG(0), ARG(1), PTR(2, BOOL));
     }},
    {"NotesScanIdTable", 323, 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The result is narrowed to uint32_t, so only a 32-bit value is returned to the guest.
       return static_cast<uint32_t>(NotesScanIdTable(ARG(0), ARG(1), PTR(2, NOTEID)));
     }},
    {"NotesTranslate", 391, 20,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The output buffer's guest range is sized by the same 16-bit length W(4) that is passed as
       // its capacity, so the host cannot be told of more room than was translated.
       return NotesTranslate(W(0), STR(1), W(2), static_cast<char*>(g.Ptr(ARG(3), W(4))), W(4));
     }},
    {"NotesGetHostFunction", 393, 4, GetHostFunctionBridge},
    {"OSLoadString", 707, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The guest's module value is mapped to a native module with NativeFor before the string is
       // loaded.
       return OSLoadString(static_cast<HMODULE>(g.NativeFor(ARG(0))), W(1),
                           static_cast<char*>(g.Ptr(ARG(2), W(3))), W(3));
     }},
    {"NotesOpenMimeStream", 1242, 20,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesOpenMimeStream(ARG(0), STR(1), W(2), ARG(3), PTR(4, DHANDLE));
     }},
    {"NotesCloseMimeStream", 1243, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesCloseMimeStream(ARG(0)); }},
    {"NotesReadMimeStream", 1246, 16, ReadMimeStreamBridge},
    {"NotesWriteMimeStream", 1247, 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The input is translated with its byte count ARG(1) as its size.
       return NotesWriteMimeStream(static_cast<const char*>(g.Ptr(ARG(0), ARG(1))), ARG(1), ARG(2));
     }},
    {"NotesItemizeMimeStream", 1269, 20,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesItemizeMimeStream(ARG(0), STR(1), W(2), ARG(3), ARG(4));
     }},
    {"NotesCloseNote", 2008, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesCloseNote(ARG(0)); }},
    {"NotesCreateNote", 2009, 8,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesCreateNote(ARG(0), PTR(1, NOTEHANDLE));
     }},
    {"NotesDeleteNote", 2010, 12,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesDeleteNote(ARG(0), ARG(1), W(2)); }},
    {"NotesUpdateNote", 2013, 8,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesUpdateNote(ARG(0), W(1)); }},
    {"NotesGetNoteInfo", 2050, 12,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // The info value gets 4 bytes of guest memory. The call's own result is discarded, and the
       // bridge always returns 0.
       NotesGetNoteInfo(ARG(0), W(1), g.Ptr(ARG(2), 4));
       return 0;
     }},
    {"NotesItemPresent", 2062, 28, ItemPresentBridge},
    {"NotesGetItemText", 2177, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesGetItemText(ARG(0), STR(1), static_cast<char*>(g.Ptr(ARG(2), W(3))), W(3));
     }},
    {"NotesLogText", 3116, Cdecl,
     [](Guest& g, uint32_t esp) -> uint64_t {
       // This entry is Cdecl, so the caller pops the arguments. Only the text and the 16-bit
       // second argument are read.
       NotesLogText(STR(0), W(1));
       return 0;
     }},
    {"NotesAddToFolder", 4606, 20,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesAddToFolder(ARG(0), ARG(1), ARG(2), ARG(3), ARG(4));
     }},
    {"NotesOpenNote", 5799, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesOpenNote(ARG(0), ARG(1), ARG(2), PTR(3, NOTEHANDLE));
     }},
    {"NotesNoteHasMime", 5835, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return static_cast<uint32_t>(NotesNoteHasMime(ARG(0)));
     }},
    {"NotesConversionSetterA", 8913, 8,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesConversionSetterA(ARG(0), ARG(1)); }},
    {"NotesCreateConversionControls", 8951, 4,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return NotesCreateConversionControls(PTR(0, DHANDLE));
     }},
    {"NotesDestroyConversionControls", 8952, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesDestroyConversionControls(ARG(0)); }},
    {"NotesConversionDefaults", 8953, 4,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesConversionDefaults(ARG(0)); }},
    {"NotesConversionSetterB", 8955, 8,
     [](Guest& g, uint32_t esp) -> uint64_t { return NotesConversionSetterB(ARG(0), ARG(1)); }},
    {"MIMEConvertCDParts", 0, 16,
     [](Guest& g, uint32_t esp) -> uint64_t {
       return MIMEConvertCDParts(ARG(0), ARG(1), ARG(2), ARG(3));
     }},
};

}  // namespace

// The entry count comes from the array size, so adding an entry needs no other change.
const BridgeTable NotesBridges = {"nnotes.dll", Entries, sizeof(Entries) / sizeof(Entries[0])};

// Every call replaces the stored host routine, but the guest stub is made only once. Every address
// handed out is therefore the same, and it reaches whichever routine was stored last.
uint32_t HostMessageStub(Guest& g, void* native) {
  MachineState& machine = Machine();
  machine.hostMessage = reinterpret_cast<HOSTMESSAGEPROC>(native);
  if (machine.hostMessageStub == 0)
    machine.hostMessageStub = g.AddStub("the host's message routine", HostMessageBridge, 8);
  return machine.hostMessageStub;
}

}  // namespace win32
