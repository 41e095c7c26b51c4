// The entry point of the exporter library.
#include "export/exporter.h"
#include "host/entry_frame.h"

extern "C" ZARVO_ENTRY_POINT STATUS ZSTDCALL ExportView(const void* context, DWORD ignored2,
                                                        HMODULE hostModule, DWORD ignored4,
                                                        const char* exportPath) {
  // Passes every argument on unchanged and in the same order to EnterExportFrame, together with
  // ExportSelection as the run to perform, and returns the status it gives back.
  return EnterExportFrame(&ExportSelection, context, ignored2, hostModule, ignored4, exportPath);
}
