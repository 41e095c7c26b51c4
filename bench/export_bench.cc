// How fast the exporter writes notes as message files: a run over COUNT MIME notes of about
// 20 KB into an empty folder, then a second run into the same folder, where every name is
// taken once and numbering has to find the next one.
//   export_bench [COUNT]     default: 10000 notes
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/filter_context.h"
#include "platform/common/allocator_tuning.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/temp_dir.h"

// The exporter's entry point as it is called here: the filter context, a zero, the module handle,
// a zero and the DOS path of the file to write. A status of 0 means success.
typedef STATUS (*ExportEntry)(const void*, DWORD, HMODULE, DWORD, const char*);

int main(int argc, char** argv) {
  // Called first, before the database is filled.
  allocator::KeepFreedMemoryForReuse();
  int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  testhost::TempDir dir;
  std::string path = dir.File("bench.db");
  DBHANDLE db = 0;
  if (nnotes::CreateDatabase(path) != 0 || nnotes::OpenDatabase(path, &db) != 0)
    return 1;
  std::vector<NOTEID> ids;
  // Each note is a Memo holding one numbered message of about 20,000 bytes; the ids collected here
  // become the selection that is exported.
  for (int n = 0; n < count; ++n) {
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    nnotes::ItemizeMessage(bench::MessageOfSize(n, 20000), &note);
    NOTEID id = 0;
    if (nnotes::StoreNewDocument(db, &note, 0, &id) != 0)
      return 1;
    ids.push_back(id);
  }
  std::string library = ole32::PlatformLibraryFolder() + "/libzarvoexport.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW);
  // When the library does not load, the handle is null and the lookup is skipped, so the one test
  // below covers both failures.
  auto exportView = handle ? reinterpret_cast<ExportEntry>(dlsym(handle, "ExportView")) : nullptr;
  if (exportView == nullptr) {
    std::fprintf(stderr, "export_bench: cannot load %s\n", library.c_str());
    return 1;
  }
  DHANDLE selection = 0;
  nnotes::CreateIdTable(&selection);
  nnotes::InsertIds(selection, ids);
  // The context is 64 zeroed bytes. Only the database handle and the selection table are filled, 4
  // bytes each at their offsets, so the folder note id stays zero.
  BYTE context[64] = {0};
  std::memcpy(context + FilterContextDatabaseHandle, &db, 4);
  std::memcpy(context + FilterContextSelectionTable, &selection, 4);
  std::string out = dir.File("out");
  // The output folder has to exist before the first export writes into it.
  std::string mkdir = "mkdir -p " + out;
  if (std::system(mkdir.c_str()) != 0)
    return 1;
  std::string exportPath = kernel32::DosPath(out) + "\\export.msg";

  double startMemory = bench::PeakMemoryMiB();
  bench::Stopwatch first;
  if (exportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str()) != 0)
    return 1;
  double firstSeconds = first.Seconds();
  double firstMemory = bench::PeakMemoryMiB();
  // The second run writes the same names into a folder that already holds every one of them from
  // the first run.
  bench::Stopwatch second;
  if (exportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str()) != 0)
    return 1;
  double secondSeconds = second.Seconds();

  // The log is read only after both runs, so the line printed is the last one either run wrote, or
  // nothing when the log is empty.
  std::vector<nnotes::LogEntry> log = nnotes::RecentLogEntries();
  std::printf("exporter: %d MIME notes of 20 KB\n", count);
  std::printf("  into an empty folder:        %6.0f notes/s (%.2f s)\n", count / firstSeconds,
              firstSeconds);
  std::printf("  into the same folder again:  %6.0f notes/s (%.2f s; every name taken once)\n",
              count / secondSeconds, secondSeconds);
  std::printf("  peak memory: %.0f MiB before the runs, %.0f after the first, %.0f at the end\n",
              startMemory, firstMemory, bench::PeakMemoryMiB());
  std::printf("  last log line: %s\n", log.empty() ? "" : log.back().text.c_str());
  nnotes::FreeIdTable(selection);
  nnotes::CloseDatabase(db);
  return 0;
}
