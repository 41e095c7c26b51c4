// zarvo export --tree: a whole mailbox as a tree of directories. The exporter is run once per
// folder, as a user who selects a folder and exports it would run it, into the folder's own
// directory (folder_tree.h); the documents in no folder go into the root. A document in two
// folders is written into both directories. Each run is a flat export of its own: its repair,
// its records for --resume and its summary; one progress bar goes over the whole tree, and a
// signal stops the whole tree after the note under way.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/client_host.h"
#include "client/export_command.h"
#include "client/folder_tree.h"
#include "client/interrupt.h"
#include "client/progress.h"
#include "client/visible_text.h"
#include "platform/nnotes/nnotes.h"

namespace client {
namespace {

// One run of the exporter: a folder's documents (or those in no folder) and their directory.
struct TreeRun {
  NOTEID folder = 0;
  std::string name;      // "" for the documents in no folder
  std::string relative;  // "" for the root
  bool changed = false;  // the directory is not named as the folder is
  std::vector<NOTEID> ids;
};

// The runs of the tree: the documents in no folder first, then every folder in the order of
// its directory (parents before their children). False after saying why.
bool PlanRuns(DBHANDLE db, std::vector<TreeRun>* runs) {
  std::vector<nnotes::FolderInfo> folders;
  std::vector<NOTEID> all;
  if (nnotes::ListFolders(db, &folders) != 0 || nnotes::ListDocuments(db, 0, &all) != 0) {
    PrintError("cannot list the folders and documents of the database");
    return false;
  }
  std::set<NOTEID> filed;
  std::vector<TreeRun> byFolder;
  for (const FolderDirectory& directory : FolderDirectories(folders)) {
    TreeRun run{directory.folder, directory.name, directory.relative, directory.changed, {}};
    if (nnotes::ListDocuments(db, directory.folder, &run.ids) != 0) {
      PrintError("cannot list the documents of the folder \"" + directory.name + "\"");
      return false;
    }
    filed.insert(run.ids.begin(), run.ids.end());
    byFolder.push_back(std::move(run));
  }
  std::sort(byFolder.begin(), byFolder.end(),
            [](const TreeRun& a, const TreeRun& b) { return a.relative < b.relative; });
  TreeRun unfiled;
  for (NOTEID id : all) {
    if (filed.count(id) == 0)
      unfiled.ids.push_back(id);
  }
  runs->clear();
  runs->push_back(std::move(unfiled));
  for (TreeRun& run : byFolder)
    runs->push_back(std::move(run));
  return true;
}

}  // namespace

int ExportTree(ExportSetup* setup) {
  std::vector<TreeRun> runs;
  if (!PlanRuns(setup->db, &runs))
    return ExitFailed;
  size_t total = 0;
  for (const TreeRun& run : runs)
    total += run.ids.size();
  setup->tree = true;
  const std::filesystem::path& root = setup->root;
  BeginProgress(total);
  size_t exported = 0, notMail = 0, failed = 0, folders = 0;
  int result = ExitOk;
  std::string stoppedAt;
  for (const TreeRun& run : runs) {
    // A signal that came as the last note of the run before finished stops the tree here.
    std::string named =
        run.name.empty() ? "the documents in no folder" : "the folder \"" + run.name + "\"";
    if (Interrupted()) {
      stoppedAt = named;
      result = InterruptedExitStatus();
      break;
    }
    if (run.relative.empty() && run.ids.empty())
      continue;  // no document outside the folders: nothing to write into the root
    std::filesystem::path target = run.relative.empty() ? root : root / run.relative;
    if (run.changed) {
      PrintError("folder \"" + run.name + "\" is written to " + target.string() +
                 ", a name Windows allows");
    }
    ExportOutcome outcome;
    int status = ExportInto(setup, run.folder, run.name, run.ids, target, &outcome);
    folders += run.relative.empty() ? 0 : 1;
    exported += outcome.exported;
    notMail += outcome.notMail;
    failed += outcome.failed.size();
    if (status != ExitOk && result == ExitOk)
      result = status;
    if (outcome.stopped) {
      stoppedAt = named;
      result = status;
      break;
    }
  }
  EndProgress();
  std::fprintf(stderr,
               "zarvo: in all: exported %zu, skipped %zu, failed %zu; %zu folders in the tree "
               "under %s\n",
               exported, notMail, failed, folders, Visible(root.string()).c_str());
  if (!stoppedAt.empty()) {
    PrintError("the export of the tree stopped at " + stoppedAt +
               "; --tree --resume exports the rest");
  }
  return result;
}

}  // namespace client
