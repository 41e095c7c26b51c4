// Running the filters in this process for the speed figures: the note databases they export,
// and ExportView and ImportView called through dlopen as the Notes client calls them. An export
// that may take very long runs in a child process, so that it can be stopped.
#include "bench/filter_runs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>

#include "bench/bench_util.h"
#include "host/filter_context.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/ole32/ole32.h"

namespace bench {

namespace {

// Reset by Import before each run and raised by CountMessage; Import fails when any host message
// was shown.
int MessagesShown = 0;

// Counts the host messages the importer shows, saying the first one.
void ZSTDCALL CountMessage(const char* text, DWORD /*zero*/) {
  // The post-increment tests the old count, so only the first message is printed and the rest are
  // only counted.
  if (MessagesShown++ == 0)
    std::fprintf(stderr, "import: %s\n", text != nullptr ? text : "(null)");
}

// Looks up `name` in `library` under the platform library folder. RTLD_NOW resolves every symbol
// as the library loads, so a missing one fails here and not during a timed run. The handle is not
// closed here, so the entry point stays valid for later calls.
void* EntryPoint(const char* library, const char* name) {
  std::string path = ole32::PlatformLibraryFolder() + "/" + library;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW);
  void* entry = handle != nullptr ? ::dlsym(handle, name) : nullptr;
  if (entry == nullptr)
    std::fprintf(stderr, "bench: cannot load %s from %s\n", name, path.c_str());
  return entry;
}

// The filter context the client hands an entry point: the database and, for the exporter,
// the selection, for the importer the folder.
void FillContext(DBHANDLE db, DHANDLE selection, NOTEID folder, BYTE* context) {
  // Each handle is copied as 4 bytes at its own offset. The exporter passes folder 0 and the
  // importer passes selection 0, so the field a filter does not use stays zero.
  std::memcpy(context + FilterContextDatabaseHandle, &db, 4);
  std::memcpy(context + FilterContextSelectionTable, &selection, 4);
  std::memcpy(context + FilterContextFolderNoteId, &folder, 4);
}

}  // namespace

NoteDatabase::~NoteDatabase() {
  Close();
}

// Each handle is set to zero once it is freed, so a second Close, such as the one the destructor
// makes after SetUp's call, does nothing.
void NoteDatabase::Close() {
  if (selection_ != 0)
    nnotes::FreeIdTable(selection_);
  if (db_ != 0)
    nnotes::CloseDatabase(db_);
  selection_ = 0;
  db_ = 0;
}

// Reopens the database by its stored path and rebuilds the selection from ids_. This is how the
// export's child process gets handles of its own after the parent has closed its copy.
bool NoteDatabase::Open() {
  return nnotes::OpenDatabase(path_, &db_) == 0 && nnotes::CreateIdTable(&selection_) == 0 &&
         nnotes::InsertIds(selection_, ids_) == 0;
}

// Stores `count` notes of about `size` bytes each. An empty `subject` gives each note its own
// numbered subject; any other value is shared by every note.
bool NoteDatabase::Create(const std::string& path, int count, size_t size,
                          const std::string& subject) {
  path_ = path;
  if (nnotes::CreateDatabase(path) != 0 || nnotes::OpenDatabase(path, &db_) != 0)
    return false;
  std::vector<NOTEID> ids;
  for (int n = 0; n < count; ++n) {
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    nnotes::ItemizeMessage(MessageOfSize(n, size, subject), &note);
    NOTEID id = 0;
    if (nnotes::StoreNewDocument(db_, &note, 0, &id) != 0)
      return false;
    ids.push_back(id);
  }
  // Only the ids are kept, so that Open can rebuild the selection after Close.
  ids_ = ids;
  return nnotes::CreateIdTable(&selection_) == 0 && nnotes::InsertIds(selection_, ids) == 0;
}

// Both entry points must load; either one missing makes Load fail.
bool Filters::Load() {
  exportView_ = reinterpret_cast<Entry>(EntryPoint("libzarvoexport.so", "ExportView"));
  importView_ = reinterpret_cast<Entry>(EntryPoint("libzarvoimport.so", "ImportView"));
  return exportView_ != nullptr && importView_ != nullptr;
}

bool Filters::Export(const NoteDatabase& db, const std::string& folder, double* seconds) const {
  // mkdir fails on a folder that already exists, so each export needs a folder that does not exist
  // yet; MeasureSpeed gives every run its own.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    std::perror(folder.c_str());
    return false;
  }
  BYTE context[64] = {0};
  FillContext(db.Handle(), db.Selection(), 0, context);
  std::string exportPath = kernel32::DosPath(folder) + "\\export.msg";
  Stopwatch clock;
  // Only the entry point's call is timed. The processor time kept below covers this whole process
  // over that call.
  STATUS status = exportView_(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
  *seconds = clock.Seconds();
  lastProcessorSeconds_ = clock.ProcessorSeconds();
  std::vector<FileSpec> files;
  ListFiles(folder, &files);
  // Success needs status 0 and exactly one file for each note, for example 10,000 files for 10,000
  // notes.
  if (status != 0 || files.size() != static_cast<size_t>(db.Count())) {
    std::vector<nnotes::LogEntry> log = nnotes::RecentLogEntries();
    std::fprintf(stderr, "export: status %u, %zu files for %d notes; last log line: %s\n",
                 static_cast<unsigned>(status), files.size(), db.Count(),
                 log.empty() ? "" : log.back().text.c_str());
    return false;
  }
  return true;
}

