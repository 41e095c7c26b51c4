// The mailbox-scale run of `make bench`: a whole mailbox exported and imported through the
// zarvo client, as an administrator moves one, at two sizes (10,000 and 100,000 notes by
// default). Each command is a process of its own, measured by wait4(): wall time, processor
// time and peak resident memory. What a note costs and what memory a run takes must not grow
// with the mailbox, so the closing table sets the time per note and the peak memory of the
// large run beside the small one's: within 1.3 times the time and 1.5 times the memory.
//   scale_bench [--notes N] [--scale N] [--size BYTES]
// The databases are made by a child of this process (not timed), so that this process stays
// small: a command's peak memory includes what it inherited by fork() until it called exec().
// Exits non-zero when a measurement itself fails, not when a target is missed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/memory_runs.h"
#include "bench/report.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr double TimeTarget = 1.3;    // the large run's time a note to the small run's, at most
constexpr double MemoryTarget = 1.5;  // the large run's peak memory to the small run's, at most
constexpr double Megabyte = 1e6;

struct Options {
  int notes = 10000;
  int scale = 100000;
  int size = 2000;  // bytes of a note's MIME text: a mailbox's mail is mostly short
};

// One command's figures.
struct Measured {
  double seconds = 0;    // wall time
  double processor = 0;  // user and system time
  double peakBytes = 0;  // peak resident memory
};

// One mailbox's figures.
struct Mailbox {
  int notes = 0;
  Measured exported;
  Measured imported;
  double fileBytes = 0;  // the message files the export wrote, all together
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    int* field = name == "--notes"   ? &options->notes
                 : name == "--scale" ? &options->scale
                 : name == "--size"  ? &options->size
                                     : nullptr;
    if (field == nullptr || i + 1 >= argc || (*field = std::atoi(argv[i + 1])) <= 0)
      return false;
  }
  return true;
}

// Makes the database `path` of `count` MIME notes of about `size` bytes, numbered subjects,
// in no folder, in a child process. False, said, when the library refuses.
bool MakeDatabase(const std::string& path, int count, int size) {
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t pid = ::fork();
  if (pid == 0) {
    DBHANDLE db = 0;
    if (nnotes::CreateDatabase(path) != 0 || nnotes::OpenDatabase(path, &db) != 0)
      ::_exit(1);
    for (int n = 0; n < count; ++n) {
      nnotes::Note note;
      note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
      nnotes::ItemizeMessage(bench::MessageOfSize(n, static_cast<size_t>(size)), &note);
      NOTEID id = 0;
      if (nnotes::StoreNewDocument(db, &note, 0, &id) != 0)
        ::_exit(1);
    }
    ::_exit(nnotes::CloseDatabase(db) == 0 ? 0 : 1);
  }
  int status = 0;
  bool made =
      pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!made)
    std::fprintf(stderr, "scale_bench: cannot make the database %s\n", path.c_str());
  return made;
}

// Runs zarvo with `args`, its output going to `log`, and measures it (wall time too). False,
// with the log shown, when it fails.
bool RunZarvo(const std::vector<std::string>& args, const std::string& log, Measured* measured) {
  bench::Stopwatch clock;
  bool ran = bench::RunZarvo(args, log, &measured->peakBytes, &measured->processor);
  measured->seconds = clock.Seconds();
  return ran;
}

// The number of regular files directly in `folder` and their bytes, without keeping their
// names: this process must stay small.
size_t CountFiles(const std::string& folder, double* bytes) {
  size_t count = 0;
  *bytes = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return 0;
  while (dirent* entry = ::readdir(dir)) {
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      ++count;
      *bytes += static_cast<double>(info.st_size);
    }
  }
  ::closedir(dir);
  return count;
}

