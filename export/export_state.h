// The exporter's module state, in one place: process-wide, unguarded, one run at a time.
#ifndef ZARVO_EXPORT_EXPORT_STATE_H_
#define ZARVO_EXPORT_EXPORT_STATE_H_

#include "host/windows_types.h"

// Notes written as message files, and notes skipped with a logged reason, since the library
// was loaded; never reset. 32 bits wide: a large mailbox passes 65,535 notes in one run.
extern DWORD ExportedCount;
extern DWORD SkippedCount;

// The MIME conversion controls of the current run.
extern DHANDLE ConversionControls;

#endif  // ZARVO_EXPORT_EXPORT_STATE_H_
