// The client's filter commands, run the way the Notes client runs its filters: export runs
// the exporter library over a selection, handing it out note by note, and import runs the
// importer once per message file. Both say every failure, stop between two notes or files
// when interrupted (exit status 130), and can be run again: export --resume leaves out what
// an earlier run exported into the same folder, import --resume the files an earlier run
// imported into it.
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
#include "client/export_records.h"
#include "client/export_target.h"
#include "client/export_watch.h"
#include "client/filter_library.h"
#include "client/import_files.h"
#include "client/import_records.h"
#include "client/interrupt.h"
#include "client/leftovers.h"
#include "client/progress.h"
#include "client/visible_text.h"
#include "host/filter_context.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/fault.h"

namespace client {
namespace {

// The platform call to fail once a filter has control (0: none), from ZARVO_TEST_FAIL_CALL.
int TestFailCall = 0;

// Arms the test's failing call, as the client hands control to the filter: the calls of the
// client's own database work before it are not counted.
void ArmTestFailCall() {
  if (TestFailCall > 0)
    fault::FailNthCall(TestFailCall, nnotes::ErrDatabaseIo, E_FAIL);
}

// Says how many log lines of the run the Notes library could not write (a filter cannot tell:
// it has no status for them); whether there were any.
bool SayLostLogLines() {
  size_t lost = nnotes::LostLogLines();
  if (lost > 0) {
    PrintError(std::to_string(lost) + (lost == 1 ? " log line" : " log lines") +
               " of this run could not be written: the log lacks " + (lost == 1 ? "it" : "them"));
  }
  return lost > 0;
}

void WriteField(BYTE* context, size_t offset, DWORD value) {
  std::memcpy(context + offset, &value, sizeof(value));
}

int Result(STATUS status) {
  if (status != 0) {
    PrintError("the filter returned " + StatusLine(status));
    return ExitFailed;
  }
  return MessagesShown() > 0 ? ExitFailed : ExitOk;
}

// The notes to export and their folder (0 for the whole database): the documents of
// --folder, or the --id notes, which must then be in that folder. A usage error is said and
// returned as ExitUsage.
int SelectNotes(DBHANDLE db, const Args& args, NOTEID* folder, std::vector<NOTEID>* ids) {
  std::string folderName = args.Value("--folder");
  if (!folderName.empty() && nnotes::FindFolder(db, folderName, folder) != 0) {
    PrintError("no folder named \"" + folderName + "\" (see: zarvo folders DB)");
    return ExitUsage;
  }
  std::vector<NOTEID> members;
  if ((!args.Has("--id") || *folder != 0) && nnotes::ListDocuments(db, *folder, &members) != 0) {
    PrintError("cannot list the documents");
    return ExitFailed;
  }
  if (!args.Has("--id")) {
    *ids = std::move(members);
    return ExitOk;
  }
  std::set<NOTEID> inFolder(members.begin(), members.end());
  for (const std::string& text : args.Values("--id")) {
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    nnotes::Note note;
    if (text.empty() || *end != '\0' ||
        nnotes::ReadNote(db, static_cast<NOTEID>(value), &note) != 0 ||
        note.noteClass != nnotes::NoteClassDocument) {
      PrintError("no document with note ID " + text);
      return ExitUsage;
    }
    if (!folderName.empty() && inFolder.count(static_cast<NOTEID>(value)) == 0) {
      PrintError("note ID " + text + " is not in the folder \"" + folderName +
                 "\" (see: zarvo list DB --folder " + folderName + ")");
      return ExitUsage;
    }
    ids->push_back(static_cast<NOTEID>(value));
  }
  return ExitOk;
}

// For --resume: takes out of `ids` the notes already exported into `folder`, and says how
// many. False when the records cannot be read (said).
bool LeaveOutExported(ExportRecords* records, const std::string& folder, std::vector<NOTEID>* ids) {
  std::set<NOTEID> exported;
  std::string error;
  if (!records->ExportedNotes(&exported, &error)) {
    PrintError("--resume: " + error);
    return false;
  }
  size_t selected = ids->size();
  ids->erase(
      std::remove_if(ids->begin(), ids->end(), [&](NOTEID id) { return exported.count(id) != 0; }),
      ids->end());
  std::fprintf(stderr,
               "zarvo: --resume: %zu of %zu selected notes are already exported into %s; "
               "exporting the other %zu\n",
               selected - ids->size(), selected, Visible(folder).c_str(), ids->size());
  return true;
}

// Says how the run went: the counts, the likely cause of failures, whether it was stopped,
// whether it was recorded. Returns the interrupted status (130, 129 for a hang-up), ExitFailed
// when a note failed or the database stopped the run, or ExitOk.
int ReportExport(const ExportOutcome& outcome, size_t selected, const std::string& folder,
                 const std::string& database, bool readOnly) {
  std::string counts = LoggedExported() >= 0
                           ? "exported " + std::to_string(outcome.exported) + ", skipped " +
                                 std::to_string(outcome.notMail) + ", failed " +
                                 std::to_string(outcome.failed.size()) + "; "
                           : "";
  std::string log = readOnly ? "" : "; the log: zarvo log " + database;
  std::fprintf(stderr, "zarvo: %smessage files in %s%s\n", counts.c_str(), Visible(folder).c_str(),
               Visible(log).c_str());
  if (!outcome.failed.empty()) {
    std::string cause = LikelyCause(folder, outcome.failedFiles);
    PrintError(cause.empty() ? "the lines of the failed notes above say what went wrong"
                             : "likely cause: " + cause);
  }
  if (!outcome.notRecorded.empty())
    PrintError("this run is not recorded for --resume: " + outcome.notRecorded);
  if (outcome.stopped) {
    std::string why = outcome.stoppedFor.empty() ? "" : ": " + outcome.stoppedFor;
    PrintError("stopped after " + std::to_string(outcome.handedOut) + " of " +
               std::to_string(selected) + " notes" + why + "; --resume exports the rest");
    return outcome.stoppedFor.empty() ? InterruptedExitStatus() : ExitFailed;
  }
  // The filter ended before the end of the selection (it stopped on a failure, or its scan
  // of the selection ended early): the notes it never reached are not exported.
  if (outcome.handedOut < selected) {
    PrintError("the run ended after " + std::to_string(outcome.handedOut) + " of " +
               std::to_string(selected) + " notes; --resume exports the rest");
    return ExitFailed;
  }
  return outcome.failed.empty() && !outcome.closeFailed ? ExitOk : ExitFailed;
}

// What the import records say of the files of a run, file by file.
struct EarlierImports {
  enum State { None, Filed, Outside };
  std::vector<State> states;
  std::vector<NOTEID> notes;             // the document of a file Outside
  std::vector<ImportedFile> identities;  // each file hashed on the way (else empty)
};

// For each of `files`, whether an earlier run imported the same file into `folder`: its
// document is still in the folder (Filed), or was stored outside every folder and is still in
// the database (Outside). False with *error when the records cannot be read.
bool FindEarlierImports(DBHANDLE db, NOTEID folder, ImportRecords* records,
                        const std::vector<ImportFile>& files, EarlierImports* earlier,
                        std::string* error) {
  earlier->states.assign(files.size(), EarlierImports::None);
  earlier->notes.assign(files.size(), 0);
  earlier->identities.assign(files.size(), ImportedFile{});
  std::map<std::string, ImportRecord> recorded;
  if (!records->Read(&recorded, error))
    return false;
  if (recorded.empty())
    return true;
  std::vector<NOTEID> members, all;
  if (nnotes::ListDocuments(db, folder, &members) != 0 || nnotes::ListDocuments(db, 0, &all) != 0) {
    *error = "cannot list the documents";
    return false;
  }
  std::set<NOTEID> inFolder(members.begin(), members.end()), inDatabase(all.begin(), all.end());
  for (size_t i = 0; i < files.size(); ++i) {
    ImportedFile now;
    std::string unreadable;  // such a file is not imported either: the import says why
    if (!files[i].refusal.empty() || !IdentifyFile(files[i].path, false, &now, &unreadable))
      continue;
    auto record = recorded.find(now.path);
    // Only a file whose size and time match is read to compare its content.
    if (record == recorded.end() || record->second.file.size != now.size ||
        record->second.file.mtime != now.mtime ||
        !IdentifyFile(files[i].path, true, &now, &unreadable)) {
      continue;
    }
    earlier->identities[i] = now;
    if (now.sha256 != record->second.file.sha256)
      continue;
    NOTEID note = record->second.note;
    if (inFolder.count(note) != 0) {
      earlier->states[i] = EarlierImports::Filed;
    } else if (!record->second.filed && inDatabase.count(note) != 0) {
      earlier->states[i] = EarlierImports::Outside;
      earlier->notes[i] = note;
    }
  }
  return true;
}

// Adds note `note` to the folder.
STATUS FileDocument(DBHANDLE db, NOTEID folder, NOTEID note) {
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

// For --resume: the files of `files` left to import. The documents that an earlier run stored
// outside every folder are added to it and recorded as filed; what is left out is said.
std::vector<ImportFile> LeaveOutImported(DBHANDLE db, NOTEID folder, const std::string& folderName,
                                         const std::vector<ImportFile>& files,
                                         EarlierImports* earlier, ImportRecords* records,
                                         std::string* notRecorded) {
  std::vector<ImportFile> rest;
  EarlierImports left;
  size_t filedNow = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (earlier->states[i] == EarlierImports::Outside) {
      NOTEID note = earlier->notes[i];
      STATUS status = FileDocument(db, folder, note);
      std::string error;
      if (status != 0) {
        PrintError(files[i].shown + ": note ID " + std::to_string(note) +
                   ", stored outside every folder by an earlier run, cannot be added to " +
                   folderName + ": " + StatusLine(status));
      } else {
        ++filedNow;
        if (!records->Record(earlier->identities[i], note, true, &error))
          *notRecorded = error;
      }
      continue;
    }
    if (earlier->states[i] == EarlierImports::Filed)
      continue;
    rest.push_back(files[i]);
    left.states.push_back(EarlierImports::None);
    left.notes.push_back(0);
    left.identities.push_back(earlier->identities[i]);
  }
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

// For a run without --resume: says how many of its files were imported before.
void SayEarlierImports(const EarlierImports& earlier, const std::string& folderName) {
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

void SetTestFailCall(int nth) {
  TestFailCall = nth;
}

int CommandExport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage =
      "zarvo export DB [--folder F] [--id ID]... --to DIR [--resume] [--quiet] "
      "[--filters native|windows] [--wait SECONDS]";
  bool windows = false;
  if (!ParseArgs(argc, argv, 0, {"--folder", "--id", "--to", "--filters", "--wait"},
                 {"--resume", "--quiet"}, &args, &error) ||
      args.positional.size() != 1 || !args.Has("--to") || args.Value("--to").empty() ||
      !ParseFilterBuild(args.Value("--filters", "native"), &windows)) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  std::error_code ignored;
  std::filesystem::path target =
      std::filesystem::absolute(args.Value("--to"), ignored).lexically_normal();
  std::string problem;
  if (!WindowsAllowsPath(target.string(), &problem)) {
    PrintError(args.Value("--to") + ": not a folder the exporter can write into: " + problem);
    return ExitUsage;
  }
  if (!target.has_filename() && target != target.root_path())
    target = target.parent_path();  // "out/" names the folder "out"
  if (args.Has("--wait") && !ApplyWaitOption(args.Value("--wait")))
    return ExitUsage;
  int failure = ExitUsage;
  bool readOnly = false;
  DBHANDLE db = OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure, &readOnly);
  if (db == 0)
    return failure;
  // A read-only database cannot keep the log: its lines are shown, not stored.
  StartHost(readOnly ? 0 : db, args.positional[0]);
  if (readOnly)
    PrintError("the database is read-only: the log lines of this run are not stored");
  // The run writes its log and records: a database locked by another program is waited
  // for before the first note, and one that stays locked stops the run before it begins.
  if (STATUS writable = readOnly ? 0 : nnotes::WaitUntilWritable(db); StopsTheCommand(writable)) {
    PrintError(args.positional[0] + ": " + DatabaseTrouble(writable) + "; nothing was exported");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  std::vector<NOTEID> ids;
  NOTEID folder = 0;
  int status = SelectNotes(db, args, &folder, &ids);
  if (status != ExitOk) {
    nnotes::CloseDatabase(db);
    return status;
  }

  std::filesystem::create_directories(target, ignored);
  if (!std::filesystem::is_directory(target, ignored) || ::access(target.c_str(), W_OK) != 0) {
    PrintError(target.string() + ": cannot write message files into this folder");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  std::filesystem::path canonical = std::filesystem::canonical(target, ignored);
  ExportRecords records(std::filesystem::absolute(args.positional[0], ignored).string(),
                        canonical.empty() ? target.string() : canonical.string(), readOnly);
  std::string repaired;
  if (!RepairExportFolder(&records, target.string(), &repaired, &error))
    PrintError("cannot look for what a killed export left in " + target.string() + ": " + error);
  else if (!repaired.empty())
    std::fprintf(stderr, "zarvo: %s\n", repaired.c_str());
  if (args.Has("--resume") && !LeaveOutExported(&records, target.string(), &ids)) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  FilterEntry exportView = LoadFilter("zarvoexport", "ExportView", windows);
  if (exportView == nullptr) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  DHANDLE selection = 0;
  nnotes::CreateIdTable(&selection);
  nnotes::InsertIds(selection, ids);
  BYTE context[64] = {0};
  WriteField(context, FilterContextDatabaseHandle, db);
  WriteField(context, FilterContextFolderNoteId, folder);
  WriteField(context, FilterContextSelectionTable, selection);
  std::string exportPath = kernel32::DosPath(target.string()) + "\\export.msg";
  CatchInterrupts();
  BeginExportWatch(ids.size(), args.Has("--quiet"), &records, target.string());
  ArmTestFailCall();
  STATUS filterStatus = exportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
  ExportOutcome outcome = EndExportWatch();
  nnotes::FreeIdTable(selection);
  int result = ReportExport(outcome, ids.size(), target.string(), args.positional[0], readOnly);
  bool lost = StoreKeptLog() > 0;
  lost = SayLostLogLines() || lost;
  if ((SayDamage(db, args.positional[0]) || lost) && result == ExitOk)
    result = ExitFailed;
  nnotes::CloseDatabase(db);
  if (outcome.stopped)
    return result;
  int filterResult = Result(filterStatus);
  return filterResult != ExitOk ? filterResult : result;
}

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
  std::vector<ImportFile> files =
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
  WriteField(context, FilterContextDatabaseHandle, db);
  WriteField(context, FilterContextFolderNoteId, folder);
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
    const ImportFile& file = files[i];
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
    ImportedFile identity = earlier.identities[i];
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
    STATUS status = importView(context, 0, nullptr, 0, dos.c_str());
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
