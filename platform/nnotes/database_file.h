// What the file system allows with a mail database file: whether it may be written, and how
// SQLite opens it for reading only without writing to it or beside it.
#ifndef ZARVO_PLATFORM_NNOTES_DATABASE_FILE_H_
#define ZARVO_PLATFORM_NNOTES_DATABASE_FILE_H_

#include <sys/stat.h>

#include <string>

#include "host/windows_types.h"

namespace nnotes {

// Whether the database file at `path` may be written, with the -wal and -shm files that a
// connection in write-ahead-log mode creates beside it and removes when it closes. A file
// without any write permission bit counts as read-only also to a process that could write
// it anyway (root): its owner made it read-only.
bool DatabaseFileWritable(const std::string& path, const struct stat& info);

// The SQLite URI that opens `path` for reading only (file:///absolute/path?mode=ro...).
//
// A database in write-ahead-log mode is read through its -shm index. A read-only connection
// creates the index (and an empty -wal) when it can, and cannot remove them when it closes;
// on a read-only file system, or in a folder it may not write, it cannot open the file at
// all (SQLite documents that a read-only WAL database opens only when its -shm and -wal exist,
// can be created, or the file is opened immutable). So when no -wal file holds anything the
// database is wholly in its main file, and it is opened immutable: SQLite reads it without
// index or locks and creates nothing beside it. Nothing writes it meanwhile: a writer would
// make a -wal file, and this one is opened read-only only when the file, its folder or its
// file system may not be written. When a -wal file holds transactions they are part of the
// database: it is read through its index, which must exist or be creatable
// (ErrWalUnreadable otherwise).
STATUS ReadOnlyDatabaseUri(const std::string& path, std::string* uri);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_DATABASE_FILE_H_
