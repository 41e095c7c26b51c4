// Importing one folder's files; see import_folder.h.
#include "client/import_folder.h"

#include <algorithm>

#include "client/client_host.h"
#include "client/filter_run.h"
#include "client/import_records.h"
#include "client/interrupt.h"
#include "client/manifest.h"
#include "client/progress.h"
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

// The manifest's `file`: relative to the tree's root, or as the file was given.
std::string ManifestPath(const ImportRun& run, const ImportFile& file) {
  if (run.root.empty())
    return file.shown;
  std::filesystem::path relative =
      std::filesystem::path(file.path).lexically_normal().lexically_relative(run.root);
  return relative.empty() || *relative.begin() == ".." ? file.path : relative.string();
}

}  // namespace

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

}  // namespace client
