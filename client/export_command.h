// What `zarvo export` does for one directory, shared by a flat export (one run of the exporter
// into DIR) and a tree export (export_tree.cc: one run per folder, each into its directory).
#ifndef ZARVO_CLIENT_EXPORT_COMMAND_H_
#define ZARVO_CLIENT_EXPORT_COMMAND_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "client/export_watch.h"
#include "client/filter_library.h"
#include "client/manifest.h"
#include "host/windows_types.h"

namespace client {

// What every run of an export command shares.
struct ExportSetup {
  DBHANDLE db = 0;
  std::string database;   // its path, as given
  bool readOnly = false;  // opened read-only: nothing is recorded, the log is only shown
  bool quiet = false;
  bool resume = false;
  FilterEntry exportView;
  Manifest* manifest = nullptr;  // null: none kept
  std::filesystem::path root;    // DIR, that the manifest's paths are relative to
  bool tree = false;   // one run of many: the bar is the caller's, and an empty run is left out
  bool armed = false;  // the test's failing call is armed (once, at the first run)
};

// Runs the exporter over `ids` into `target` (created when needed), the documents of the
// folder note `folder` named `folderName` (0 and "" for none): repairs what a killed run left
// there, leaves out with --resume what earlier runs exported there, writes each note's row of
// the manifest, and says how the run went. *outcome is what the watch saw. Returns the exit
// status of the run, as a flat export's: ExitOk, ExitFailed, or the interrupted status when a
// signal stopped it (outcome->stopped).
int ExportInto(ExportSetup* setup, NOTEID folder, const std::string& folderName,
               std::vector<NOTEID> ids, const std::filesystem::path& target,
               ExportOutcome* outcome);

// Exports every folder of the database into its directory under setup->root (folder_tree.h),
// one run of the exporter each, and the documents in no folder into the root itself; says
// each folder whose directory is not named as the folder is, and the counts of every run and
// in total. Stops at the first run that a signal or the database stopped. Returns the exit
// status as a flat export's.
int ExportTree(ExportSetup* setup);

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORT_COMMAND_H_
