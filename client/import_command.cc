// zarvo import: runs the importer library once per message file into a folder, as the Notes
// client runs its import filter. It records each file imported, says every failure, stops
// between two files when interrupted or when the database's disk is full, and can be run
// again: --resume leaves out the files an earlier run imported into the folder.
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
#include "client/import_files.h"
#include "client/import_records.h"
#include "client/import_resume.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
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

}  // namespace

int CommandImport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage =
      "zarvo import DB [--folder F [--create-folder]] [--resume] [--quiet] "
      "[--filters native|windows] [--wait SECONDS] FILE|FOLDER...";
  bool windows = false;
  if (!ParseArgs(argc, argv, 0, {"--folder", "--filters", "--wait"},
                 {"--create-folder", "--quiet", "--resume"}, &args, &error) ||
      args.positional.size() < 2 ||
      !ParseFilterBuild(args.Value("--filters", "native"), &windows)) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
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
  std::string folderName = args.Value("--folder", "Inbox");
  NOTEID folder = 0;
  bool found = nnotes::FindFolder(db, folderName, &folder) == 0;
  if (!found && args.Has("--create-folder") && nnotes::CreateFolder(db, folderName, &folder) == 0) {
    found = true;
  }
  if (!found) {
    PrintError("no folder named \"" + folderName +
               "\" (see: zarvo folders DB; --create-folder makes it)");
    nnotes::CloseDatabase(db);
    return ExitUsage;
  }
  FilterEntry importView = LoadFilter("zarvoimport", "ImportView", windows);
  if (importView == nullptr) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  // The importer's temporary files that killed imports left, holding message text.
  std::string temporaryFolder = ImportTemporaryFolder();
  if (size_t stale = temporaryFolder.empty() ? 0 : RemoveStaleImportFilesIn(temporaryFolder))
    std::fprintf(stderr, "zarvo: removed %zu temporary file%s that killed imports left\n", stale,
                 stale == 1 ? "" : "s");
  ImportFileList files =
      ImportFiles(std::vector<std::string>(args.positional.begin() + 1, args.positional.end()));
  std::error_code ignored;
  ImportRecords records(std::filesystem::absolute(args.positional[0], ignored).string(), folder);
  EarlierImports earlier;
  if (!FindEarlierImports(db, folder, &records, files, &earlier, &error)) {
    if (args.Has("--resume")) {
      PrintError("--resume: " + error);
      nnotes::CloseDatabase(db);
      return ExitFailed;
    }
    PrintError(error);
  }
  std::string notRecorded;
  if (args.Has("--resume")) {
    files = LeaveOutImported(db, folder, folderName, files, &earlier, &records, &notRecorded);
  } else {
    SayEarlierImports(earlier, folderName);
  }
  BYTE context[64] = {0};
  WriteContextField(context, FilterContextDatabaseHandle, db);
  WriteContextField(context, FilterContextFolderNoteId, folder);
  // The documents the importer stores, told as each is stored: the note ID of a file's
  // document, and of one it could not file.
  std::vector<NOTEID> stored;
  nnotes::SetNewNoteListener([&stored](NOTEID id) { stored.push_back(id); });
  size_t imported = 0, outside = 0, done = 0;
  bool full = false, armed = false;
  SpaceReserve reserve(
      std::filesystem::absolute(args.positional[0], ignored).string() + "-zarvo-reserve",
      int64_t{1} << 20);
  CatchInterrupts();
  BeginProgress(files.size());
  std::string stoppedFor;
  for (size_t i = 0; i < files.size() && !full; ++i) {
    ImportFile file = files[i];
    if (Interrupted())
      break;
    // A database that stayed locked, or whose file system is full, takes no more files.
    if (STATUS trouble = RunStopper(); trouble != 0) {
      stoppedFor = DatabaseTrouble(trouble);
      break;
    }
    ++done;
    if (!file.refusal.empty()) {
      PrintError(file.shown + ": not imported: " + file.refusal);
      StepProgress();
      continue;
    }
    // The file as it is imported, for the records; hashed already when it was looked up.
    ImportedFile identity = i < earlier.identities.size() ? earlier.identities[i] : ImportedFile{};
    std::string identityError;
    if (identity.sha256.empty() && !IdentifyFile(file.path, true, &identity, &identityError))
      identity.path.clear();
    std::string dos = kernel32::DosPath(file.path);
    int before = MessagesShown();
    stored.clear();
    nnotes::TakeFailure(db);
    if (!armed)
      ArmTestFailCall();  // once: the count runs on across the files
    armed = true;
    DHANDLE tables = nnotes::IdTableMark();
    STATUS status = importView(context, 0, nullptr, 0, dos.c_str());
    // The importer cannot free the ID table it files the document through: the client does,
    // or an import of 100,000 files would keep 100,000 of them.
    nnotes::FreeIdTablesSince(tables);
    bool filed = status == 0 && MessagesShown() == before;
    full = !filed && nnotes::TakeFailure(db) == nnotes::ErrDatabaseFull;
    NOTEID left = !filed               ? LeftOutsideFolders(db, folder, stored)
                  : stored.size() == 1 ? stored.back()
                                       : 0;
    // The space set aside lets the document the importer could not remove for want of space
    // go after all, or be recorded; once given back, the disk is full and the run stops.
    auto giveBack = [&reserve, &full]() { return reserve.Release() && (full = true); };
    if (full && left != 0 && giveBack() && NotesDeleteNote(db, left, 0) == 0) {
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
    full = full || recordFull;
    if (filed && left != 0 && !identity.path.empty() && !recorded &&
        (NotesDeleteNote(db, left, 0) == 0 || (giveBack() && NotesDeleteNote(db, left, 0) == 0))) {
      filed = false;
      left = 0;
      status = 0;
      PrintError(file.shown +
                 ": not imported: its record for --resume cannot be written: " + recordError);
    } else if (filed && !recorded) {
      notRecorded =
          file.shown + ": " + (left == 0 ? "the note ID of its document is unknown" : recordError);
    }
    if (filed) {
      ++imported;
    } else if (left != 0) {
      ++outside;
      PrintError(file.shown + ": stored outside every folder as note ID " + std::to_string(left) +
                 (recorded ? "; --resume adds it to the folder" : ""));
      if (!recorded)
        notRecorded = file.shown + ": " + recordError;
    } else if (status != 0 || MessagesShown() != before) {
      PrintError(file.shown + ": not imported" +
                 (status != 0 ? " (the filter returned " + StatusLine(status) + ")" : ""));
    }
    StepProgress();
  }
  EndProgress();
  nnotes::SetNewNoteListener(nullptr);
  reserve.Release();
  // A temporary file of this run that the importer could not delete (the platform refused)
  // holds message text: it goes now, not at the next run.
  if (!temporaryFolder.empty())
    RemoveStaleImportFilesIn(temporaryFolder);
  size_t failed = done - imported - outside;
  std::fprintf(stderr, "zarvo: %zu of %zu message files imported into %s", imported, files.size(),
               Visible(folderName).c_str());
  if (failed > 0)
    std::fprintf(stderr, "; %zu not imported", failed);
  if (outside > 0)
    std::fprintf(stderr, "; %zu stored outside every folder", outside);
  std::fprintf(stderr, "\n");
  bool lost = StoreKeptLog() > 0;
  lost = SayLostLogLines() || lost;
  lost = SayDamage(db, args.positional[0]) || lost;
  if (!notRecorded.empty())
    PrintError("this run is not wholly recorded for --resume: " + notRecorded);
  nnotes::CloseDatabase(db);
  if (full) {
    PrintError("stopped after " + std::to_string(done) + " of " + std::to_string(files.size()) +
               " files: " + nnotes::StatusText(nnotes::ErrDatabaseFull) +
               "; --resume imports the rest once there is space");
    return ExitFailed;
  }
  if (!stoppedFor.empty()) {
    PrintError("stopped after " + std::to_string(done) + " of " + std::to_string(files.size()) +
               " files: " + stoppedFor + "; --resume imports the rest");
    return ExitFailed;
  }
  if (done < files.size()) {
    std::fprintf(stderr, "zarvo: stopped after %zu of %zu files\n", done, files.size());
    return InterruptedExitStatus();
  }
  return failed + outside > 0 || lost ? ExitFailed : ExitOk;
}

}  // namespace client
