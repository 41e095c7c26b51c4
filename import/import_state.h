// The importer's module state, in one place: process-wide, unguarded, one import at a time.
// What the importer shares with the exporter is in host/filter_state.h.
#ifndef ZARVO_IMPORT_IMPORT_STATE_H_
#define ZARVO_IMPORT_IMPORT_STATE_H_

#include <cstdio>

// The read stream of the current import's temporary file, null between imports: opened when
// the file is read back, closed by the import's holder on every path out.
extern FILE* TemporaryReadStream;

#endif  // ZARVO_IMPORT_IMPORT_STATE_H_
