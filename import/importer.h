// The importer: one Outlook message file stored as a new mail document in the current
// database, added to the current folder.
#ifndef ZARVO_IMPORT_IMPORTER_H_
#define ZARVO_IMPORT_IMPORTER_H_

#include "host/windows_types.h"

// The entry point the Notes client calls (the library's only export).
extern "C" STATUS ZSTDCALL ImportView(const void* context, DWORD ignored2, HMODULE ignored3,
                                      DWORD ignored4, const char* messageFilePath);

// Imports the message file at `messageFilePath` (native text) into the database and folder of
// `context`. Every failure is one message to the user; the result is 13184 (0x3380) when the
// temporary file cannot be opened again, else 0. Never throws: an exception fails the file
// with the message of its stage, or "Failed to allocate memory" for std::bad_alloc.
STATUS ImportMessageFile(const char* messageFilePath, const void* context);

// Writes `length` bytes of MIME text into the note's body through a Notes MIME stream and
// itemizes it. 0, or the status of the first MIME-stream operation that failed.
STATUS WriteMimeToNote(NOTEHANDLE note, const char* mime, DWORD length);

#endif  // ZARVO_IMPORT_IMPORTER_H_
