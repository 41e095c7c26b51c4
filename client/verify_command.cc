// zarvo verify: the administrator's proof that an export lost nothing. For every mail document
// it takes the message file an export recorded for it in the target folder, reads that file
// back through the platform as the importer does (compound file, MAPI message, MIME text), and
// compares the values of that MIME text with those of the document's MIME text as the
// exporter reads it. It never runs the exporter or its MIME to MAPI conversion again: a fault
// there that lost data silently would be repeated, not found.
#include <sys/stat.h>

#include <cstdio>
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
#include "client/exported_note.h"
#include "client/folder_tree.h"
#include "client/mail_values.h"
#include "client/visible_text.h"
#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"

namespace client {
namespace {

constexpr char Usage[] = "zarvo verify DB DIR [--tree] [--folder F]";

// One folder's documents and the directory they were exported into.
struct Target {
  std::string shown;          // the directory as the user named it, for messages
  std::string folder;         // its absolute, canonical path, as export records it
  std::vector<NOTEID> notes;  // the documents exported into it
};

// The path export records for the directory `dir`: absolute, canonical where it exists.
std::string RecordedFolder(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::path target = std::filesystem::absolute(dir, ignored).lexically_normal();
  if (!target.has_filename() && target != target.root_path())
    target = target.parent_path();
  std::filesystem::path canonical = std::filesystem::canonical(target, ignored);
  return canonical.empty() ? target.string() : canonical.string();
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The converter and what it needs, for reading message files back as the importer does.
class MessageFileReader {
 public:
  MessageFileReader() {
    started_ = SUCCEEDED(CoInitialize(nullptr));
    if (started_) {
      CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IConverterSession, reinterpret_cast<void**>(converter_.put()));
    }
  }
  ~MessageFileReader() {
    converter_.reset();
    if (started_)
      CoUninitialize();
  }
  MessageFileReader(const MessageFileReader&) = delete;
  MessageFileReader& operator=(const MessageFileReader&) = delete;

  bool Ready() const { return static_cast<bool>(converter_); }

  // The MIME text of the message file at `path`: opened as a compound file, a MAPI message
  // on it, written as MIME by the converter. False when a step fails.
  bool Read(const std::string& path, std::string* mime) {
    mime->clear();
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> message;
    com::ComPtr<IStream> out;
    std::u16string wide = utf::Utf8ToUtf16(kernel32::DosPath(path));
    if (StgOpenStorage(wide.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.put()) !=
            S_OK ||
        OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                       MAPIGetDefaultMalloc(), nullptr, storage.get(), nullptr, 0, 0,
                       message.put()) != S_OK ||
        CreateStreamOnHGlobal(nullptr, TRUE, out.put()) != S_OK ||
        converter_->MAPIToMIMEStm(message.get(), out.get(), CCSF_SMTP) != S_OK) {
      return false;
    }
    LARGE_INTEGER start{0};
    if (out->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK)
      return false;
    char buffer[65536];
    while (true) {
      ULONG count = 0;
      if (out->Read(buffer, sizeof(buffer), &count) < 0)
        return false;
      if (count == 0)
        return true;
      mime->append(buffer, count);
    }
  }

