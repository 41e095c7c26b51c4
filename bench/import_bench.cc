// How fast the importer stores message files: COUNT message files of about 20 KB, written by
// the converter, each imported by one ImportView call into the Inbox of a new database, with the
// library loaded as the Notes client loads it.
//   import_bench [COUNT]     default: 1000 message files
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/filter_context.h"
#include "host/mapi_api.h"
#include "platform/common/allocator_tuning.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/temp_dir.h"

// The signature ImportView is called through once dlsym finds it in the importer. The call below
// passes the context block, two zeros, a null module and the message file's DOS path.
typedef STATUS (*ImportEntry)(const void*, DWORD, HMODULE, DWORD, const char*);

namespace {

// Counts every message the importer shows through the host's message procedure. Any non-zero count
// makes main return 1.
int MessagesShown = 0;

// Installed as the host message procedure: it prints only the first message, or "(null)" when the
// text is null, but counts them all.
void ZSTDCALL CountMessage(const char* text, DWORD /*zero*/) {
  if (MessagesShown++ == 0)
    std::fprintf(stderr, "import_bench: %s\n", text != nullptr ? text : "(null)");
}

// Writes `mime` as the message file `path` through the converter.
bool WriteMessageFile(IConverterSession* converter, const std::string& mime,
                      const std::string& path) {
  // The MIME text goes into a memory stream for the converter to read. TRUE has the stream free
  // its memory when it is released.
  IStream* in = nullptr;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &in) != S_OK)
    return false;
  ULONG written = 0;
  in->Write(mime.data(), static_cast<ULONG>(mime.size()), &written);
  IStorage* storage = nullptr;
  IMessage* message = nullptr;
  // The storage calls take the DOS form of the path as UTF-16, the same form the importer is later
  // given.
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  // Each step runs only when the one before succeeded: the storage file is created, a message is
  // opened on it and filled by the converter from the stream, then the message is saved and the
  // storage committed.
  bool ok = StgCreateDocfile(dos.c_str(), 0x11002, 0, &storage) == S_OK &&
            OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage, nullptr, 0, MAPI_UNICODE,
                           &message) == S_OK &&
            converter->MIMEToMAPI(in, message, nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC) == S_OK &&
            message->SaveChanges(FORCE_SAVE) == S_OK && storage->Commit(STGC_OVERWRITE) == S_OK;
  // Whatever the outcome, both objects are released in reverse order of creation; a pointer left
  // null by a failed step is skipped.
  if (message != nullptr)
    message->Release();
  if (storage != nullptr)
    storage->Release();
  in->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  allocator::KeepFreedMemoryForReuse();
  int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  testhost::TempDir dir;
  // TMPDIR names an empty folder of this run's own. After the imports, any entry found in it
  // counts as a temporary file the importer left behind.
  std::string tmp = dir.File("tmp");
  std::filesystem::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);

  std::vector<std::string> files;
  // COM is initialised only while the message files are written. It is shut down before the
  // library is loaded and the timed loop runs.
  CoInitialize(nullptr);
  IConverterSession* converter = nullptr;
  if (CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                       IID_IConverterSession, reinterpret_cast<void**>(&converter)) != S_OK) {
    std::fprintf(stderr, "import_bench: no converter\n");
    return 1;
  }
  uintmax_t bytes = 0;
  // Message n, of about 20000 bytes of MIME, becomes m<n>.msg. The running total of file sizes
  // gives the average size printed later.
  for (int n = 0; n < count; ++n) {
    files.push_back(dir.File("m" + std::to_string(n) + ".msg"));
    if (!WriteMessageFile(converter, bench::MessageOfSize(n, 20000), files.back())) {
      std::fprintf(stderr, "import_bench: cannot write %s\n", files.back().c_str());
      return 1;
    }
    bytes += std::filesystem::file_size(files.back());
  }
  converter->Release();
  CoUninitialize();

  std::string path = dir.File("bench.db");
  DBHANDLE db = 0;
  NOTEID inbox = 0;
  // A setup failure ends the run with status 1 and no message.
  if (nnotes::CreateDatabase(path) != 0 || nnotes::OpenDatabase(path, &db) != 0 ||
      nnotes::FindFolder(db, "Inbox", &inbox) != 0) {
    return 1;
  }
  std::string library = ole32::PlatformLibraryFolder() + "/libzarvoimport.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW);
  // A failed dlopen and a missing ImportView symbol both leave importView null.
  auto importView = handle ? reinterpret_cast<ImportEntry>(dlsym(handle, "ImportView")) : nullptr;
  if (importView == nullptr) {
    std::fprintf(stderr, "import_bench: cannot load %s\n", library.c_str());
    return 1;
  }
  nnotes::SetHostMessageProc(&CountMessage);
  // The filter context is a zeroed 64-byte block. The database handle and the Inbox note id are
  // copied into it as 4 bytes each, at the offsets the host headers name.
  BYTE context[64] = {0};
  std::memcpy(context + FilterContextDatabaseHandle, &db, 4);
  std::memcpy(context + FilterContextFolderNoteId, &inbox, 4);
  // The DOS paths are built before the clock starts, so only the ImportView calls are timed.
  std::vector<std::string> dosPaths;
  for (const std::string& file : files)
    dosPaths.push_back(kernel32::DosPath(file));

  // This peak is read after all setup, to set beside the peak reached by the end of the imports.
  double startMemory = bench::PeakMemoryMiB();
  bench::Stopwatch run;
  int failed = 0;
  // A non-zero STATUS counts as one failed file, and the loop goes on with the rest.
  for (const std::string& dos : dosPaths) {
    if (importView(context, 0, nullptr, 0, dos.c_str()) != 0)
      ++failed;
  }
  double seconds = run.Seconds();

  // The result is checked after the timing: the Inbox should list one document for each message
  // file.
  std::vector<NOTEID> listed;
  nnotes::ListDocuments(db, inbox, &listed);
  size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    (void)entry;
    ++left;
  }
  std::printf("importer: %d message files of %.1f KB on average\n", count,
              count > 0 ? bytes / 1024.0 / count : 0.0);
  // Throughput is count / seconds; for example, 1000 files in 2.5 s prints 400 files/s.
  std::printf("  imported:     %6.0f files/s (%.2f s)\n", count / seconds, seconds);
  std::printf(
      "  in the Inbox: %zu documents; %d failed results, %d messages shown, %zu "
      "temporary files left\n",
      listed.size(), failed, MessagesShown, left);
  std::printf("  peak memory: %.0f MiB before the imports, %.0f at the end\n", startMemory,
              bench::PeakMemoryMiB());
  nnotes::SetHostMessageProc(nullptr);
  nnotes::CloseDatabase(db);
  // The exit status is 0 only when every file reached the Inbox, no call failed, no message was
  // shown and TMPDIR is empty.
  bool clean =
      listed.size() == static_cast<size_t>(count) && failed == 0 && MessagesShown == 0 && left == 0;
  return clean ? 0 : 1;
}
