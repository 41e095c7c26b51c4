// The entry point of the importer library.
#include "host/entry_frame.h"
#include "import/importer.h"

// Only the context and the message file path are read by the import; the three middle arguments
// are passed on untouched.
extern "C" ZARVO_ENTRY_POINT STATUS ZSTDCALL ImportView(const void* context, DWORD ignored2,
                                                        HMODULE ignored3, DWORD ignored4,
                                                        const char* messageFilePath) {
  // Hands ImportMessageFile and every argument to EnterImportFrame, and returns its status as the
  // export's result.
  return EnterImportFrame(&ImportMessageFile, context, ignored2, ignored3, ignored4,
                          messageFilePath);
}
