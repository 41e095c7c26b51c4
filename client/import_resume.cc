// The import's view of earlier runs into a folder.
#include "client/import_resume.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/client_host.h"
#include "platform/nnotes/nnotes.h"

namespace client {
namespace {

// Adds note `note` to the folder.
STATUS FileDocument(DBHANDLE db, NOTEID folder, NOTEID note) {
  // Builds a one-note ID table for NotesAddToFolder and frees it whether the insert or the add
  // fails; the status returned is the first failure.
  DHANDLE table = 0;
  STATUS status = nnotes::CreateIdTable(&table);
  if (status != 0)
    return status;
  status = nnotes::InsertIds(table, {note});
  if (status == 0)
    status = NotesAddToFolder(db, 0, folder, table, 0);
  nnotes::FreeIdTable(table);
  return status;
}

}  // namespace

bool FindEarlierImports(DBHANDLE db, NOTEID folder, ImportRecords* records,
                        const ImportFileList& files, EarlierImports* earlier, std::string* error) {
  // States and notes are sized before the records are read, so a failed read or an empty record
  // set still leaves every file None at its own index.
  earlier->states.assign(files.size(), EarlierImports::None);
  earlier->notes.assign(files.size(), 0);
  earlier->identities.clear();
  std::map<std::string, ImportRecord> recorded;
  if (!records->Read(&recorded, error))
    return false;
  // With no records, identities stays empty and no file is hashed; ImportFolder then hashes each
  // file itself.
  if (recorded.empty())
    return true;
  earlier->identities.assign(files.size(), ImportedFile{});
  std::vector<NOTEID> members, all;
  if (nnotes::ListDocuments(db, folder, &members) != 0 || nnotes::ListDocuments(db, 0, &all) != 0) {
    *error = "cannot list the documents";
    return false;
  }
  std::set<NOTEID> inFolder(members.begin(), members.end()), inDatabase(all.begin(), all.end());
  for (size_t i = 0; i < files.size(); ++i) {
    ImportFile file = files[i];
    ImportedFile now;
    std::string unreadable;  // such a file is not imported either: the import says why
    // Refused or unreadable files stay None; the first IdentifyFile skips hashing, so it costs
    // only a stat and gives the canonical path the records are keyed by.
    if (!file.refusal.empty() || !IdentifyFile(file.path, false, &now, &unreadable))
      continue;
    auto record = recorded.find(now.path);
    // Only a file whose size and time match is read to compare its content.
    if (record == recorded.end() || record->second.file.size != now.size ||
        record->second.file.mtime != now.mtime ||
        !IdentifyFile(file.path, true, &now, &unreadable)) {
      continue;
    }
    // Kept even when the hash differs, so ImportFolder need not read the file again: a file with
    // the same size and time but new content stays None, is imported anew, and its record is
    // replaced.
    earlier->identities[i] = now;
    if (now.sha256 != record->second.file.sha256)
      continue;
    NOTEID note = record->second.note;
    // A note still in the folder counts as Filed whatever its filed flag; one recorded as filed
    // but since taken out of the folder falls through to None and is imported again.
    if (inFolder.count(note) != 0) {
      earlier->states[i] = EarlierImports::Filed;
    } else if (!record->second.filed && inDatabase.count(note) != 0) {
      earlier->states[i] = EarlierImports::Outside;
      earlier->notes[i] = note;
    }
  }
  return true;
}

ImportFileList LeaveOutImported(
    DBHANDLE db, NOTEID folder, const std::string& folderName, const ImportFileList& files,
    EarlierImports* earlier, ImportRecords* records, std::string* notRecorded,
    const std::function<void(size_t, const ImportedFile&, NOTEID)>& onFiled) {
  ImportFileList rest;
  EarlierImports left;
  size_t filedNow = 0;
  // Builds rest and left in step, so index j of rest matches index j of left's states, notes and
  // identities, as ImportFolder expects.
  for (size_t i = 0; i < files.size(); ++i) {
    if (earlier->states[i] == EarlierImports::Outside) {
      NOTEID note = earlier->notes[i];
      // Whether or not filing succeeds, an Outside file is left out of rest; a failure is only
      // said.
      STATUS status = FileDocument(db, folder, note);
      std::string error;
      if (status != 0) {
        PrintError(files[i].shown + ": note ID " + std::to_string(note) +
                   ", stored outside every folder by an earlier run, cannot be added to " +
                   folderName + ": " + StatusLine(status));
      } else {
        ++filedNow;
        // A failed record leaves the document filed; the error goes to notRecorded.
        if (!records->Record(earlier->identities[i], note, true, &error))
          *notRecorded = error;
        if (onFiled)
          onFiled(i, earlier->identities[i], note);
      }
      continue;
    }
    if (earlier->states[i] == EarlierImports::Filed)
      continue;
    rest.push_back(files[i]);
    left.states.push_back(EarlierImports::None);
    left.notes.push_back(0);
    // Identities may be empty (no records), and left's then stays empty too.
    if (i < earlier->identities.size())
      left.identities.push_back(earlier->identities[i]);
  }
  // The count left out covers both Filed and Outside files: 10 files with 3 Filed and 2 Outside
  // give "5 of 10", importing the other 5.
  std::fprintf(stderr,
               "zarvo: --resume: %zu of %zu files are already imported into %s; importing the "
               "other %zu\n",
               files.size() - rest.size(), files.size(), folderName.c_str(), rest.size());
  if (filedNow > 0) {
    std::fprintf(stderr,
                 "zarvo: --resume: %zu of them, stored outside every folder by an earlier run, "
                 "%s now added to %s\n",
                 filedNow, filedNow == 1 ? "is" : "are", folderName.c_str());
  }
  *earlier = std::move(left);
  return rest;
}

void SayEarlierImports(const EarlierImports& earlier, const std::string& folderName) {
  // Only counts are said; nothing is filed or left out without --resume.
  size_t filed = std::count(earlier.states.begin(), earlier.states.end(), EarlierImports::Filed);
  size_t outside =
      std::count(earlier.states.begin(), earlier.states.end(), EarlierImports::Outside);
  if (filed > 0) {
    std::fprintf(stderr,
                 "zarvo: %zu of these files were imported into %s before; --resume skips them\n",
                 filed, folderName.c_str());
  }
  if (outside > 0) {
    std::fprintf(stderr,
                 "zarvo: %zu of these files were stored outside every folder before; --resume "
                 "adds them to %s\n",
                 outside, folderName.c_str());
  }
}

}  // namespace client
