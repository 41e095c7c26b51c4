// The SQLite store behind a mail database.
#include "platform/nnotes/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/nnotes/database_file.h"
#include "platform/nnotes/status.h"

namespace nnotes {
namespace {

constexpr const char* FormatName = "zarvo mail database";
constexpr NOTEID FirstNoteId = 0x8F2;  // 2290: the first ID, 2 modulo 4 like all of them
constexpr const char* FolderNameItem = "$TITLE";
constexpr const char* FolderFlagItem = "$Folder";

constexpr const char* Schema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE notes(
  id INTEGER PRIMARY KEY,
  class INTEGER NOT NULL,
  flags INTEGER NOT NULL);
CREATE TABLE items(
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY(note, seq)) WITHOUT ROWID;
CREATE TABLE folder_members(
  folder INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  note INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  PRIMARY KEY(folder, note)) WITHOUT ROWID;
CREATE INDEX folder_members_note ON folder_members(note);
CREATE TABLE log(id INTEGER PRIMARY KEY, time TEXT NOT NULL, text TEXT NOT NULL);
)sql";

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

// The value of item `seq` of note `id`, left in `database`.
class StoredValue : public ItemSource {
 public:
  StoredValue(std::weak_ptr<Database> database, NOTEID id, int64_t seq, uint64_t size)
      : database_(std::move(database)), id_(id), seq_(seq), size_(size) {}

  STATUS Read(const std::function<void(std::string_view)>& use) const override {
    std::shared_ptr<Database> database = database_.lock();
    return database != nullptr ? database->ReadItemValue(id_, seq_, size_, use) : ErrInvalidHandle;
  }
  uint64_t Size() const override { return size_; }

 private:
  std::weak_ptr<Database> database_;
  NOTEID id_;
  int64_t seq_;
  uint64_t size_;
};

std::shared_ptr<const ItemSource> LeftInDatabase(const std::shared_ptr<Database>& database,
                                                 NOTEID id, int64_t seq, uint64_t size) {
  return std::make_shared<StoredValue>(database, id, seq, size);
}

std::string ColumnBlob(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  int size = sqlite3_column_bytes(stmt, column);
  return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

}  // namespace

Database::Database(sqlite3* db, std::string path, bool readOnly)
    : db_(db), path_(std::move(path)), readOnly_(readOnly) {}

Database::~Database() {
  for (sqlite3_stmt* stmt :
       {selectNote_, selectItems_, insertNote_, updateNote_, deleteItems_, insertItem_, nextId_,
        isFolder_, insertMember_, begin_, commit_, rollback_, selectItemValue_}) {
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db_);
}

std::unique_ptr<Database> Database::Open(const std::string& path, OpenMode mode, STATUS* status) {
  bool create = mode == OpenMode::Create;
  struct stat info {};
  bool exists = ::stat(path.c_str(), &info) == 0;
  if (!exists && errno == EACCES) {
    *status = ErrPermission;
    return nullptr;
  }
  if (!exists && !create) {
    *status = ErrFileNotFound;
    return nullptr;
  }
  if (exists && S_ISDIR(info.st_mode)) {
    *status = ErrIsAFolder;
    return nullptr;
  }
  if (exists && (!S_ISREG(info.st_mode) || (info.st_size == 0 && !create))) {
    *status = ErrNotADatabase;
    return nullptr;
  }
  if (exists && ::access(path.c_str(), R_OK) != 0) {
    *status = ErrPermission;
    return nullptr;
  }
  if (exists && mode == OpenMode::ReadWrite && !DatabaseFileWritable(path, info)) {
    *status = ErrReadOnly;
    return nullptr;
  }
  std::string target = path;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::ReadOnly) {
    *status = ReadOnlyDatabaseUri(path, &target);
    if (*status != 0)
      return nullptr;
    flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  } else {
    flags |= SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &raw, flags, nullptr);
  std::unique_ptr<Database> database(new Database(raw, path, mode == OpenMode::ReadOnly));
  if (rc != SQLITE_OK) {
    *status = ErrDatabaseIo;
    return nullptr;
  }
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_extended_result_codes(raw, 1);
  bool fresh = !exists || info.st_size == 0;
  *status = fresh ? database->CreateSchema() : database->CheckSchema();
  if (*status == 0)
    *status = database->Prepare();
  if (*status != 0)
    return nullptr;
  return database;
}

