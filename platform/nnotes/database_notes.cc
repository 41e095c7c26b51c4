// Notes in the SQLite store: loading a note with its items (large MIME values left in the
// database until asked for), reading such a value, storing a note whole in one transaction,
// and deleting one.
#include "platform/nnotes/database.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/nnotes/database_internal.h"
#include "platform/nnotes/status.h"

namespace nnotes {

using database_internal::ColumnBlob;
using database_internal::ColumnText;
using database_internal::ResetOnExit;
using database_internal::Statement;
using database_internal::Step;

namespace {

constexpr NOTEID FirstNoteId = 0x8F2;  // 2290: the first ID, 2 modulo 4 like all of them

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

}  // namespace

STATUS Database::LoadNote(NOTEID id, Note* note, const std::shared_ptr<Database>& self) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetOnExit r1{selectNote_}, r2{selectItems_};
  sqlite3_bind_int64(selectNote_, 1, id);
  int rc = Step(selectNote_);
  if (rc == SQLITE_DONE)
    return ErrNoteNotFound;
  if (rc != SQLITE_ROW)
    return FailNote(id, rc);
  Note loaded;
  loaded.id = id;
  loaded.noteClass = static_cast<WORD>(sqlite3_column_int(selectNote_, 0));
  loaded.flags = static_cast<WORD>(sqlite3_column_int(selectNote_, 1));
  sqlite3_bind_int64(selectItems_, 1, id);
  sqlite3_bind_int(selectItems_, 2, self != nullptr ? 1 : 0);
  sqlite3_bind_int64(selectItems_, 3, static_cast<sqlite3_int64>(LargeItemValue));
  while ((rc = Step(selectItems_)) == SQLITE_ROW) {
    Item item{ColumnText(selectItems_, 0),
              static_cast<ItemType>(sqlite3_column_int(selectItems_, 1)), std::string()};
    const auto size = static_cast<uint64_t>(sqlite3_column_int64(selectItems_, 4));
    const bool apart = sqlite3_column_type(selectItems_, 5) != SQLITE_NULL;
    if (apart && (self == nullptr || item.type != ItemType::MimePart)) {
      if (STATUS status = ReadApart(sqlite3_column_int64(selectItems_, 5), size, &item.value))
        return status == ErrDatabaseDamaged ? FailNote(id, SQLITE_CORRUPT) : status;
    } else if (sqlite3_column_type(selectItems_, 2) == SQLITE_NULL) {
      item.unloaded = LeftInDatabase(self, id, sqlite3_column_int64(selectItems_, 3), size);
    } else {
      item.value = ColumnBlob(selectItems_, 2);
    }
    loaded.items.push_back(std::move(item));
  }
  if (rc != SQLITE_DONE)
    return FailNote(id, rc);
  *note = std::move(loaded);
  return 0;
}

STATUS Database::ReadItemValue(NOTEID id, int64_t seq, uint64_t size,
                               const std::function<void(std::string_view)>& use) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetOnExit r{selectItemValue_};
  sqlite3_bind_int64(selectItemValue_, 1, id);
  sqlite3_bind_int64(selectItemValue_, 2, seq);
  int rc = Step(selectItemValue_);
  if (rc == SQLITE_DONE)
    return ErrItemNotFound;
  if (rc != SQLITE_ROW)
    return FailNote(id, rc);
  if (sqlite3_column_type(selectItemValue_, 0) == SQLITE_INTEGER) {
    std::string value;
    STATUS status = ReadApart(sqlite3_column_int64(selectItemValue_, 0), size, &value);
    if (status == 0)
      use(value);
    return status == ErrDatabaseDamaged ? FailNote(id, SQLITE_CORRUPT) : status;
  }
  const void* data = sqlite3_column_blob(selectItemValue_, 0);
  auto length = static_cast<uint64_t>(sqlite3_column_bytes(selectItemValue_, 0));
  if (data == nullptr && length > 0)
    return ErrNoMemory;
  if (length != size)
    return ErrItemNotFound;  // changed since the note was loaded
  use(std::string_view(static_cast<const char*>(data), static_cast<size_t>(length)));
  return 0;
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
  STATUS status = folder != 0 ? CheckFolder(folder) : 0;
  if (status != 0 || (status = Run(begin_)) != 0)
    return status;
  NOTEID id = note->id;
  int rc = SQLITE_OK;
  if (id == 0) {
    ResetOnExit r{nextId_};
    rc = Step(nextId_);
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
      rc = Step(insertNote_);
    }
  } else {
    ResetOnExit r{updateNote_};
    sqlite3_bind_int(updateNote_, 1, note->noteClass);
    sqlite3_bind_int(updateNote_, 2, note->flags);
    sqlite3_bind_int64(updateNote_, 3, id);
    rc = Step(updateNote_);
    if (rc == SQLITE_DONE && sqlite3_changes(db_) == 0) {
      Run(rollback_);
      return ErrNoteNotFound;
    }
    if (rc == SQLITE_DONE) {
      ResetOnExit r2{deleteItems_};
      sqlite3_bind_int64(deleteItems_, 1, id);
      rc = Step(deleteItems_);
    }
  }
  // Small values first, large ones last. An item's row is its key (the table has no row IDs),
  // and SQLite, placing a row beside one that runs onto overflow pages, reads that whole
  // neighbour into a block of its own to compare keys: each row inserted after a 100 MB part
  // read the part back. The rows are the same whatever the order. (A database of version 1
  // opened read-only keeps large values in the rows; one opened for writing keeps them apart,
  // written in pieces, so that no record of the whole value is built.)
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
    if (apart_ && item.value.size() >= LargeItemValue) {
      sqlite3_int64 row = 0;
      if ((rc = StoreApart(item.value, &row)) != SQLITE_OK)
        break;
      sqlite3_bind_int64(insertItem_, 5, row);
    } else {
      sqlite3_bind_blob64(insertItem_, 5, item.value.data(), item.value.size(), SQLITE_STATIC);
    }
    rc = Step(insertItem_);
  }
  if (folder != 0 && (rc == SQLITE_DONE || rc == SQLITE_OK)) {
    ResetOnExit r{insertMember_};
    sqlite3_bind_int64(insertMember_, 1, folder);
    sqlite3_bind_int64(insertMember_, 2, id);
    rc = Step(insertMember_);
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

STATUS Database::DeleteNote(NOTEID id) {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    ResetOnExit r{selectNote_};
    sqlite3_bind_int64(selectNote_, 1, id);
    int rc = Step(selectNote_);
    if (rc == SQLITE_DONE)
      return ErrNoteNotFound;
    if (rc != SQLITE_ROW)
      return Fail(rc);
  }
  STATUS status = Run(begin_);
  if (status != 0)
    return status;
  // The items go first, each on its own, so that the values they keep apart go with them.
  for (const char* sql :
       {"DELETE FROM items WHERE note = ?", "DELETE FROM folder_members WHERE note = ?",
        "DELETE FROM notes WHERE id = ?"}) {
    Statement s;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(s.stmt, 1, id);
      rc = Step(s.stmt);
    }
    if (rc != SQLITE_DONE) {
      status = Fail(rc);
      Run(rollback_);
      return status;
    }
  }
  if ((status = Run(commit_)) != 0) {
    Run(rollback_);
    return status;
  }
  return 0;
}

}  // namespace nnotes
