// What earlier imports into a folder did with the files of a new run, from the import
// records: for `zarvo import --resume`, which leaves out the files imported before and files
// the documents an earlier run stored outside every folder, and for a plain rerun, which says
// how many of its files were imported before.
#ifndef ZARVO_CLIENT_IMPORT_RESUME_H_
#define ZARVO_CLIENT_IMPORT_RESUME_H_

#include <functional>
#include <string>
#include <vector>

#include "client/import_files.h"
#include "client/import_records.h"
#include "host/windows_types.h"

namespace client {

// What the import records say of the files of a run, file by file.
struct EarlierImports {
  enum State { None, Filed, Outside };
  std::vector<State> states;
  std::vector<NOTEID> notes;  // the document of a file Outside
  // Each file hashed on the way (else empty); none at all when there are no records.
  std::vector<ImportedFile> identities;
};

// For each of `files`, whether an earlier run imported the same file into `folder`: its
// document is still in the folder (Filed), or was stored outside every folder and is still in
// the database (Outside). False with *error when the records cannot be read.
bool FindEarlierImports(DBHANDLE db, NOTEID folder, ImportRecords* records,
                        const ImportFileList& files, EarlierImports* earlier, std::string* error);

// For --resume: the files of `files` left to import. The documents that an earlier run stored
// outside every folder are added to it and recorded as filed, each told to `onFiled` (may be
// empty) with its file's index, identity and note; what is left out is said.
ImportFileList LeaveOutImported(
    DBHANDLE db, NOTEID folder, const std::string& folderName, const ImportFileList& files,
    EarlierImports* earlier, ImportRecords* records, std::string* notRecorded,
    const std::function<void(size_t, const ImportedFile&, NOTEID)>& onFiled = {});

// For a run without --resume: says how many of its files were imported before.
void SayEarlierImports(const EarlierImports& earlier, const std::string& folderName);

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_RESUME_H_