STATUS Database::Exec(const char* sql) {
  return Fail(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

STATUS Database::Run(sqlite3_stmt* statement) {
  ResetOnExit r{statement};
  return Fail(sqlite3_step(statement));
}

STATUS Database::Fail(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return 0;
    case SQLITE_NOMEM:
      return ErrNoMemory;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ErrNotADatabase;
    case SQLITE_READONLY:
      return ErrReadOnly;
    default:
      return ErrDatabaseIo;
  }
}

STATUS Database::CreateSchema() {
  std::string sql = std::string("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; ") +
                    "PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;" + Schema +
                    "INSERT INTO meta VALUES('format', '" + FormatName + "');" +
                    "INSERT INTO meta VALUES('version', '" + std::to_string(DatabaseSchemaVersion) +
                    "');";
  STATUS status = Exec(sql.c_str());
  if (status != 0) {
    Exec("ROLLBACK");
    return status;
  }
  if ((status = Exec("COMMIT")) != 0)
    return status;
  if ((status = Prepare()) != 0)
    return status;
  for (const char* name : {"Inbox", "Sent", "Drafts"}) {
    NOTEID id;
    if ((status = CreateFolder(name, &id)) != 0)
      return status;
  }
  return 0;
}

STATUS Database::CheckSchema() {
  STATUS status = Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
  if (status != 0)
    return status;
  Statement meta;
  int rc = sqlite3_prepare_v2(db_, "SELECT key, value FROM meta", -1, &meta.stmt, nullptr);
  if (rc != SQLITE_OK)
    return (rc & 0xFF) == SQLITE_ERROR ? ErrNotADatabase : Fail(rc);
  std::string format, version;
  while ((rc = sqlite3_step(meta.stmt)) == SQLITE_ROW) {
    std::string key = ColumnText(meta.stmt, 0);
    if (key == "format")
      format = ColumnText(meta.stmt, 1);
    if (key == "version")
      version = ColumnText(meta.stmt, 1);
  }
  if (rc != SQLITE_DONE)
    return Fail(rc);
  if (format != FormatName)
    return ErrNotADatabase;
  int number = std::atoi(version.c_str());
  if (number <= 0)
    return ErrNotADatabase;
  if (number > DatabaseSchemaVersion)
    return ErrSchemaVersion;
  // The WAL mode is kept in the file; asking again confirms the file is readable. A file
  // opened immutable reports no journal mode of its own, and is not asked.
  return readOnly_ ? 0 : Exec("PRAGMA journal_mode=WAL;");
}

STATUS Database::Prepare() {
  if (selectNote_ != nullptr)
    return 0;
  struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } statements[] = {
      {&selectNote_, "SELECT class, flags FROM notes WHERE id = ?"},
      // A large MIME part's value is left in the database when ?2 is set: its length is read
      // from the record without reading the value.
      {&selectItems_,
       "SELECT name, type, CASE WHEN ?2 AND type = 6 AND length(value) >= ?3 THEN NULL "
       "ELSE value END, seq, length(value) FROM items WHERE note = ?1 ORDER BY seq"},
      {&selectItemValue_, "SELECT value FROM items WHERE note = ? AND seq = ?"},
      {&insertNote_, "INSERT INTO notes(id, class, flags) VALUES(?, ?, ?)"},
      {&updateNote_, "UPDATE notes SET class = ?, flags = ? WHERE id = ?"},
      {&deleteItems_, "DELETE FROM items WHERE note = ?"},
      {&insertItem_, "INSERT INTO items(note, seq, name, type, value) VALUES(?, ?, ?, ?, ?)"},
      {&nextId_, "SELECT max(id) FROM notes"},
      {&isFolder_,
       "SELECT 1 FROM notes n JOIN items i ON i.note = n.id "
       "WHERE n.id = ? AND n.class = ? AND i.name = ?"},
      {&insertMember_, "INSERT OR IGNORE INTO folder_members(folder, note) VALUES(?, ?)"},
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
  };
  for (auto& s : statements) {
    int rc = sqlite3_prepare_v3(db_, s.sql, -1, SQLITE_PREPARE_PERSISTENT, s.stmt, nullptr);
    if (rc != SQLITE_OK)
      return (rc & 0xFF) == SQLITE_ERROR ? ErrNotADatabase : Fail(rc);
  }
  return 0;
}

