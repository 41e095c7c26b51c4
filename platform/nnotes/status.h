// The statuses that the stand-in Notes library returns, and their texts (loaded through
// OSLoadString with module 0). Codes lie within the low 14 bits.
#ifndef ZARVO_PLATFORM_NNOTES_STATUS_H_
#define ZARVO_PLATFORM_NNOTES_STATUS_H_

#include "host/windows_types.h"

namespace nnotes {

constexpr STATUS ErrNoMemory = 0x0101;
constexpr STATUS ErrInvalidHandle = 0x0102;
constexpr STATUS ErrInvalidArgument = 0x0104;
constexpr STATUS ErrNotADatabase = 0x0105;
constexpr STATUS ErrDatabaseIo = 0x0106;
constexpr STATUS ErrNoteNotFound = 0x0107;
constexpr STATUS ErrItemNotFound = 0x0108;
constexpr STATUS ErrMimeMalformed = 0x0109;
constexpr STATUS ErrNotAFolder = 0x010A;
constexpr STATUS ErrFileNotFound = 0x010B;
constexpr STATUS ErrSchemaVersion = 0x010C;
constexpr STATUS ErrNoMime = 0x010D;
constexpr STATUS ErrReadOnly = 0x010E;
constexpr STATUS ErrWalUnreadable = 0x010F;
constexpr STATUS ErrPermission = 0x0110;
constexpr STATUS ErrIsAFolder = 0x0111;
// SQLite found no space to write (SQLITE_FULL, or ENOSPC from the file system).
constexpr STATUS ErrDatabaseFull = 0x0112;
constexpr STATUS ErrDatabaseLocked = 0x0113;
constexpr STATUS ErrDatabaseDamaged = 0x0114;

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_STATUS_H_
