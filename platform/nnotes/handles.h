// The handle table of the stand-in Notes library. Handles are 32-bit values that name an
// object of one kind (database, note, ID table, MIME stream, conversion controls); a handle
// that was freed, or that names an object of another kind, is refused. Values are never
// reused within a process, so a stale handle can never reach a newer object.
#ifndef ZARVO_PLATFORM_NNOTES_HANDLES_H_
#define ZARVO_PLATFORM_NNOTES_HANDLES_H_

#include <cstddef>
#include <memory>

#include "host/windows_types.h"

namespace nnotes {

enum class HandleKind : uint8_t {
  Database = 1,
  Note = 2,
  IdTable = 3,
  MimeStream = 4,
  ConversionControls = 5,
};

// Registers `object` under a new handle of `kind`; returns 0 when the table is exhausted.
DHANDLE AddHandle(HandleKind kind, std::shared_ptr<void> object);

// The object behind `handle` if it is a live handle of `kind`, else null.
std::shared_ptr<void> LookupHandle(HandleKind kind, DHANDLE handle);

// Frees `handle`; false when it was not a live handle of `kind`.
bool RemoveHandle(HandleKind kind, DHANDLE handle);

// How many handles of `kind` are live: handed out and not yet freed.
size_t LiveHandles(HandleKind kind);

// The value the next handle will have: every handle handed out later is at least this.
DHANDLE NextHandle();

template <typename T>
std::shared_ptr<T> Lookup(HandleKind kind, DHANDLE handle) {
  return std::static_pointer_cast<T>(LookupHandle(kind, handle));
}

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_HANDLES_H_
