// zarvo import: runs the importer library once per message file into a folder, as the Notes
// client runs its import filter. It records each file imported, says every failure, stops
// between two files when interrupted or when the database's disk is full, and can be run
// again: --resume leaves out the files an earlier run imported into the folder. With --tree
// each directory of a tree goes into the folder of the same path, folder after folder, and
// --manifest keeps a row per file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/filter_library.h"
#include "client/filter_run.h"
#include "client/folder_tree.h"
#include "client/import_files.h"
#include "client/import_records.h"
#include "client/import_resume.h"
#include "client/import_tree.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
#include "client/manifest.h"
#include "client/progress.h"
#include "client/visible_text.h"
#include "host/filter_context.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"

namespace client {
namespace {

// The document among `stored` (those an import stored) that is still in the database but not
// in the folder, or 0: the importer could neither file nor remove it.
NOTEID LeftOutsideFolders(DBHANDLE db, NOTEID folder, const std::vector<NOTEID>& stored) {
  if (stored.empty())
    return 0;
  std::vector<NOTEID> members;
  nnotes::ListDocuments(db, folder, &members);
  for (NOTEID id : stored) {
    nnotes::Note note;
    if (nnotes::ReadNote(db, id, &note) == 0 &&
        std::find(members.begin(), members.end(), id) == members.end()) {
      return id;
    }
  }
  return 0;
}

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

// The manifest's `file`: relative to the tree's root, or as the file was given.
std::string ManifestPath(const ImportRun& run, const ImportFile& file) {
  if (run.root.empty())
    return file.shown;
  std::filesystem::path relative =
      std::filesystem::path(file.path).lexically_normal().lexically_relative(run.root);
  return relative.empty() || *relative.begin() == ".." ? file.path : relative.string();
}

// Looks up what earlier imports into the folder did with its files; with --resume leaves out
// those imported before, without it says how many there are. False when --resume cannot read
// the records (said).
bool LookBack(ImportRun* run, bool resume, FolderImport* folder) {
  ImportRecords records(run->database, folder->folder);
  std::string error;
  if (!FindEarlierImports(run->db, folder->folder, &records, folder->files, &folder->earlier,
                          &error)) {
    if (resume) {
      PrintError("--resume: " + error);
      return false;
    }
    PrintError(error);
  }
  auto filed = [run, folder](size_t i, const ImportedFile& file, NOTEID note) {
    if (run->manifest != nullptr) {
      run->manifest->Add({ManifestPath(*run, folder->files[i]), std::to_string(file.size),
                          file.sha256, folder->name, std::to_string(note), ResultImported,
                          "stored outside every folder by an earlier run, now added to it"});
    }
  };
  if (resume) {
    folder->files = LeaveOutImported(run->db, folder->folder, folder->name, folder->files,
                                     &folder->earlier, &records, &run->notRecorded, filed);
  } else {
    SayEarlierImports(folder->earlier, folder->name);
  }
  return true;
}

// Imports the files of `folder` one by one, each recorded and given its row of the manifest as
// soon as it is done, and says how many went into the folder (with `sayEmpty` also when there
// were none). Stops at the first file once interrupted or once the database takes no more.
void ImportFolder(ImportRun* run, const FolderImport& folder, bool sayEmpty) {
  ImportRecords records(run->database, folder.folder);
  BYTE context[64] = {0};
  WriteContextField(context, FilterContextDatabaseHandle, run->db);
  WriteContextField(context, FilterContextFolderNoteId, folder.folder);
  size_t imported = 0, outside = 0, done = 0;
  for (size_t i = 0; i < folder.files.size() && !run->full; ++i) {
    ImportFile file = folder.files[i];
    if (Interrupted()) {
      run->interrupted = true;
      break;
    }
    // A database that stayed locked, or whose file system is full, takes no more files.
    if (STATUS trouble = RunStopper(); trouble != 0) {
      run->stoppedFor = DatabaseTrouble(trouble);
      break;
    }
    ++done;
    if (!file.refusal.empty()) {
      PrintError(file.shown + ": not imported: " + file.refusal);
      if (run->manifest != nullptr) {
        run->manifest->Add(
            {ManifestPath(*run, file), "", "", folder.name, "", ResultNotImported, file.refusal});
      }
      StepProgress();
      continue;
    }
    // The file as it is imported, for the records; hashed already when it was looked up (no
    // file was when the folder has no import records).
    ImportedFile identity =
        i < folder.earlier.identities.size() ? folder.earlier.identities[i] : ImportedFile{};
    std::string identityError;
    if (identity.sha256.empty() && !IdentifyFile(file.path, true, &identity, &identityError))
      identity.path.clear();
    std::string dos = kernel32::DosPath(file.path);
    int before = MessagesShown();
    run->stored.clear();
    nnotes::TakeFailure(run->db);
    if (!run->armed)
      ArmTestFailCall();  // once: the count runs on across the files
    run->armed = true;
    DHANDLE tables = nnotes::IdTableMark();
    STATUS status = run->importView(context, 0, nullptr, 0, dos.c_str());
    // The importer cannot free the ID table it files the document through: the client does,
    // or an import of 100,000 files would keep 100,000 of them.
    nnotes::FreeIdTablesSince(tables);
    bool filed = status == 0 && MessagesShown() == before;
    run->full = !filed && nnotes::TakeFailure(run->db) == nnotes::ErrDatabaseFull;
    NOTEID left = !filed ? LeftOutsideFolders(run->db, folder.folder, run->stored)
                  : run->stored.size() == 1 ? run->stored.back()
                                            : 0;
    // The space set aside lets the document the importer could not remove for want of space
    // go after all, or be recorded; once given back, the disk is full and the run stops.
    auto giveBack = [run]() { return run->reserve->Release() && (run->full = true); };
    if (run->full && left != 0 && giveBack() && NotesDeleteNote(run->db, left, 0) == 0) {
      PrintError(file.shown + ": note ID " + std::to_string(left) + " is removed again");
      left = 0;
    }
    // Recorded as soon as it is done. A document whose record cannot be written would be
    // imported again by --resume: a filed one is taken out again, so that the file counts as
    // not imported, as it will be next time.
    std::string recordError = identityError;
    bool recorded = false, recordFull = false;
    if (left != 0 && !identity.path.empty()) {
      recorded = records.Record(identity, left, filed, &recordError, &recordFull);
      if (!recorded && recordFull && giveBack())
        recorded = records.Record(identity, left, filed, &recordError, &recordFull);
    }
    run->full = run->full || recordFull;
    std::string why;  // why the file is not imported, for the manifest
    if (filed && left != 0 && !identity.path.empty() && !recorded &&
        (NotesDeleteNote(run->db, left, 0) == 0 ||
         (giveBack() && NotesDeleteNote(run->db, left, 0) == 0))) {
      filed = false;
      left = 0;
      status = 0;
      why = "its record for --resume cannot be written: " + recordError;
      PrintError(file.shown + ": not imported: " + why);
    } else if (filed && !recorded) {
      run->notRecorded =
          file.shown + ": " + (left == 0 ? "the note ID of its document is unknown" : recordError);
    }
    const char* result = ResultNotImported;
    if (filed) {
      ++imported;
      result = ResultImported;
    } else if (left != 0) {
      ++outside;
      result = ResultOutside;
      why = "stored outside every folder" +
            std::string(recorded ? "; --resume adds it to the folder" : "");
      PrintError(file.shown + ": stored outside every folder as note ID " + std::to_string(left) +
                 (recorded ? "; --resume adds it to the folder" : ""));
      if (!recorded)
        run->notRecorded = file.shown + ": " + recordError;
    } else if (status != 0 || MessagesShown() != before) {
      std::string returned = status != 0 ? "the filter returned " + StatusLine(status) : "";
      why = !returned.empty() ? returned : LastMessage();
      PrintError(file.shown + ": not imported" + (status != 0 ? " (" + returned + ")" : ""));
    }
    if (run->manifest != nullptr) {
      bool read = !identity.path.empty();
      run->manifest->Add({ManifestPath(*run, file), read ? std::to_string(identity.size) : "",
                          read ? identity.sha256 : "", folder.name,
                          left != 0 ? std::to_string(left) : "", result, why});
    }
    StepProgress();
  }
  run->done += done;
  run->imported += imported;
  run->outside += outside;
  if (folder.files.empty() && !sayEmpty)
    return;
  // Above the progress bar, which goes on over the folders after this one.
  size_t failed = done - imported - outside;
  PrintError(std::to_string(imported) + " of " + std::to_string(folder.files.size()) +
             " message files imported into " + folder.name +
             (failed > 0 ? "; " + std::to_string(failed) + " not imported" : "") +
             (outside > 0 ? "; " + std::to_string(outside) + " stored outside every folder" : ""));
}

}  // namespace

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
