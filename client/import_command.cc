// zarvo import: runs the importer library once per message file into a folder, as the Notes
// client runs its import filter. It records each file imported, says every failure, stops
// between two files when interrupted or when the database's disk is full, and can be run
// again: --resume leaves out the files an earlier run imported into the folder. With --tree
// each directory of a tree goes into the folder of the same path, folder after folder, and
// --manifest keeps a row per file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/filter_library.h"
#include "client/filter_run.h"
#include "client/import_files.h"
#include "client/import_folder.h"
#include "client/import_records.h"
#include "client/import_tree.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
#include "client/manifest.h"
#include "client/progress.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"

namespace client {

int CommandImport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage =
      "zarvo import DB [--folder F [--create-folder]] [--resume] [--quiet] [--tree] "
      "[--manifest FILE] [--filters native|windows] [--wait SECONDS] FILE|FOLDER...";
  bool windows = false;
  if (!ParseArgs(argc, argv, 0, {"--folder", "--filters", "--wait", "--manifest"},
                 {"--create-folder", "--quiet", "--resume", "--tree"}, &args, &error) ||
      args.positional.size() < 2 || (args.Has("--manifest") && args.Value("--manifest").empty()) ||
      !ParseFilterBuild(args.Value("--filters", "native"), &windows)) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  std::error_code ignored;
  bool tree = args.Has("--tree");
  if (tree && (args.positional.size() != 2 ||
               !std::filesystem::is_directory(args.positional[1], ignored))) {
    PrintError("--tree takes one folder, the root of the tree: zarvo import DB --tree DIR");
    return ExitUsage;
  }
  if (args.Has("--wait") && !ApplyWaitOption(args.Value("--wait")))
    return ExitUsage;
  int failure = ExitUsage;
  DBHANDLE db = OpenDatabaseOrSay(args.positional[0], DatabaseUse::Write, &failure);
  if (db == 0)
    return failure;
  StartHost(db, args.positional[0]);
  if (STATUS writable = nnotes::WaitUntilWritable(db); StopsTheCommand(writable)) {
    PrintError(args.positional[0] + ": " + DatabaseTrouble(writable) + "; nothing was imported");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  Manifest manifest;
  if (int opened = OpenManifestOption(args, ImportManifestHeader, &manifest); opened != ExitOk) {
    nnotes::CloseDatabase(db);
    return opened;
  }
  std::string folderName = args.Value("--folder", "Inbox");
  std::vector<FolderImport> folders;
  if (tree) {
    std::vector<TreeFolder> found;
    if (!TreeFolders(db, args.positional[1], folderName, args.Has("--create-folder"), &found)) {
      nnotes::CloseDatabase(db);
      return ExitUsage;
    }
    for (TreeFolder& folder : found)
      folders.push_back({folder.folder, std::move(folder.name), std::move(folder.files), {}});
  } else {
    FolderImport folder;
    folder.name = folderName;
    bool found = nnotes::FindFolder(db, folderName, &folder.folder) == 0;
    if (!found && args.Has("--create-folder") &&
        nnotes::CreateFolder(db, folderName, &folder.folder) == 0) {
      found = true;
    }
    if (!found) {
      PrintError("no folder named \"" + folderName +
                 "\" (see: zarvo folders DB; --create-folder makes it)");
      nnotes::CloseDatabase(db);
      return ExitUsage;
    }
    folders.push_back(std::move(folder));
  }
  ImportRun run;
  run.db = db;
  run.database = std::filesystem::absolute(args.positional[0], ignored).string();
  run.manifest = manifest.IsOpen() ? &manifest : nullptr;
  if (tree) {
    run.root = std::filesystem::absolute(args.positional[1], ignored).lexically_normal();
    if (!run.root.has_filename() && run.root != run.root.root_path())
      run.root = run.root.parent_path();
  }
  run.importView = LoadFilter("zarvoimport", "ImportView", windows);
  if (run.importView == nullptr) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  // The importer's temporary files that killed imports left, holding message text.
  std::string temporaryFolder = ImportTemporaryFolder();
  if (size_t stale = temporaryFolder.empty() ? 0 : RemoveStaleImportFilesIn(temporaryFolder))
    std::fprintf(stderr, "zarvo: removed %zu temporary file%s that killed imports left\n", stale,
                 stale == 1 ? "" : "s");
  if (!tree) {
    folders[0].files =
        ImportFiles(std::vector<std::string>(args.positional.begin() + 1, args.positional.end()));
  }
  for (FolderImport& folder : folders) {
    if (folder.folder != 0 && !folder.files.empty() &&
        !LookBack(&run, args.Has("--resume"), &folder)) {
      nnotes::CloseDatabase(db);
      return ExitFailed;
    }
    run.files += folder.files.size();
  }
  // The documents the importer stores, told as each is stored: the note ID of a file's
  // document, and of one it could not file.
  nnotes::SetNewNoteListener([&run](NOTEID id) { run.stored.push_back(id); });
  SpaceReserve reserve(run.database + "-zarvo-reserve", int64_t{1} << 20);
  run.reserve = &reserve;
  CatchInterrupts();
  BeginProgress(run.files);
  for (const FolderImport& folder : folders) {
    if (run.full || run.interrupted || !run.stoppedFor.empty())
      break;
    ImportFolder(&run, folder, !tree);
  }
  EndProgress();
  nnotes::SetNewNoteListener(nullptr);
  reserve.Release();
  // A temporary file of this run that the importer could not delete (the platform refused)
  // holds message text: it goes now, not at the next run.
  if (!temporaryFolder.empty())
    RemoveStaleImportFilesIn(temporaryFolder);
  size_t failed = run.done - run.imported - run.outside;
  if (tree) {
    std::fprintf(stderr, "zarvo: in all: %zu of %zu message files imported", run.imported,
                 run.files);
    if (failed > 0)
      std::fprintf(stderr, "; %zu not imported", failed);
    if (run.outside > 0)
      std::fprintf(stderr, "; %zu stored outside every folder", run.outside);
    std::fprintf(stderr, "\n");
  }
  bool lost = StoreKeptLog() > 0;
  lost = SayLostLogLines() || lost;
  lost = SayDamage(db, args.positional[0]) || lost;
  if (!run.notRecorded.empty())
    PrintError("this run is not wholly recorded for --resume: " + run.notRecorded);
  nnotes::CloseDatabase(db);
  if (!manifest.Close()) {
    PrintError("the manifest is not whole: " + manifest.Failure());
    lost = true;
  }
  std::string stoppedAfter =
      "stopped after " + std::to_string(run.done) + " of " + std::to_string(run.files) + " files";
  if (run.full) {
    PrintError(stoppedAfter + ": " + nnotes::StatusText(nnotes::ErrDatabaseFull) +
               "; --resume imports the rest once there is space");
    return ExitFailed;
  }
  if (!run.stoppedFor.empty()) {
    PrintError(stoppedAfter + ": " + run.stoppedFor + "; --resume imports the rest");
    return ExitFailed;
  }
  if (run.done < run.files) {
    PrintError(stoppedAfter);
    return InterruptedExitStatus();
  }
  return failed + run.outside > 0 || lost ? ExitFailed : ExitOk;
}

}  // namespace client
