// The client's filter commands: export runs the exporter library over a selection, the way
// the Notes client runs a view export filter.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "host/filter_context.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/ole32/ole32.h"

namespace client {
namespace {

typedef STATUS(ZSTDCALL* EntryPoint)(const void* context, DWORD, HMODULE, DWORD, const char*);

// The filter library's entry point, loaded from beside the platform library.
EntryPoint LoadFilter(const char* library, const char* entry) {
  std::string path = ole32::PlatformLibraryFolder() + "/" + library;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    PrintError(std::string("cannot load the filter library: ") + dlerror());
    return nullptr;
  }
  auto proc = reinterpret_cast<EntryPoint>(dlsym(handle, entry));
  if (proc == nullptr)
    PrintError(std::string(library) + " does not export " + entry);
  return proc;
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

}  // namespace

int CommandExport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage = "zarvo export DB [--folder F] [--id ID]... --to DIR";
  if (!ParseArgs(argc, argv, 0, {"--folder", "--id", "--to"}, {}, &args, &error) ||
      args.positional.size() != 1 || !args.Has("--to")) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  int failure = ExitUsage;
  bool readOnly = false;
  DBHANDLE db = OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure, &readOnly);
  if (db == 0)
    return failure;
  // A read-only database cannot keep the log: its lines are shown, not stored.
  StartHost(readOnly ? 0 : db);
  if (readOnly)
    PrintError("the database is read-only: the log lines of this run are not stored");
  std::vector<NOTEID> ids;
  NOTEID folder = 0;
  std::string folderName = args.Value("--folder");
  if (!folderName.empty() && nnotes::FindFolder(db, folderName, &folder) != 0) {
    PrintError("no folder named \"" + folderName + "\" (see: zarvo folders DB)");
    nnotes::CloseDatabase(db);
    return ExitUsage;
  }
  if (args.Has("--id")) {
    for (const std::string& text : args.Values("--id")) {
      char* end = nullptr;
      long long value = std::strtoll(text.c_str(), &end, 10);
      nnotes::Note note;
      if (text.empty() || *end != '\0' ||
          nnotes::ReadNote(db, static_cast<NOTEID>(value), &note) != 0 ||
          note.noteClass != nnotes::NoteClassDocument) {
        PrintError("no document with note ID " + text);
        nnotes::CloseDatabase(db);
        return ExitUsage;
      }
      ids.push_back(static_cast<NOTEID>(value));
    }
  } else if (nnotes::ListDocuments(db, folder, &ids) != 0) {
    PrintError("cannot list the documents");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }

  std::error_code ignored;
  std::filesystem::path target = std::filesystem::absolute(args.Value("--to"), ignored);
  std::filesystem::create_directories(target, ignored);
  if (!std::filesystem::is_directory(target, ignored) || ::access(target.c_str(), W_OK) != 0) {
    PrintError(target.string() + ": cannot write message files into this folder");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  EntryPoint exportView = LoadFilter("libzarvoexport.so", "ExportView");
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
  BeginProgress(ids.size());
  STATUS status = exportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
  EndProgress();
  nnotes::FreeIdTable(selection);
  std::string counts = LoggedExported() >= 0
                           ? "exported " + std::to_string(LoggedExported()) + ", skipped " +
                                 std::to_string(LoggedSkipped()) + "; "
                           : "";
  std::string log = readOnly ? "" : "; the log: zarvo log " + args.positional[0];
  std::fprintf(stderr, "zarvo: %smessage files in %s%s\n", counts.c_str(), target.c_str(),
               log.c_str());
  nnotes::CloseDatabase(db);
  return Result(status);
}

int CommandImport(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage = "zarvo import DB [--folder F [--create-folder]] FILE...";
  if (!ParseArgs(argc, argv, 0, {"--folder"}, {"--create-folder"}, &args, &error) ||
      args.positional.size() < 2) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  int failure = ExitUsage;
  DBHANDLE db = OpenDatabaseOrSay(args.positional[0], DatabaseUse::Write, &failure);
  if (db == 0)
    return failure;
  StartHost(db);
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
  EntryPoint importView = LoadFilter("libzarvoimport.so", "ImportView");
  if (importView == nullptr) {
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  BYTE context[64] = {0};
  WriteField(context, FilterContextDatabaseHandle, db);
  WriteField(context, FilterContextFolderNoteId, folder);
  int result = ExitOk;
  size_t imported = 0;
  BeginProgress(args.positional.size() - 1);
  for (size_t i = 1; i < args.positional.size(); ++i) {
    std::error_code ignored;
    std::string file = std::filesystem::absolute(args.positional[i], ignored).string();
    std::string dos = kernel32::DosPath(file);
    int before = MessagesShown();
    STATUS status = importView(context, 0, nullptr, 0, dos.c_str());
    if (status != 0 || MessagesShown() != before) {
      PrintError(args.positional[i] + ": not imported" +
                 (status != 0 ? " (the filter returned " + StatusLine(status) + ")" : ""));
      result = ExitFailed;
    } else {
      ++imported;
    }
    StepProgress();
  }
  EndProgress();
  std::fprintf(stderr, "zarvo: %zu of %zu message files imported into %s\n", imported,
               args.positional.size() - 1, folderName.c_str());
  nnotes::CloseDatabase(db);
  return result;
}

}  // namespace client
