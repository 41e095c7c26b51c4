// One folder's files run through the importer for `zarvo import`, and what the folders of one
// import share. Each file is recorded for --resume and given its row of the manifest as soon as
// it is done; a document the importer stored but could neither file nor remove is found, said
// and recorded; the run stops between two files once interrupted, or once the database is
// full or stays locked.
#ifndef ZARVO_CLIENT_IMPORT_FOLDER_H_
#define ZARVO_CLIENT_IMPORT_FOLDER_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "client/filter_library.h"
#include "client/import_files.h"
#include "client/import_resume.h"
#include "host/windows_types.h"

namespace client {

class Manifest;
class SpaceReserve;

// What the folders of one import share, and its counts over all of them.
struct ImportRun {
  DBHANDLE db = 0;
  std::string database;  // its absolute path
  FilterEntry importView;
  Manifest* manifest = nullptr;  // null: none kept
  std::filesystem::path root;    // --tree DIR, that the manifest's paths are relative to
  SpaceReserve* reserve = nullptr;
  std::vector<NOTEID> stored;  // the documents the importer stored for the file under way
  bool armed = false;
  bool full = false;         // the database's file system is full
  bool interrupted = false;  // a signal came
  std::string stoppedFor;    // why the database stopped the run ("" while it did not)
  std::string notRecorded;   // a file whose import is not recorded for --resume, and why
  size_t files = 0, done = 0, imported = 0, outside = 0;
};

// The files of one folder.
struct FolderImport {
  NOTEID folder = 0;  // 0: none could be found or made (every file is refused)
  std::string name;
  ImportFileList files;
  EarlierImports earlier;
};

// Looks up what earlier imports into `folder` did with its files; with `resume` leaves out
// those imported before, without it says how many there are. False when --resume cannot read
// the records (said).
bool LookBack(ImportRun* run, bool resume, FolderImport* folder);

// Imports the files of `folder` one by one, each recorded and given its row of the manifest as
// soon as it is done, and says how many went into the folder (with `sayEmpty` also when there
// were none). Stops at the first file once interrupted or once the database takes no more.
void ImportFolder(ImportRun* run, const FolderImport& folder, bool sayEmpty);

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_FOLDER_H_
