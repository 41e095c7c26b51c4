// The statuses that the stand-in Notes library returns, and their texts (loaded through
// OSLoadString with module 0). Codes lie within the low 14 bits.
#ifndef ZARVO_PLATFORM_NNOTES_STATUS_H_
#define ZARVO_PLATFORM_NNOTES_STATUS_H_

#include "host/windows_types.h"

namespace nnotes {

enum : STATUS {
  ErrNoMemory = 0x0101,
  ErrInvalidHandle = 0x0102,
  ErrNotImplemented = 0x0103,
  ErrInvalidArgument = 0x0104,
  ErrNotADatabase = 0x0105,
  ErrDatabaseIo = 0x0106,
  ErrNoteNotFound = 0x0107,
  ErrItemNotFound = 0x0108,
  ErrMimeMalformed = 0x0109,
  ErrNotAFolder = 0x010A,
  ErrFileNotFound = 0x010B,
  ErrSchemaVersion = 0x010C,
  ErrNoMime = 0x010D,
};

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_STATUS_H_
