// The importer's module state, in one place: process-wide, unguarded, one import at a time.
// The state both filters keep alike (each library its own copy) is in host/filter_state.h.
#ifndef ZARVO_IMPORT_IMPORT_STATE_H_
#define ZARVO_IMPORT_IMPORT_STATE_H_

#include <cstdio>

#include "host/windows_types.h"

// The number in the name of the last temporary file made (see CreateTemporaryFile).
extern DWORD TemporaryFileNumber;

// The read stream of the current import's temporary file, null between imports: opened when
// the file is read back, closed by the import's holder on every path out.
extern FILE* TemporaryReadStream;

#endif  // ZARVO_IMPORT_IMPORT_STATE_H_
