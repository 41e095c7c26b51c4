// The host's FilterContext record: packed, owned by the host, read at three byte offsets and
// never written. The pointer itself is not tested; the host supplies a valid record.
#ifndef ZARVO_HOST_FILTER_CONTEXT_H_
#define ZARVO_HOST_FILTER_CONTEXT_H_

#include <cstring>

#include "host/windows_types.h"

inline constexpr size_t FilterContextDatabaseHandle = 8;
inline constexpr size_t FilterContextFolderNoteId = 18;
inline constexpr size_t FilterContextSelectionTable = 50;
inline constexpr size_t FilterContextMinimumSize = 54;

// Reads the 32-bit field at `offset`; the record is packed, so the read is unaligned.
inline DWORD ReadFilterContext(const void* context, size_t offset) {
  DWORD value;
  std::memcpy(&value, static_cast<const BYTE*>(context) + offset, sizeof(value));
  return value;
}

#endif  // ZARVO_HOST_FILTER_CONTEXT_H_
