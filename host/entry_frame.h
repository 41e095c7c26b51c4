// The entry frame around both filters' work: obtain the host's message routine, check that
// the Notes release offers MIME conversion, start MAPI and COM, create Outlook's converter,
// open a MAPI message session, hand over to the run, and tear everything down again.
#ifndef ZARVO_HOST_ENTRY_FRAME_H_
#define ZARVO_HOST_ENTRY_FRAME_H_

#include "host/windows_types.h"

// The runs that the frame hands over to, with the entry-point arguments they use.
typedef STATUS (*ExportRun)(HMODULE hostModule, const void* context, const char* exportPath);
typedef STATUS (*ImportRun)(const char* messageFilePath, const void* context);

// Neither frame lets a C++ exception out: one that leaves the run (or the frame's own work)
// ends the call, the session torn down, with ERR_MEMORY for std::bad_alloc and
// StatusRunFailed for any other.

// The frame of ExportView: writes the start line to the Notes log once the session is open,
// then calls run(hostModule, context, path). Arguments 2 and 4 are ignored.
STATUS EnterExportFrame(ExportRun run, const void* context, DWORD ignored2, HMODULE hostModule,
                        DWORD ignored4, const char* path);

// The frame of ImportView: calls run(path, context). Arguments 2, 3 and 4 are ignored.
STATUS EnterImportFrame(ImportRun run, const void* context, DWORD ignored2, HMODULE ignored3,
                        DWORD ignored4, const char* path);

#endif  // ZARVO_HOST_ENTRY_FRAME_H_
