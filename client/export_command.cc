// zarvo export: runs the exporter library over a selection, handing it out note by note
// through the scan gate, as the Notes client runs its export filter. It says every failure,
// stops between two notes when interrupted, and can be run again: --resume leaves out what an
// earlier run exported into the same folder, after repairing what a killed run left there.
// With --tree it runs once per folder (export_tree.cc); --manifest keeps a row per note.
#include "client/export_command.h"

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
#include "client/filter_run.h"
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

namespace client {
namespace {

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
// many (unless `quietWhenNone` and none were selected). False when the records cannot be read
// (said).
bool LeaveOutExported(ExportRecords* records, const std::string& folder, std::vector<NOTEID>* ids,
                      bool quietWhenNone) {
  std::set<NOTEID> exported;
  std::string error;
  if (!records->ExportedNotes(&exported, &error)) {
    PrintError("--resume: " + error);
    return false;
  }
  size_t selected = ids->size();
  if (selected == 0 && quietWhenNone)
    return true;
  ids->erase(
      std::remove_if(ids->begin(), ids->end(), [&](NOTEID id) { return exported.count(id) != 0; }),
      ids->end());
  // Above the progress bar of a tree's run.
  PrintError("--resume: " + std::to_string(selected - ids->size()) + " of " +
             std::to_string(selected) + " selected notes are already exported into " + folder +
             "; exporting the other " + std::to_string(ids->size()));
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
  PrintError(counts + "message files in " + folder + log);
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

// `file` relative to `root` for the manifest; as it is when it is not under `root`.
std::string RelativeTo(const std::filesystem::path& root, const std::string& file) {
  std::filesystem::path relative = std::filesystem::path(file).lexically_relative(root);
  return relative.empty() || *relative.begin() == ".." ? file : relative.string();
}

// The manifest's row of one note.
void AddManifestRow(Manifest* manifest, const std::filesystem::path& root,
                    const std::string& folderName, const NoteOutcome& note) {
  static const char* const Words[] = {ResultExported, ResultSkipped, ResultFailed};
  std::string bytes, sha256, detail = note.detail;
  if (note.result == NoteOutcome::Exported) {
    ImportedFile file;
    std::string error;
    if (IdentifyFile(note.file, true, &file, &error)) {
      bytes = std::to_string(file.size);
      sha256 = file.sha256;
    } else {
      detail += (detail.empty() ? "" : "; ") + ("cannot be read back: " + error);
    }
  }
  manifest->Add({std::to_string(note.id), folderName,
                 note.file.empty() ? "" : RelativeTo(root, note.file), bytes, sha256,
                 Words[note.result], detail});
}

}  // namespace

int ExportInto(ExportSetup* setup, NOTEID folder, const std::string& folderName,
               std::vector<NOTEID> ids, const std::filesystem::path& target,
               ExportOutcome* outcome) {
  std::error_code ignored;
  std::filesystem::create_directories(target, ignored);
  if (!std::filesystem::is_directory(target, ignored) || ::access(target.c_str(), W_OK) != 0) {
    PrintError(target.string() + ": cannot write message files into this folder");
    return ExitFailed;
  }
  std::filesystem::path canonical = std::filesystem::canonical(target, ignored);
  ExportRecords records(std::filesystem::absolute(setup->database, ignored).string(),
                        canonical.empty() ? target.string() : canonical.string(), setup->readOnly);
  std::string repaired, error;
  std::vector<ExportRecords::Pending> completed;
  if (!RepairExportFolder(&records, target.string(), &repaired, &error, &completed))
    PrintError("cannot look for what a killed export left in " + target.string() + ": " + error);
  else if (!repaired.empty())
    PrintError(repaired);
  // The killed run wrote these files whole but had no time to give them their rows.
  for (const ExportRecords::Pending& note : completed) {
    if (setup->manifest != nullptr) {
      AddManifestRow(setup->manifest, setup->root, folderName,
                     {note.id, NoteOutcome::Exported, note.file, "found whole after a killed run"});
    }
  }
  size_t selected = ids.size();
  if (setup->resume && !LeaveOutExported(&records, target.string(), &ids, setup->tree))
    return ExitFailed;
  if (setup->tree) {
    // One run of many: the notes left out count as done, and a run with nothing to do (an
    // empty folder, one exported whole before) is not started.
    SetProgress(ProgressDone() + selected - ids.size());
    if (ids.empty())
      return ExitOk;
  }
  DHANDLE selection = 0;
  nnotes::CreateIdTable(&selection);
  nnotes::InsertIds(selection, ids);
  BYTE context[64] = {0};
  WriteContextField(context, FilterContextDatabaseHandle, setup->db);
  WriteContextField(context, FilterContextFolderNoteId, folder);
  WriteContextField(context, FilterContextSelectionTable, selection);
  std::string exportPath = kernel32::DosPath(target.string()) + "\\export.msg";
  ExportWatchExtras extras;
  extras.sharedProgress = setup->tree;
  if (setup->manifest != nullptr) {
    Manifest* manifest = setup->manifest;
    std::filesystem::path root = setup->root;
    extras.onNote = [manifest, root, folderName](const NoteOutcome& note) {
      AddManifestRow(manifest, root, folderName, note);
    };
  }
  CatchInterrupts();
  BeginExportWatch(ids.size(), setup->quiet, &records, target.string(), std::move(extras));
  if (!setup->armed)
    ArmTestFailCall();  // once: the count runs on across the runs of a tree
  setup->armed = true;
  STATUS filterStatus =
      setup->exportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
  *outcome = EndExportWatch();
  nnotes::FreeIdTable(selection);
  int result =
      ReportExport(*outcome, ids.size(), target.string(), setup->database, setup->readOnly);
  if (outcome->stopped)
    return result;
  int filterResult = FilterResult(filterStatus);
  return filterResult != ExitOk ? filterResult : result;
}

int CommandExport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage =
      "zarvo export DB [--folder F] [--id ID]... --to DIR [--tree] [--resume] [--quiet] "
      "[--manifest FILE] [--filters native|windows] [--wait SECONDS]";
  bool windows = false;
  if (!ParseArgs(argc, argv, 0, {"--folder", "--id", "--to", "--filters", "--wait", "--manifest"},
                 {"--resume", "--quiet", "--tree"}, &args, &error) ||
      args.positional.size() != 1 || !args.Has("--to") || args.Value("--to").empty() ||
      (args.Has("--manifest") && args.Value("--manifest").empty()) ||
      !ParseFilterBuild(args.Value("--filters", "native"), &windows)) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  if (args.Has("--tree") && (args.Has("--folder") || args.Has("--id"))) {
    PrintError("--tree exports every folder; it takes no --folder or --id");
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
  int status = args.Has("--tree") ? ExitOk : SelectNotes(db, args, &folder, &ids);
  if (status != ExitOk) {
    nnotes::CloseDatabase(db);
    return status;
  }
  Manifest manifest;
  if (int opened = OpenManifestOption(args, ExportManifestHeader, &manifest); opened != ExitOk) {
    nnotes::CloseDatabase(db);
    return opened;
  }
  ExportSetup setup;
  setup.exportView = LoadFilter("zarvoexport", "ExportView", windows);
  if (setup.exportView == nullptr) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  setup.db = db;
  setup.database = args.positional[0];
  setup.readOnly = readOnly;
  setup.quiet = args.Has("--quiet");
  setup.resume = args.Has("--resume");
  setup.manifest = manifest.IsOpen() ? &manifest : nullptr;
  setup.root = target;
  ExportOutcome outcome;
  int result = args.Has("--tree")
                   ? ExportTree(&setup)
                   : ExportInto(&setup, folder, args.Value("--folder"), ids, target, &outcome);
  bool lost = StoreKeptLog() > 0;
  lost = SayLostLogLines() || lost;
  if ((SayDamage(db, args.positional[0]) || lost) && result == ExitOk)
    result = ExitFailed;
  nnotes::CloseDatabase(db);
  if (!manifest.Close()) {
    PrintError("the manifest is not whole: " + manifest.Failure());
    if (result == ExitOk)
      result = ExitFailed;
  }
  return result;
}

}  // namespace client