STATUS Database::LoadNote(NOTEID id, Note* note, const std::shared_ptr<Database>& self) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetOnExit r1{selectNote_}, r2{selectItems_};
  sqlite3_bind_int64(selectNote_, 1, id);
  int rc = sqlite3_step(selectNote_);
  if (rc == SQLITE_DONE)
    return ErrNoteNotFound;
  if (rc != SQLITE_ROW)
    return Fail(rc);
  Note loaded;
  loaded.id = id;
  loaded.noteClass = static_cast<WORD>(sqlite3_column_int(selectNote_, 0));
  loaded.flags = static_cast<WORD>(sqlite3_column_int(selectNote_, 1));
  sqlite3_bind_int64(selectItems_, 1, id);
  sqlite3_bind_int(selectItems_, 2, self != nullptr ? 1 : 0);
  sqlite3_bind_int64(selectItems_, 3, static_cast<sqlite3_int64>(LargeItemValue));
  while ((rc = sqlite3_step(selectItems_)) == SQLITE_ROW) {
    Item item{ColumnText(selectItems_, 0),
              static_cast<ItemType>(sqlite3_column_int(selectItems_, 1)), std::string()};
    if (sqlite3_column_type(selectItems_, 2) == SQLITE_NULL) {
      item.unloaded = LeftInDatabase(self, id, sqlite3_column_int64(selectItems_, 3),
                                     static_cast<uint64_t>(sqlite3_column_int64(selectItems_, 4)));
    } else {
      item.value = ColumnBlob(selectItems_, 2);
    }
    loaded.items.push_back(std::move(item));
  }
  if (rc != SQLITE_DONE)
    return Fail(rc);
  *note = std::move(loaded);
  return 0;
}

STATUS Database::ReadItemValue(NOTEID id, int64_t seq, uint64_t size,
                               const std::function<void(std::string_view)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetOnExit r{selectItemValue_};
  sqlite3_bind_int64(selectItemValue_, 1, id);
  sqlite3_bind_int64(selectItemValue_, 2, seq);
  int rc = sqlite3_step(selectItemValue_);
  if (rc == SQLITE_DONE)
    return ErrItemNotFound;
  if (rc != SQLITE_ROW)
    return Fail(rc);
  const void* data = sqlite3_column_blob(selectItemValue_, 0);
  auto length = static_cast<uint64_t>(sqlite3_column_bytes(selectItemValue_, 0));
  if (data == nullptr && length > 0)
    return ErrNoMemory;
  if (length != size)
    return ErrItemNotFound;  // changed since the note was loaded
  use(std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)));
  return 0;
}

bool Database::NoteExists(NOTEID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetOnExit r{selectNote_};
  sqlite3_bind_int64(selectNote_, 1, id);
  return sqlite3_step(selectNote_) == SQLITE_ROW;
}

