// The exporter's module state, in one place: process-wide, unguarded, one run at a time.
#ifndef ZARVO_EXPORT_EXPORT_STATE_H_
#define ZARVO_EXPORT_EXPORT_STATE_H_

#include "host/windows_types.h"

// Notes written as message files, and notes skipped with a logged reason, since the library
// was loaded; never reset, wrapping at 65536.
extern WORD ExportedCount;
extern WORD SkippedCount;

// The MIME conversion controls of the current run.
extern DHANDLE ConversionControls;

#endif  // ZARVO_EXPORT_EXPORT_STATE_H_
