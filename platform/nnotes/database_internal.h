// What the database files share: scope guards for SQLite statements, column readers, and the
// items that make a view note a folder.
#ifndef ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_
#define ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_

#include <sqlite3.h>

#include <string>

namespace nnotes {
namespace database_internal {

constexpr const char* FolderNameItem = "$TITLE";
constexpr const char* FolderFlagItem = "$Folder";

// Finalizes a statement at scope exit.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// Resets a prepared statement at scope exit, so it holds no read lock afterwards.
struct ResetOnExit {
  sqlite3_stmt* stmt;
  ~ResetOnExit() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

inline std::string ColumnBlob(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

inline std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

}  // namespace database_internal
}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_DATABASE_INTERNAL_H_
