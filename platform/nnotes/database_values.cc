// Values kept apart from their items' rows: a value of LargeItemValue bytes or more is a row
// of large_values, made at its full size as zeros and written in pieces, and read back in
// pieces into the caller's block. SQLite never builds a record of the whole value, which for a
// large attachment would be one more copy of it in memory.
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/nnotes/database.h"
#include "platform/nnotes/database_internal.h"
#include "platform/nnotes/status.h"

namespace nnotes {

using database_internal::InjectedResult;
using database_internal::ResetOnExit;
using database_internal::Step;

namespace {

constexpr int Piece = 1 << 20;

// Closes a blob handle at scope exit.
struct BlobHandle {
  sqlite3_blob* blob = nullptr;
  ~BlobHandle() { sqlite3_blob_close(blob); }
};

// sqlite3_blob_open, sqlite3_blob_write and sqlite3_blob_read behind their seams: an armed
// failure fails the call as a disk error would, nothing of it done.
int OpenBlob(sqlite3* db, sqlite3_int64 row, int forWriting, sqlite3_blob** blob) {
  int32_t armed = 0;
  if (fault::CheckCall("sqlite3_blob_open", &armed))
    return InjectedResult(armed);
  return sqlite3_blob_open(db, "main", "large_values", "value", row, forWriting, blob);
}

int WriteBlob(sqlite3_blob* blob, const char* data, int length, int offset) {
  int32_t armed = 0;
  if (fault::CheckCall("sqlite3_blob_write", &armed))
    return InjectedResult(armed);
  return sqlite3_blob_write(blob, data, length, offset);
}

int ReadBlob(sqlite3_blob* blob, char* data, int length, int offset) {
  int32_t armed = 0;
  if (fault::CheckCall("sqlite3_blob_read", &armed))
    return InjectedResult(armed);
  return sqlite3_blob_read(blob, data, length, offset);
}

}  // namespace

int Database::StoreApart(std::string_view value, sqlite3_int64* row) {
  if (value.size() > static_cast<size_t>(sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, -1)))
    return SQLITE_TOOBIG;
  ResetOnExit r{insertApart_};
  sqlite3_bind_int64(insertApart_, 1, static_cast<sqlite3_int64>(value.size()));
  int rc = Step(insertApart_);
  if (rc != SQLITE_DONE)
    return rc;
  *row = sqlite3_last_insert_rowid(db_);
  BlobHandle handle;
  rc = OpenBlob(db_, *row, 1, &handle.blob);
  for (size_t at = 0; rc == SQLITE_OK && at < value.size(); at += Piece) {
    int length = static_cast<int>(std::min<size_t>(Piece, value.size() - at));
    rc = WriteBlob(handle.blob, value.data() + at, length, static_cast<int>(at));
  }
  return rc;
}

STATUS Database::ReadApart(sqlite3_int64 row, uint64_t size, std::string* value) {
  BlobHandle handle;
  int rc = OpenBlob(db_, row, 0, &handle.blob);
  if (rc != SQLITE_OK)
    return (rc & 0xFF) == SQLITE_ERROR ? ErrItemNotFound : Fail(rc);
  const auto bytes = static_cast<uint64_t>(sqlite3_blob_bytes(handle.blob));
  if (bytes != size)
    return ErrItemNotFound;  // changed since the note was loaded
  try {
    value->resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return ErrNoMemory;
  }
  for (size_t at = 0; rc == SQLITE_OK && at < value->size(); at += Piece) {
    int length = static_cast<int>(std::min<size_t>(Piece, value->size() - at));
    rc = ReadBlob(handle.blob, &(*value)[at], length, static_cast<int>(at));
  }
  return Fail(rc);
}

}  // namespace nnotes