STATUS Database::StoreNote(Note* note, NOTEID folder) {
  // Values left in a database are read before anything is changed: the rows they are read
  // from may be the ones this store replaces.
  for (Item& item : note->items) {
    if (item.unloaded == nullptr)
      continue;
    std::string value;
    STATUS status = WithValue(item, [&value](std::string_view bytes) { value.assign(bytes); });
    if (status != 0)
      return status;
    item.value = std::move(value);
    item.unloaded.reset();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder != 0 && !IsFolder(folder))
    return ErrNotAFolder;
  STATUS status = Run(begin_);
  if (status != 0)
    return status;
  NOTEID id = note->id;
  int rc = SQLITE_OK;
  if (id == 0) {
    ResetOnExit r{nextId_};
    rc = sqlite3_step(nextId_);
    if (rc == SQLITE_ROW) {
      sqlite3_int64 last = sqlite3_column_int64(nextId_, 0);
      id = last < FirstNoteId ? FirstNoteId : static_cast<NOTEID>(last + 4);
      rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
      ResetOnExit r2{insertNote_};
      sqlite3_bind_int64(insertNote_, 1, id);
      sqlite3_bind_int(insertNote_, 2, note->noteClass);
      sqlite3_bind_int(insertNote_, 3, note->flags);
      rc = sqlite3_step(insertNote_);
    }
  } else {
    ResetOnExit r{updateNote_};
    sqlite3_bind_int(updateNote_, 1, note->noteClass);
    sqlite3_bind_int(updateNote_, 2, note->flags);
    sqlite3_bind_int64(updateNote_, 3, id);
    rc = sqlite3_step(updateNote_);
    if (rc == SQLITE_DONE && sqlite3_changes(db_) == 0) {
      Run(rollback_);
      return ErrNoteNotFound;
    }
    if (rc == SQLITE_DONE) {
      ResetOnExit r2{deleteItems_};
      sqlite3_bind_int64(deleteItems_, 1, id);
      rc = sqlite3_step(deleteItems_);
    }
  }
  // Small values first, large ones last. An item's row is its key (the table has no row IDs),
  // and SQLite, placing a row beside one that runs onto overflow pages, reads that whole
  // neighbour into a block of its own to compare keys: each row inserted after a 100 MB part
  // read the part back. The rows are the same whatever the order.
  std::vector<size_t> order;
  order.reserve(note->items.size());
  for (bool large : {false, true}) {
    for (size_t seq = 0; seq < note->items.size(); ++seq) {
      if ((note->items[seq].value.size() >= LargeItemValue) == large)
        order.push_back(seq);
    }
  }
  for (size_t next = 0; (rc == SQLITE_DONE || rc == SQLITE_OK) && next < order.size(); ++next) {
    const size_t seq = order[next];
    const Item& item = note->items[seq];
    ResetOnExit r{insertItem_};
    sqlite3_bind_int64(insertItem_, 1, id);
    sqlite3_bind_int64(insertItem_, 2, static_cast<sqlite3_int64>(seq));
    sqlite3_bind_text(insertItem_, 3, item.name.data(), static_cast<int>(item.name.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(insertItem_, 4, static_cast<int>(item.type));
    sqlite3_bind_blob64(insertItem_, 5, item.value.data(), item.value.size(), SQLITE_STATIC);
    rc = sqlite3_step(insertItem_);
  }
  if (folder != 0 && (rc == SQLITE_DONE || rc == SQLITE_OK)) {
    ResetOnExit r{insertMember_};
    sqlite3_bind_int64(insertMember_, 1, folder);
    sqlite3_bind_int64(insertMember_, 2, id);
    rc = sqlite3_step(insertMember_);
  }
  if (rc != SQLITE_DONE && rc != SQLITE_OK) {
    Run(rollback_);
    return Fail(rc);
  }
  if ((status = Run(commit_)) != 0) {
    Run(rollback_);
    return status;
  }
  note->id = id;
  return 0;
}

bool Database::IsFolder(NOTEID id) {
  ResetOnExit r{isFolder_};
  sqlite3_bind_int64(isFolder_, 1, id);
  sqlite3_bind_int(isFolder_, 2, NoteClassView);
  sqlite3_bind_text(isFolder_, 3, FolderFlagItem, -1, SQLITE_STATIC);
  return sqlite3_step(isFolder_) == SQLITE_ROW;
}

STATUS Database::ListDocuments(NOTEID folder, std::vector<NOTEID>* ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  const char* sql = folder == 0 ? "SELECT id FROM notes WHERE class = ? ORDER BY id"
                                : "SELECT n.id FROM notes n JOIN folder_members m ON m.note = n.id "
                                  "WHERE n.class = ? AND m.folder = ? ORDER BY n.id";
  int rc = sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  if (folder != 0 && !IsFolder(folder))
    return ErrNotAFolder;
  sqlite3_bind_int(s.stmt, 1, NoteClassDocument);
  if (folder != 0)
    sqlite3_bind_int64(s.stmt, 2, folder);
  ids->clear();
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    ids->push_back(static_cast<NOTEID>(sqlite3_column_int64(s.stmt, 0)));
  }
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

STATUS Database::ListFolders(std::vector<FolderInfo>* folders) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  int rc = sqlite3_prepare_v2(
      db_,
      "SELECT n.id, t.value, (SELECT count(*) FROM folder_members m WHERE m.folder = n.id) "
      "FROM notes n JOIN items t ON t.note = n.id AND t.name = ? "
      "WHERE n.class = ? AND EXISTS (SELECT 1 FROM items f WHERE f.note = n.id AND f.name = ?) "
      "ORDER BY n.id",
      -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  sqlite3_bind_text(s.stmt, 1, FolderNameItem, -1, SQLITE_STATIC);
  sqlite3_bind_int(s.stmt, 2, NoteClassView);
  sqlite3_bind_text(s.stmt, 3, FolderFlagItem, -1, SQLITE_STATIC);
  folders->clear();
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    folders->push_back(FolderInfo{static_cast<NOTEID>(sqlite3_column_int64(s.stmt, 0)),
                                  ColumnBlob(s.stmt, 1),
                                  static_cast<size_t>(sqlite3_column_int64(s.stmt, 2))});
  }
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

STATUS Database::FindFolder(const std::string& name, NOTEID* id) {
  std::vector<FolderInfo> folders;
  STATUS status = ListFolders(&folders);
  if (status != 0)
    return status;
  for (const FolderInfo& folder : folders) {
    if (SameName(folder.name, name)) {
      *id = folder.id;
      return 0;
    }
  }
  return ErrNotAFolder;
}

STATUS Database::CreateFolder(const std::string& name, NOTEID* id) {
  if (name.empty())
    return ErrInvalidArgument;
  if (FindFolder(name, id) == 0)
    return 0;
  Note folder;
  folder.noteClass = NoteClassView;
  folder.items.push_back(Item{FolderNameItem, ItemType::Text, name});
  folder.items.push_back(Item{FolderFlagItem, ItemType::Text, "1"});
  STATUS status = StoreNote(&folder);
  if (status == 0)
    *id = folder.id;
  return status;
}

STATUS Database::AddToFolder(NOTEID folder, const std::vector<NOTEID>& ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsFolder(folder))
    return ErrNotAFolder;
  STATUS status = Run(begin_);
  if (status != 0)
    return status;
  ResetOnExit resetMember{insertMember_};
  int rc = SQLITE_OK;
  for (size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
    ResetOnExit r{selectNote_};
    sqlite3_bind_int64(selectNote_, 1, ids[i]);
    if (sqlite3_step(selectNote_) != SQLITE_ROW) {
      Run(rollback_);
      return ErrNoteNotFound;
    }
    sqlite3_reset(insertMember_);
    sqlite3_bind_int64(insertMember_, 1, folder);
    sqlite3_bind_int64(insertMember_, 2, ids[i]);
    rc = sqlite3_step(insertMember_);
    if (rc == SQLITE_DONE)
      rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK || (status = Run(commit_)) != 0) {
    Run(rollback_);
    return rc != SQLITE_OK ? Fail(rc) : status;
  }
  return 0;
}

STATUS Database::AppendLog(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  int rc =
      sqlite3_prepare_v2(db_, "INSERT INTO log(time, text) VALUES(?, ?)", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  sqlite3_bind_text(s.stmt, 1, entry.time.data(), static_cast<int>(entry.time.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(s.stmt, 2, entry.text.data(), static_cast<int>(entry.text.size()),
                    SQLITE_STATIC);
  return Fail(sqlite3_step(s.stmt));
}

STATUS Database::ReadLog(std::vector<LogEntry>* entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  int rc = sqlite3_prepare_v2(db_, "SELECT time, text FROM log ORDER BY id", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  entries->clear();
  while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
    entries->push_back(LogEntry{ColumnText(s.stmt, 0), ColumnBlob(s.stmt, 1)});
  }
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

std::string Database::IntegrityCheck() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s.stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db_);
  }
  std::string result;
  while (sqlite3_step(s.stmt) == SQLITE_ROW) {
    if (!result.empty())
      result += "\n";
    result += ColumnText(s.stmt, 0);
  }
  return result;
}

}  // namespace nnotes
