// The entry frame. The start-up refusals return 0 after their one message; a run's non-zero
// status is returned unchanged. The session is torn down on every path that opened anything,
// always in the same order: session, converter, COM, MAPI. No C++ exception crosses the entry
// point: the host is a C program calling through a 32-bit stdcall boundary, and an exception
// that reached it would end the Notes client. The runs handle their own per note and per file;
// what still comes out ends the call with a status.
#include "host/entry_frame.h"

#include <new>

#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "host/messages.h"
#include "host/notes_api.h"
#include "host/texts.h"
#include "host/win32_api.h"

namespace {

// Takes the host's message routine, then checks that the running Notes release converts MIME:
// looks MIMEConvertCDParts up in the Notes library already in the process (never loads it).
// Returns false after showing the refusal.
bool AcceptHostAndRelease() {
  HostMessageProc = reinterpret_cast<HOSTMESSAGEPROC>(NotesGetHostFunction(HOST_FUNCTION_MESSAGE));
  HMODULE notes = GetModuleHandleA("nnotes.dll");
  FARPROC convert = notes != nullptr ? GetProcAddress(notes, "MIMEConvertCDParts") : nullptr;
  if (convert == nullptr) {
    ShowHostMessage(TextNotesReleaseRequired);
    return false;
  }
  ConvertCdParts = reinterpret_cast<MIMECONVERTCDPARTSPROC>(convert);
  return true;
}

// Initialises MAPI and COM, creates Outlook's converter and opens a message session. Returns
// false, after the message box, when the converter cannot be created; a session that cannot
// be opened stays null, for the run to report.
bool OpenConverterSession() {
  ConverterSessionState.Converter = nullptr;
  ConverterSessionState.Session = nullptr;
  MAPIInitialize(nullptr);
  CoInitialize(nullptr);
  HRESULT created = CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IConverterSession,
                                     reinterpret_cast<void**>(&ConverterSessionState.Converter));
  if (created != S_OK) {
    MessageBoxW(nullptr, TextConverterMissing, TextConverterMissingCaption, MB_ICONWARNING);
    return false;
  }
  ConverterSessionState.Allocator = MAPIGetDefaultMalloc();
  // A failed open leaves the session null and the run reports its own failure.
  if (OpenIMsgSession(ConverterSessionState.Allocator, 0, &ConverterSessionState.Session) != S_OK) {
    ConverterSessionState.Session = nullptr;
  }
  return true;
}

// Closes the session, releases the converter, and uninitialises COM and MAPI. The members keep
// their stale values; the next call sets them afresh.
void CloseConverterSession() {
  if (ConverterSessionState.Session != nullptr)
    CloseIMsgSession(ConverterSessionState.Session);
  if (ConverterSessionState.Converter != nullptr)
    ConverterSessionState.Converter->Release();
  CoUninitialize();
  MAPIUninitialize();
}

// `body`'s status, or the status of the exception that left it: ERR_MEMORY for
// std::bad_alloc, StatusRunFailed for any other.
template <typename Body>
STATUS WithoutExceptions(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return ERR_MEMORY;
  } catch (...) {
    return StatusRunFailed;
  }
}

// Starts the session, runs `run` in it when it opened, and tears it down.
template <typename Run>
STATUS RunInSession(bool logStart, Run run) {
  bool opened = false;
  STATUS status = WithoutExceptions([&] {
    if (!AcceptHostAndRelease())
      return NOERROR_STATUS;
    opened = true;  // from here on the session is torn down, whatever was opened of it
    if (!OpenConverterSession())
      return NOERROR_STATUS;
    if (logStart)
      NotesLogText(TextStartLine, 0, 0, 0);
    return run();
  });
  if (opened) {
    STATUS closed = WithoutExceptions([] {
      CloseConverterSession();
      return NOERROR_STATUS;
    });
    if (status == 0)
      status = closed;
  }
  return status;
}

}  // namespace

STATUS EnterExportFrame(ExportRun run, const void* context, DWORD /*ignored2*/, HMODULE hostModule,
                        DWORD /*ignored4*/, const char* path) {
  return RunInSession(true, [&] { return run(hostModule, context, path); });
}

STATUS EnterImportFrame(ImportRun run, const void* context, DWORD /*ignored2*/,
                        HMODULE /*ignored3*/, DWORD /*ignored4*/, const char* path) {
  return RunInSession(false, [&] { return run(path, context); });
}
