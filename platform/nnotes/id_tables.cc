// ID tables (sets of note IDs, scanned in ascending order), the host's gate on their scans,
// and adding a table's notes to a folder.
#include <functional>
#include <set>
#include <utility>

#include "host/notes_api.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/status.h"

namespace nnotes {

// Scanning keeps the last ID delivered, so IDs inserted during a scan are still met in order.
struct IdTable {
  std::set<NOTEID> ids;
  bool scanning = false;
  NOTEID last = 0;
};

namespace {

std::function<bool(DHANDLE, NOTEID)> ScanGate;

}  // namespace

void SetScanGate(std::function<bool(DHANDLE table, NOTEID next)> gate) {
  ScanGate = std::move(gate);
}

STATUS CreateIdTable(DHANDLE* table) {
  *table = AddHandle(HandleKind::IdTable, std::make_shared<IdTable>());
  return *table != 0 ? 0 : ErrNoMemory;
}

STATUS InsertIds(DHANDLE table, const std::vector<NOTEID>& ids) {
  auto t = Lookup<IdTable>(HandleKind::IdTable, table);
  if (!t)
    return ErrInvalidHandle;
  t->ids.insert(ids.begin(), ids.end());
  return 0;
}

STATUS FreeIdTable(DHANDLE table) {
  return RemoveHandle(HandleKind::IdTable, table) ? 0 : ErrInvalidHandle;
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
  bool inserted = t->ids.insert(id).second;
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
  auto next = first || !t->scanning ? t->ids.begin() : t->ids.upper_bound(t->last);
  if (next == t->ids.end() || (nnotes::ScanGate && !nnotes::ScanGate(table, *next))) {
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
  return db->AddToFolder(folder, std::vector<NOTEID>(t->ids.begin(), t->ids.end()));
}
