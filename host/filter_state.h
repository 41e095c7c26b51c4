// The module state of a filter library, in one place. Each library (the exporter, the
// importer) compiles its own copy; nothing is shared between them. The state is process-wide
// and unguarded: a library serves one entry-point call at a time on the host's thread.
#ifndef ZARVO_HOST_FILTER_STATE_H_
#define ZARVO_HOST_FILTER_STATE_H_

#include "host/mapi_api.h"
#include "host/notes_api.h"

// The converter session that the entry frame opens for one call and the run uses.
struct ConverterSessionRecord {
  IConverterSession* Converter;  // null until created
  IMalloc* Allocator;            // MAPI's default allocator; never released
  LPMSGSESS Session;             // null until opened
};

// The host's message routine, obtained at the start of every call; never cleared.
extern HOSTMESSAGEPROC HostMessageProc;

extern ConverterSessionRecord ConverterSessionState;

// MIMEConvertCDParts of the Notes library in the process, found by the release test.
extern MIMECONVERTCDPARTSPROC ConvertCdParts;

// Native text about to be shown or logged; overwritten at each use.
inline constexpr size_t MessageBufferSize = 256;
extern char MessageBuffer[MessageBufferSize];

#endif  // ZARVO_HOST_FILTER_STATE_H_