// Makes a mailbox of `notes` notes in `base`, exports it whole with `zarvo export` and imports
// the files into a new database with `zarvo import`, checking that every note made the trip.
bool MeasureMailbox(const Options& options, int notes, const std::string& base, Mailbox* mailbox) {
  mailbox->notes = notes;
  std::string db = base + "/mail.db", back = base + "/back.db", out = base + "/msg";
  std::string log = base + "/zarvo.log";
  if (::mkdir(base.c_str(), 0777) != 0) {
    std::perror(base.c_str());
    return false;
  }
  bench::Stopwatch setup;
  if (!MakeDatabase(db, notes, options.size))
    return false;
  std::printf("  %s notes of %s bytes: the database made in %.1f s (not timed)\n",
              bench::Number(notes).c_str(), bench::Number(options.size).c_str(), setup.Seconds());
  std::fflush(stdout);
  Measured ignored;
  if (!RunZarvo({"export", db, "--to", out, "--quiet"}, log, &mailbox->exported))
    return false;
  size_t files = CountFiles(out, &mailbox->fileBytes);
  if (files != static_cast<size_t>(notes)) {
    std::fprintf(stderr, "scale_bench: the export of %d notes wrote %zu files\n", notes, files);
    return false;
  }
  if (!RunZarvo({"new", back}, log, &ignored) ||
      !RunZarvo({"import", back, "--quiet", out}, log, &mailbox->imported)) {
    return false;
  }
  std::string said = testhost::ReadWholeFile(log);
  std::string all = std::to_string(notes) + " of " + std::to_string(notes) + " message files";
  if (said.find(all) == std::string::npos) {
    std::fprintf(stderr, "scale_bench: the import did not take every file:\n%s\n",
                 said.substr(said.size() > 2000 ? said.size() - 2000 : 0).c_str());
    return false;
  }
  for (const auto& [what, measured] :
       {std::pair<const char*, const Measured*>{"export", &mailbox->exported},
        std::pair<const char*, const Measured*>{"import", &mailbox->imported}}) {
    std::printf("    %s  %.1f s, %.0f µs a note (processor %.0f µs), peak memory %.1f MB\n", what,
                measured->seconds, 1e6 * measured->seconds / notes,
                1e6 * measured->processor / notes, measured->peakBytes / Megabyte);
  }
  std::printf("    (%s message files of %.1f KB on average)\n", bench::Number(notes).c_str(),
              mailbox->fileBytes / 1024 / notes);
  std::fflush(stdout);
  std::error_code ignoredError;
  std::filesystem::remove_all(base, ignoredError);
  return true;
}

// The rows of the large mailbox beside the small one for one command.
void AddRows(const char* what, const Mailbox& small, const Mailbox& large,
             const Measured Mailbox::*command, std::vector<bench::TargetRow>* rows) {
  const Measured& a = small.*command;
  const Measured& b = large.*command;
  std::string at = " at " + bench::Number(large.notes);
  std::string timeTarget = "≤ " + bench::Number(TimeTarget, 1) + "×";
  double perNote = b.seconds / large.notes, smallPerNote = a.seconds / small.notes;
  rows->push_back({std::string(what) + ", time a note" + at, timeTarget,
                   bench::Number(1e6 * perNote) + " µs", bench::Number(1e6 * smallPerNote) + " µs",
                   bench::Number(perNote / smallPerNote, 2) + "×",
                   perNote <= TimeTarget * smallPerNote});
  perNote = b.processor / large.notes;
  smallPerNote = a.processor / small.notes;
  rows->push_back({std::string(what) + ", processor time a note" + at, timeTarget,
                   bench::Number(1e6 * perNote) + " µs", bench::Number(1e6 * smallPerNote) + " µs",
                   bench::Number(perNote / smallPerNote, 2) + "×",
                   perNote <= TimeTarget * smallPerNote});
  rows->push_back({std::string(what) + ", peak memory" + at,
                   "≤ " + bench::Number(MemoryTarget, 1) + "×",
                   bench::Number(b.peakBytes / Megabyte, 1) + " MB",
                   bench::Number(a.peakBytes / Megabyte, 1) + " MB",
                   bench::Number(b.peakBytes / a.peakBytes, 2) + "×",
                   b.peakBytes <= MemoryTarget * a.peakBytes});
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options) || options.scale < options.notes) {
    std::fprintf(stderr,
                 "usage: scale_bench [--notes N] [--scale N (at least --notes)] "
                 "[--size BYTES]\n");
    return 2;
  }
  bench::Stopwatch total;
  testhost::TempDir dir;
  std::printf("mailbox scale: zarvo export and zarvo import of a whole mailbox, in %s\n",
              dir.Path().c_str());
  Mailbox small, large;
  if (!MeasureMailbox(options, options.notes, dir.File("small"), &small) ||
      !MeasureMailbox(options, options.scale, dir.File("large"), &large)) {
    std::fprintf(stderr, "scale_bench: the run failed\n");
    return 1;
  }
  std::vector<bench::TargetRow> rows;
  AddRows("export", small, large, &Mailbox::exported, &rows);
  AddRows("import", small, large, &Mailbox::imported, &rows);
  bench::PrintTargetTable("targets (the large mailbox beside the small)", rows,
                          "at " + bench::Number(options.notes));
  std::printf("\nmailbox scale: measured in %.0f s\n", total.Seconds());
  return 0;
}
