// ID tables (sets of note IDs, scanned in ascending order), the host's gate on their scans,
// and adding a table's notes to a folder.
#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "host/notes_api.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/status.h"

namespace nnotes {

// Scanning keeps the last ID delivered, so IDs inserted during a scan are still met in order.
// The IDs are a sorted vector, 4 bytes a note: a selection of a whole mailbox is held for as
// long as its export runs. IDs inserted one at a time come mostly in ascending order, at the end.
struct IdTable {
  std::vector<NOTEID> ids;
  bool scanning = false;
  NOTEID last = 0;
};

void SetScanGate(std::function<bool(DHANDLE table, NOTEID next)> gate) {
  State().scanGate = std::move(gate);
}

STATUS CreateIdTable(DHANDLE* table) {
  *table = AddHandle(HandleKind::IdTable, std::make_shared<IdTable>());
  if (*table == 0)
    return ErrNoMemory;
  std::lock_guard<std::mutex> lock(State().idTablesMutex);
  State().liveIdTables.push_back(*table);
  return 0;
}

STATUS InsertIds(DHANDLE table, const std::vector<NOTEID>& ids) {
  auto t = Lookup<IdTable>(HandleKind::IdTable, table);
  if (!t)
    return ErrInvalidHandle;
  size_t had = t->ids.size();
  t->ids.insert(t->ids.end(), ids.begin(), ids.end());
  std::sort(t->ids.begin() + static_cast<ptrdiff_t>(had), t->ids.end());
  std::inplace_merge(t->ids.begin(), t->ids.begin() + static_cast<ptrdiff_t>(had), t->ids.end());
  t->ids.erase(std::unique(t->ids.begin(), t->ids.end()), t->ids.end());
  return 0;
}

STATUS FreeIdTable(DHANDLE table) {
  if (!RemoveHandle(HandleKind::IdTable, table))
    return ErrInvalidHandle;
  std::lock_guard<std::mutex> lock(State().idTablesMutex);
  std::vector<DHANDLE>& tables = State().liveIdTables;
  auto at = std::lower_bound(tables.begin(), tables.end(), table);
  if (at != tables.end() && *at == table)
    tables.erase(at);
  return 0;
}

DHANDLE IdTableMark() {
  return NextHandle();
}

size_t FreeIdTablesSince(DHANDLE mark) {
  std::vector<DHANDLE> made;
  {
    std::lock_guard<std::mutex> lock(State().idTablesMutex);
    std::vector<DHANDLE>& tables = State().liveIdTables;
    auto from = std::lower_bound(tables.begin(), tables.end(), mark);
    made.assign(from, tables.end());
    tables.erase(from, tables.end());
  }
  size_t freed = 0;
  for (DHANDLE table : made)
    freed += RemoveHandle(HandleKind::IdTable, table) ? 1 : 0;
  return freed;
}

}  // namespace nnotes

extern "C" STATUS LNPUBLIC NotesCreateIdTable(WORD entrySize, DHANDLE* table) {
  if (table == nullptr)
    return nnotes::ErrInvalidArgument;
  *table = 0;
  NOTES_FAULT_POINT("NotesCreateIdTable");
  if (entrySize != ID_TABLE_ENTRY_SIZE)
    return nnotes::ErrInvalidArgument;
  return nnotes::CreateIdTable(table);
}

extern "C" STATUS LNPUBLIC NotesInsertId(DHANDLE table, NOTEID id, BOOL* wasNew) {
  NOTES_FAULT_POINT("NotesInsertId");
  auto t = nnotes::Lookup<nnotes::IdTable>(nnotes::HandleKind::IdTable, table);
  if (!t)
    return nnotes::ErrInvalidHandle;
  auto at = std::lower_bound(t->ids.begin(), t->ids.end(), id);
  bool inserted = at == t->ids.end() || *at != id;
  if (inserted)
    t->ids.insert(at, id);
  if (wasNew != nullptr)
    *wasNew = inserted ? TRUE : FALSE;
  return 0;
}

extern "C" BOOL LNPUBLIC NotesScanIdTable(DHANDLE table, BOOL first, NOTEID* id) {
  if (fault::Check("NotesScanIdTable", nullptr) || id == nullptr)
    return FALSE;
  auto t = nnotes::Lookup<nnotes::IdTable>(nnotes::HandleKind::IdTable, table);
  if (!t)
    return FALSE;
  const auto& gate = nnotes::State().scanGate;
  auto next = first || !t->scanning ? t->ids.begin()
                                    : std::upper_bound(t->ids.begin(), t->ids.end(), t->last);
  if (next == t->ids.end() || (gate && !gate(table, *next))) {
    t->scanning = false;
    return FALSE;
  }
  t->scanning = true;
  t->last = *next;
  *id = *next;
  return TRUE;
}

extern "C" STATUS LNPUBLIC NotesAddToFolder(DBHANDLE database, DBHANDLE folderDatabase,
                                            NOTEID folder, DHANDLE table, DWORD /*flags*/) {
  NOTES_FAULT_POINT("NotesAddToFolder");
  auto db = nnotes::DatabaseOf(database);
  auto t = nnotes::Lookup<nnotes::IdTable>(nnotes::HandleKind::IdTable, table);
  if (!db || !t)
    return nnotes::ErrInvalidHandle;
  // A folder in another database is not supported: the folder lies in the same database.
  if (folderDatabase != 0 && folderDatabase != database)
    return nnotes::ErrInvalidArgument;
  return db->AddToFolder(folder, t->ids);
}