bool Filters::ExportWithin(NoteDatabase* db, const std::string& folder, double limit,
                           double* seconds, bool* stopped) const {
  // O_CLOEXEC keeps the pipe from being inherited by any program the process later runs.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    return false;
  // Output still buffered at the fork would otherwise be written by the parent and the child both.
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = ::fork();
  if (pid == 0) {
    // _exit: this process must not run the destructors of its parent's objects.
    double taken = 0;
    // The child opens the database itself, exports, and sends its own wall-clock time through the
    // pipe; the exit status tells the parent whether all of this worked.
    bool ok = db->Open() && Export(*db, folder, &taken);
    ok = ok && ::write(pipeFds[1], &taken, sizeof(taken)) == sizeof(taken);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFds[1]);
  // poll returns 0 only when the limit passes with nothing to read. A child that exits without
  // writing closes its end and the pipe becomes readable, so then the read below fails and
  // *seconds becomes -1.
  pollfd done = {pipeFds[0], POLLIN, 0};
  *stopped = pid > 0 && ::poll(&done, 1, static_cast<int>(limit * 1000)) == 0;
  // A stopped export is killed and reported as taking exactly the limit, for example 60 s for the
  // default limit.
  if (*stopped) {
    ::kill(pid, SIGKILL);
    *seconds = limit;
  } else if (pid < 0 || ::read(pipeFds[0], seconds, sizeof(*seconds)) != sizeof(*seconds)) {
    *seconds = -1;
  }
  ::close(pipeFds[0]);
  int status = 0;
  // The child is reaped in every case, the killed one included.
  bool exited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  // A stopped export counts as a successful measurement: the caller then reports how many files
  // were written before it stopped.
  return *stopped || (exited && WIFEXITED(status) && WEXITSTATUS(status) == 0 && *seconds >= 0);
}

bool Filters::Import(const std::string& folder, const std::vector<FileSpec>& files,
                     const std::string& dbPath, const std::string& temporaryFolder,
                     double* seconds) const {
  // Every import goes into a new database, into its Inbox folder.
  DBHANDLE db = 0;
  NOTEID inbox = 0;
  if (nnotes::CreateDatabase(dbPath) != 0 || nnotes::OpenDatabase(dbPath, &db) != 0 ||
      nnotes::FindFolder(db, "Inbox", &inbox) != 0) {
    std::fprintf(stderr, "import: cannot make the database %s\n", dbPath.c_str());
    return false;
  }
  BYTE context[64] = {0};
  FillContext(db, 0, inbox, context);
  // The DOS paths are built before the clock starts, so the timing covers the importer's calls
  // only.
  std::vector<std::string> dosPaths;
  for (const FileSpec& file : files)
    dosPaths.push_back(kernel32::DosPath(folder + "/" + file.name));
  MessagesShown = 0;
  // The hook counts the host messages the importer shows during the timed loop; it is removed
  // right after.
  nnotes::SetHostMessageProc(&CountMessage);
  int failed = 0;
  Stopwatch clock;
  for (const std::string& dos : dosPaths) {
    // Each file is one call. Failures are counted and do not stop the loop, so a single bad file
    // still lets every other file be timed.
    if (importView_(context, 0, nullptr, 0, dos.c_str()) != 0)
      ++failed;
  }
  *seconds = clock.Seconds();
  lastProcessorSeconds_ = clock.ProcessorSeconds();
  nnotes::SetHostMessageProc(nullptr);
  std::vector<NOTEID> listed;
  // One document in the Inbox is expected for each file given.
  nnotes::ListDocuments(db, inbox, &listed);
  nnotes::CloseDatabase(db);
  std::vector<FileSpec> left;
  // The temporary folder TMPDIR names must be empty after the run: any file left there makes the
  // import fail.
  ListFiles(temporaryFolder, &left);
  if (failed != 0 || MessagesShown != 0 || listed.size() != files.size() || !left.empty()) {
    std::fprintf(stderr,
                 "import: %d failed, %d messages shown, %zu documents for %zu files, %zu "
                 "temporary files left\n",
                 failed, MessagesShown, listed.size(), files.size(), left.size());
    return false;
  }
  return true;
}

}  // namespace bench