 private:
  bool started_ = false;
  com::ComPtr<IConverterSession> converter_;
};

struct Counts {
  size_t verified = 0;
  size_t differ = 0;
  size_t missing = 0;
  bool failed = false;  // something could not be read: the records, a note
};

void Say(NOTEID id, const std::string& what) {
  std::printf("note %d: %s\n", static_cast<int>(id), Visible(what).c_str());
}

// The path to show for `file`, recorded in `target`: under the directory as the user named it.
std::string Shown(const Target& target, const std::string& file) {
  if (file.size() > target.folder.size() &&
      file.compare(0, target.folder.size(), target.folder) == 0 &&
      file[target.folder.size()] == '/')
    return target.shown + file.substr(target.folder.size());
  return file;
}

// Compares one note with every file recorded for it that is still there.
void VerifyNote(DBHANDLE db, NOTEID id, const Target& target, const std::vector<std::string>& files,
                MessageFileReader* reader, Counts* counts) {
  std::vector<std::string> present;
  for (const std::string& file : files) {
    if (IsFile(file))
      present.push_back(file);
  }
  if (present.empty()) {
    ++counts->missing;
    Say(id, files.empty() ? "no message file was exported into " + target.shown
                          : Shown(target, files.back()) + " is missing");
    return;
  }
  std::string mime;
  MailValues document;
  if (STATUS status = ReadAsExporter(db, id, &mime); status != 0) {
    ++counts->differ;
    counts->failed = true;
    Say(id, "cannot be read as MIME from the database: " + StatusLine(status));
    return;
  }
  if (!ReadMailValues(mime, &document)) {
    ++counts->differ;
    Say(id, "its MIME text holds no message");
    return;
  }
  std::string().swap(mime);
  bool same = true;
  for (const std::string& file : present) {
    MailValues values;
    if (!reader->Read(file, &mime) || !ReadMailValues(mime, &values)) {
      Say(id, Shown(target, file) + " cannot be read as a message file");
      same = false;
      continue;
    }
    std::vector<std::string> differing = DifferingValues(document, values);
    if (differing.empty())
      continue;
    std::string list;
    for (const std::string& label : differing)
      list += (list.empty() ? "" : ", ") + label;
    Say(id, list + (differing.size() == 1 ? " differs in " : " differ in ") + Shown(target, file));
    same = false;
  }
  if (same)
    ++counts->verified;
  else
    ++counts->differ;
}

// Verifies the mail documents of one target against the files recorded there.
void VerifyTarget(DBHANDLE db, const std::string& database, bool readOnly, const Target& target,
                  MessageFileReader* reader, Counts* counts) {
  ExportRecords records(database, target.folder, readOnly);
  std::vector<ExportRecords::Exported> recorded;
  std::string error;
  if (!records.RecordedFiles(&recorded, &error)) {
    PrintError(target.shown + ": " + error);
    counts->failed = true;
    return;
  }
  std::map<NOTEID, std::vector<std::string>> files;
  for (ExportRecords::Exported& record : recorded)
    files[record.id].push_back(std::move(record.file));
  for (NOTEID id : target.notes) {
    bool mail = false;
    if (STATUS status = ExporterTakesNote(db, id, &mail); status != 0) {
      ++counts->differ;
      counts->failed = true;
      Say(id, "cannot be read from the database: " + StatusLine(status));
      continue;
    }
    if (mail)
      VerifyNote(db, id, target, files[id], reader, counts);
  }
}

// The targets of the run: the documents of the database (or of --folder F) against DIR, or
// with --tree each folder's against its directory and the unfiled ones against DIR. A usage
// error or a database that cannot be listed is said and returned as the exit status.
int FindTargets(DBHANDLE db, const Args& args, std::vector<Target>* targets) {
  std::string dir = args.positional[1];
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  NOTEID folder = 0;
  if (args.Has("--folder") && nnotes::FindFolder(db, args.Value("--folder"), &folder) != 0) {
    PrintError("no folder named \"" + args.Value("--folder") + "\" (see: zarvo folders DB)");
    return ExitUsage;
  }
  std::vector<NOTEID> all;
  if (STATUS status = nnotes::ListDocuments(db, folder, &all); status != 0) {
    PrintError("cannot list the documents: " + DatabaseTrouble(status));
    return ExitFailed;
  }
  if (!args.Has("--tree")) {
    targets->push_back({dir, RecordedFolder(dir), std::move(all)});
    return ExitOk;
  }
  std::vector<nnotes::FolderInfo> folders;
  if (STATUS status = nnotes::ListFolders(db, &folders); status != 0) {
    PrintError("cannot list the folders: " + DatabaseTrouble(status));
    return ExitFailed;
  }
  std::set<NOTEID> filed;
  for (const FolderDirectory& directory : FolderDirectories(folders)) {
    Target target{dir + "/" + directory.relative, "", {}};
    target.folder = RecordedFolder(target.shown);
    if (STATUS status = nnotes::ListDocuments(db, directory.folder, &target.notes); status != 0) {
      PrintError("cannot list the documents of \"" + directory.name +
                 "\": " + DatabaseTrouble(status));
      return ExitFailed;
    }
    filed.insert(target.notes.begin(), target.notes.end());
    targets->push_back(std::move(target));
  }
  Target unfiled{dir, RecordedFolder(dir), {}};
  for (NOTEID id : all) {
    if (filed.count(id) == 0)
      unfiled.notes.push_back(id);
  }
  targets->insert(targets->begin(), std::move(unfiled));
  return ExitOk;
}

}  // namespace

int CommandVerify(int argc, char** argv) {
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, 0, {"--folder"}, {"--tree"}, &args, &error) ||
      args.positional.size() != 2 || (args.Has("--tree") && args.Has("--folder"))) {
    if (!error.empty())
      PrintError(error);
    else if (args.Has("--tree") && args.Has("--folder"))
      PrintError("--tree verifies every folder; --folder F only F's documents: give one of them");
    PrintError(std::string("usage: ") + Usage);
    return ExitUsage;
  }
  std::error_code ignored;
  if (!std::filesystem::is_directory(args.positional[1], ignored)) {
    PrintError(args.positional[1] + ": no such folder");
    return ExitUsage;
  }
  int failure = ExitUsage;
  bool readOnly = false;
  DBHANDLE db = OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure, &readOnly);
  if (db == 0)
    return failure;
  std::vector<Target> targets;
  int status = FindTargets(db, args, &targets);
  if (status != ExitOk) {
    nnotes::CloseDatabase(db);
    return status;
  }
  MessageFileReader reader;
  if (!reader.Ready()) {
    PrintError("the MIME converter cannot be created: message files cannot be read");
    nnotes::CloseDatabase(db);
    return ExitFailed;
  }
  Counts counts;
  std::string database = std::filesystem::absolute(args.positional[0], ignored).string();
  for (const Target& target : targets)
    VerifyTarget(db, database, readOnly, target, &reader, &counts);
  std::printf("verified %zu, differ %zu, missing %zu\n", counts.verified, counts.differ,
              counts.missing);
  std::fflush(stdout);
  bool damaged = SayDamage(db, args.positional[0]);
  nnotes::CloseDatabase(db);
  return counts.differ > 0 || counts.missing > 0 || counts.failed || damaged ? ExitFailed : ExitOk;
}

}  // namespace client
