// Folders, the Notes log and the integrity check of the SQLite store: listing documents and
// folders, creating folders and adding notes to them, appending and reading log entries.
#include "platform/nnotes/database.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/nnotes/database_internal.h"
#include "platform/nnotes/status.h"

namespace nnotes {

using database_internal::ColumnBlob;
using database_internal::ColumnText;
using database_internal::FolderFlagItem;
using database_internal::FolderNameItem;
using database_internal::ResetOnExit;
using database_internal::Statement;
using database_internal::Step;

STATUS Database::CheckFolder(NOTEID id) {
  ResetOnExit r{isFolder_};
  sqlite3_bind_int64(isFolder_, 1, id);
  sqlite3_bind_int(isFolder_, 2, NoteClassView);
  sqlite3_bind_text(isFolder_, 3, FolderFlagItem, -1, SQLITE_STATIC);
  int rc = Step(isFolder_);
  return rc == SQLITE_ROW ? 0 : rc == SQLITE_DONE ? ErrNotAFolder : Fail(rc);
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
  if (STATUS status = folder != 0 ? CheckFolder(folder) : 0; status != 0)
    return status;
  sqlite3_bind_int(s.stmt, 1, NoteClassDocument);
  if (folder != 0)
    sqlite3_bind_int64(s.stmt, 2, folder);
  ids->clear();
  while ((rc = Step(s.stmt)) == SQLITE_ROW) {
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
  while ((rc = Step(s.stmt)) == SQLITE_ROW) {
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
  STATUS status = CheckFolder(folder);
  if (status != 0 || (status = Run(begin_)) != 0)
    return status;
  ResetOnExit resetMember{insertMember_};
  int rc = SQLITE_OK;
  for (size_t i = 0; rc == SQLITE_OK && i < ids.size(); ++i) {
    ResetOnExit r{selectNote_};
    sqlite3_bind_int64(selectNote_, 1, ids[i]);
    if (Step(selectNote_) != SQLITE_ROW) {
      Run(rollback_);
      return ErrNoteNotFound;
    }
    sqlite3_reset(insertMember_);
    sqlite3_bind_int64(insertMember_, 1, folder);
    sqlite3_bind_int64(insertMember_, 2, ids[i]);
    rc = Step(insertMember_);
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
  return Fail(Step(s.stmt));
}

STATUS Database::ReadLog(std::vector<LogEntry>* entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  int rc = sqlite3_prepare_v2(db_, "SELECT time, text FROM log ORDER BY id", -1, &s.stmt, nullptr);
  if (rc != SQLITE_OK)
    return Fail(rc);
  entries->clear();
  while ((rc = Step(s.stmt)) == SQLITE_ROW) {
    entries->push_back(LogEntry{ColumnText(s.stmt, 0), ColumnBlob(s.stmt, 1)});
  }
  return rc == SQLITE_DONE ? 0 : Fail(rc);
}

void Database::Check(CheckReport* report) {
  *report = CheckReport();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement integrity;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &integrity.stmt, nullptr);
    // A row may hold several findings, a line each.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
      if ((rc = Step(integrity.stmt)) != SQLITE_ROW)
        break;
      std::string text = ColumnText(integrity.stmt, 0);
      for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        if (end > at)
          report->integrity.push_back(text.substr(at, end - at));
        at = end + 1;
      }
    }
    if (rc != SQLITE_DONE) {
      Fail(rc);
      report->integrity.push_back(std::string("the check itself failed: ") + sqlite3_errmsg(db_));
    }
  }
  // Every note the list names is read as the commands read it; a note that cannot be read
  // is named, and the list itself may end early where it is damaged.
  std::vector<std::pair<NOTEID, int>> notes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Statement list;
    int rc =
        sqlite3_prepare_v2(db_, "SELECT id, class FROM notes ORDER BY id", -1, &list.stmt, nullptr);
    while ((rc == SQLITE_OK || rc == SQLITE_ROW) && (rc = Step(list.stmt)) == SQLITE_ROW) {
      notes.emplace_back(static_cast<NOTEID>(sqlite3_column_int64(list.stmt, 0)),
                         sqlite3_column_int(list.stmt, 1));
    }
    report->notesListed = rc == SQLITE_DONE;
    if (!report->notesListed)
      Fail(rc);
  }
  for (const auto& [id, noteClass] : notes) {
    Note note;
    if (LoadNote(id, &note) != 0) {
      report->unreadable.push_back(id);
    } else if (noteClass == NoteClassDocument) {
      ++report->documents;
    } else if (noteClass == NoteClassView) {
      ++report->folders;
    } else {
      ++report->otherNotes;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  struct {
    const char* sql;
    size_t* count;
    bool* whole;
  } tables[] = {
      {"SELECT folder, note FROM folder_members", &report->memberships, &report->membershipsRead},
      {"SELECT time, text FROM log", &report->logLines, &report->logRead},
  };
  for (auto& table : tables) {
    Statement s;
    int rc = sqlite3_prepare_v2(db_, table.sql, -1, &s.stmt, nullptr);
    while ((rc == SQLITE_OK || rc == SQLITE_ROW) && (rc = Step(s.stmt)) == SQLITE_ROW)
      ++*table.count;
    *table.whole = rc == SQLITE_DONE;
    if (!*table.whole)
      Fail(rc);
  }
}

std::string Database::IntegrityCheck() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s.stmt, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db_);
  }
  std::string result;
  while (Step(s.stmt) == SQLITE_ROW) {
    if (!result.empty())
      result += "\n";
    result += ColumnText(s.stmt, 0);
  }
  return result;
}

}  // namespace nnotes
