// The driver of `make bench` for the filters: the exporter's and the importer's speed beside
// the file-system floor on the same folder, an export of many notes that share one subject,
// and the peak memory and processor time of big messages each way (one big attachment, one
// long body, and crowded messages of thousands of recipients and attachments, at half and
// full size, so that the time per recipient and attachment shows whether it grows linearly);
// then a table of every target and whether it is met. The speed figures are measured `--runs` times
// and shown as medians.
//   bench_driver [--runs N] [--notes N] [--imports N] [--same-subject N]
//                [--same-subject-limit SECONDS] [--attachment-mb N] [--body-mb N]
// The export of one subject is stopped after --same-subject-limit seconds (default 60, twice
// its target): past that the exact time says nothing more, and `make bench` stays short.
// Exits non-zero when a measurement itself fails, not when a target is missed.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/filter_runs.h"
#include "bench/floor.h"
#include "bench/memory_runs.h"
#include "bench/report.h"
#include "platform/common/allocator_tuning.h"
#include "platform/testing/temp_dir.h"

namespace {

constexpr double Megabyte = 1e6;
constexpr double SpeedTarget = 3000;      // notes or files a second, at least
constexpr double SameSubjectTarget = 30;  // seconds, at most
constexpr double MemoryTarget = 3;        // times the message's size, at most

struct Options {
  int runs = 1;
  int notes = 10000;
  int imports = 5000;
  int sameSubject = 5000;
  int sameSubjectLimit = 60;  // seconds after which that export is stopped
  int attachmentMb = 100;
  int bodyMb = 50;
};

// One big message: its key in the figures, what it is, and its MIME file; the memory a
// command may take on it beyond three times its size, and the recipients and attachments it
// holds (0 for a message of one big part).
struct BigMessage {
  std::string key;
  std::string label;
  std::string eml;
  double fixedMb = 0;
  double elements = 0;
};

// Everything a run needs, set up once and not timed.
struct Setup {
  std::string program;    // this program, run again for the memory figures
  std::string folder;     // the temporary folder everything is written in
  std::string temporary;  // the folder TMPDIR names
  bench::Filters filters;
  bench::NoteDatabase notes;
  bench::NoteDatabase sameSubject;
  std::vector<BigMessage> big;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    int* field = name == "--runs"                 ? &options->runs
                 : name == "--notes"              ? &options->notes
                 : name == "--imports"            ? &options->imports
                 : name == "--same-subject"       ? &options->sameSubject
                 : name == "--same-subject-limit" ? &options->sameSubjectLimit
                 : name == "--attachment-mb"      ? &options->attachmentMb
                 : name == "--body-mb"            ? &options->bodyMb
                                                  : nullptr;
    if (field == nullptr || i + 1 >= argc || (*field = std::atoi(argv[i + 1])) <= 0)
      return false;
  }
  return true;
}

// The name of the file system `folder` is on, as far as it is known here.
std::string FileSystemOf(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0)
    return "unknown";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    case 0x794C7630:
      return "overlayfs";
    default:
      return "type " + std::to_string(static_cast<unsigned long>(info.f_type));
  }
}

double AverageKb(const std::vector<bench::FileSpec>& files) {
  double bytes = 0;
  for (const bench::FileSpec& file : files)
    bytes += static_cast<double>(file.size);
  return files.empty() ? 0 : bytes / 1024 / static_cast<double>(files.size());
}

// The exporter, then the two floors on the files it wrote, then the importer on the first of
// those files and its floor, all in `base`.
bool MeasureSpeed(const Options& options, const Setup& setup, const std::string& base,
                  bench::Figures* figures) {
  std::string exported = base + "/export";
  double seconds = 0, plain = 0, twoFile = 0;
  std::vector<bench::FileSpec> files;
  if (!setup.filters.Export(setup.notes, exported, &seconds) ||
      !bench::ListFiles(exported, &files) ||
      !bench::WritePlainFloor(base + "/floor-plain", files, &plain) ||
      !bench::WriteTwoFileFloor(base + "/floor-two-file", files, &twoFile)) {
    return false;
  }
  std::filesystem::remove_all(base + "/floor-plain");
  std::filesystem::remove_all(base + "/floor-two-file");
  double count = static_cast<double>(files.size());
  double rate = count / seconds;
  figures->Add("exporter, notes/s", rate);
  figures->Add("export floor, two-file, files/s", count / twoFile);
  figures->Add("export floor, plain, files/s", count / plain);
  figures->Add("exporter to floor, ×", seconds / twoFile, 2);
  std::printf(
      "  exporter  %s notes/s   floor %s files/s (two-file), %s (plain)   ratio %s×\n"
      "            (%s notes in %.2f s, %.2f s of processor time, %.0f µs a note; files of "
      "%.1f KB on average)\n",
      bench::Number(rate).c_str(), bench::Number(count / twoFile).c_str(),
      bench::Number(count / plain).c_str(), bench::Number(seconds / twoFile, 2).c_str(),
      bench::Number(count).c_str(), seconds, setup.filters.LastProcessorSeconds(),
      1e6 * setup.filters.LastProcessorSeconds() / count, AverageKb(files));

  files.resize(std::min(files.size(), static_cast<size_t>(options.imports)));
  double read = 0;
  if (!setup.filters.Import(exported, files, base + "/import.db", setup.temporary, &seconds) ||
      !bench::ReadWholeFloor(exported, files, &read)) {
    return false;
  }
  count = static_cast<double>(files.size());
  figures->Add("importer, files/s", count / seconds);
  figures->Add("import floor, read, files/s", count / read);
  figures->Add("importer to floor, ×", seconds / read, 1);
  std::printf(
      "  importer  %s files/s   floor %s files/s (read whole)   ratio %s×\n"
      "            (%s message files of %.1f KB in %.2f s, %.2f s of processor time, %.0f µs "
      "a file)\n",
      bench::Number(count / seconds).c_str(), bench::Number(count / read).c_str(),
      bench::Number(seconds / read, 1).c_str(), bench::Number(count).c_str(), AverageKb(files),
      seconds, setup.filters.LastProcessorSeconds(),
      1e6 * setup.filters.LastProcessorSeconds() / count);
  std::filesystem::remove_all(exported);
  std::filesystem::remove(base + "/import.db");
  return true;
}

// The export of every note of one subject into the empty folder `folder`, stopped when it
// takes longer than the limit.
bool MeasureSameSubject(const Options& options, Setup* setup, const std::string& folder,
                        bench::Figures* figures) {
  double seconds = 0;
  bool stopped = false;
  std::vector<bench::FileSpec> files;
  if (!setup->filters.ExportWithin(&setup->sameSubject, folder, options.sameSubjectLimit, &seconds,
                                   &stopped) ||
      !bench::ListFiles(folder, &files)) {
    return false;
  }
  std::filesystem::remove_all(folder);
  std::string count = bench::Number(setup->sameSubject.Count());
  figures->Add("one subject, s", seconds, 2);
  figures->Add("one subject, notes exported", static_cast<double>(files.size()));
  if (stopped) {
    std::printf("  one subject: stopped after %.0f s with %s of %s notes exported\n", seconds,
                bench::Number(static_cast<double>(files.size())).c_str(), count.c_str());
  } else {
    std::printf("  one subject: %s notes exported into an empty folder in %.2f s\n", count.c_str(),
                seconds);
  }
  return true;
}

// One run: the speed figures, the export of notes of one subject, and the big messages.
bool MeasureOnce(const Options& options, Setup* setup, int run, bench::Figures* figures) {
  std::printf("\nrun %d of %d\n", run, options.runs);
  std::string base = setup->folder + "/run" + std::to_string(run);
  if (::mkdir(base.c_str(), 0777) != 0 || !MeasureSpeed(options, *setup, base, figures) ||
      !MeasureSameSubject(options, setup, base + "/same-subject", figures)) {
    return false;
  }
  std::fflush(stdout);
  for (const BigMessage& big : setup->big) {
    bench::MemoryFigures memory;
    if (!bench::MeasureBigMessage(setup->program, big.eml, base + "/" + big.key, &memory))
      return false;
    std::filesystem::remove_all(base + "/" + big.key);
    double size = std::max(memory.mimeBytes, memory.msgBytes) / Megabyte;
    std::string key = big.label;
    figures->Add(key + ", message MB", size, 1);
    figures->Add(key + ", add MB", memory.addBytes / Megabyte);
    figures->Add(key + ", export MB", memory.exportBytes / Megabyte);
    figures->Add(key + ", import MB", memory.importBytes / Megabyte);
    figures->Add(key + ", add s", memory.addSeconds, 2);
    figures->Add(key + ", export s", memory.exportSeconds, 2);
    figures->Add(key + ", import s", memory.importSeconds, 2);
    std::printf(
        "  %s (%.1f MB MIME, %.1f MB .msg): peak memory add %.0f MB, export %.0f MB (%.2f×), "
        "import %.0f MB (%.2f×); processor time add %.2f s, export %.2f s, import %.2f s\n",
        big.label.c_str(), memory.mimeBytes / Megabyte, memory.msgBytes / Megabyte,
        memory.addBytes / Megabyte, memory.exportBytes / Megabyte,
        memory.exportBytes / Megabyte / size, memory.importBytes / Megabyte,
        memory.importBytes / Megabyte / size, memory.addSeconds, memory.exportSeconds,
        memory.importSeconds);
    if (big.elements > 0) {
      std::printf("    a recipient or attachment: add %.0f µs, export %.0f µs, import %.0f µs\n",
                  1e6 * memory.addSeconds / big.elements, 1e6 * memory.exportSeconds / big.elements,
                  1e6 * memory.importSeconds / big.elements);
    }
    std::fflush(stdout);
  }
  std::filesystem::remove_all(base);
  return true;
}

// The closing table, from the medians of the runs.
void PrintTargets(const Options& options, const Setup& setup, const bench::Figures& figures) {
  std::vector<bench::TargetRow> rows;
  double rate = figures.Median("exporter, notes/s");
  rows.push_back(
      {"exporter, notes of 20 KB", "≥ 3,000 notes/s", bench::Number(rate) + " notes/s",
       bench::Number(figures.Median("export floor, two-file, files/s")) + " files/s (two-file)",
       bench::Number(figures.Median("exporter to floor, ×"), 2) + "×", rate >= SpeedTarget});
  rate = figures.Median("importer, files/s");
  rows.push_back(
      {"importer, messages of 20 KB", "≥ 3,000 files/s", bench::Number(rate) + " files/s",
       bench::Number(figures.Median("import floor, read, files/s")) + " files/s (read)",
       bench::Number(figures.Median("importer to floor, ×"), 1) + "×", rate >= SpeedTarget});
  double seconds = figures.Median("one subject, s");
  double exported = figures.Median("one subject, notes exported");
  bool finished = exported >= setup.sameSubject.Count();
  rows.push_back({bench::Number(setup.sameSubject.Count()) + " notes of one subject", "≤ 30 s",
                  finished ? bench::Number(seconds, 1) + " s"
                           : "> " + bench::Number(seconds) + " s (stopped at " +
                                 bench::Number(exported) + " notes)",
                  "", "", finished && seconds <= SameSubjectTarget});
  for (const BigMessage& big : setup.big) {
    double size = figures.Median(big.label + ", message MB");
    std::string target =
        big.fixedMb > 0 ? "≤ 3× its size + " + bench::Number(big.fixedMb) + " MB" : "≤ 3× its size";
    for (const char* step : {"add", "export", "import"}) {
      if (big.fixedMb == 0 && std::strcmp(step, "add") == 0)
        continue;
      double peak = figures.Median(big.label + ", " + step + " MB");
      double bound = MemoryTarget * size + big.fixedMb;
      // With a fixed allowance, peak / size says little of a message of a few MB: the
      // ratio shown is then to the whole bound.
      std::string ratio =
          big.fixedMb > 0 ? bench::Number(peak / bound, 2) + " of " + bench::Number(bound) + " MB"
                          : bench::Number(peak / size, 2) + "×";
      rows.push_back({std::string(step) + " memory, " + big.label, target,
                      bench::Number(peak) + " MB", bench::Number(size, 1) + " MB message", ratio,
                      peak <= bound});
    }
  }
  std::string heading = options.runs > 1
                            ? "targets (medians of " + std::to_string(options.runs) + " runs)"
                            : "targets";
  bench::PrintTargetTable(heading, rows);
}

// Stores the notes, loads the filters and writes the big messages.
bool SetUp(const Options& options, const testhost::TempDir& dir, Setup* setup) {
  setup->program = std::filesystem::read_symlink("/proc/self/exe").string();
  setup->folder = dir.Path();
  setup->temporary = dir.File("tmp");
  if (::mkdir(setup->temporary.c_str(), 0777) != 0)
    return false;
  ::setenv("TMPDIR", setup->temporary.c_str(), 1);
  // The crowded messages may take a fixed 64 MB beyond three times their size: the
  // libraries' own tables, and the buffers of fixed size of each step.
  setup->big = {
      {"attachment", std::to_string(options.attachmentMb) + " MB attachment",
       dir.File("attachment.eml")},
      {"body", std::to_string(options.bodyMb) + " MB text body", dir.File("body.eml")},
      {"crowd-half", "2,500 recipients, 500 attachments, 150 KB header", dir.File("half.eml"), 64,
       3000},
      {"crowd", "5,000 recipients, 1,000 attachments, 300 KB header", dir.File("crowd.eml"), 64,
       6000},
      {"recipients", "1,322 recipients", dir.File("recipients.eml"), 64, 1323},
      {"statements", "329 attachments of 40 KB", dir.File("statements.eml"), 64, 330},
  };
  constexpr size_t MiB = 1 << 20;
  if (!setup->filters.Load() ||
      !setup->notes.Create(dir.File("notes.db"), options.notes, 20000, "") ||
      !setup->sameSubject.Create(dir.File("same.db"), options.sameSubject, 20000,
                                 "One subject for all")) {
    return false;
  }
  setup->sameSubject.Close();  // opened by the process that exports it
  return bench::WriteAttachmentMessage(setup->big[0].eml, options.attachmentMb * MiB) &&
         bench::WriteTextBodyMessage(setup->big[1].eml, options.bodyMb * MiB) &&
         bench::WriteCrowdedMessage(setup->big[2].eml, 2500, 500, 600, 150 << 10) &&
         bench::WriteCrowdedMessage(setup->big[3].eml, 5000, 1000, 600, 300 << 10) &&
         bench::WriteCrowdedMessage(setup->big[4].eml, 1322, 1, 600, 0) &&
         bench::WriteCrowdedMessage(setup->big[5].eml, 1, 329, 40 << 10, 0);
}

}  // namespace

int main(int argc, char** argv) {
  allocator::KeepFreedMemoryForReuse();  // as the zarvo client does
  if (argc == 4 && std::strcmp(argv[1], "--memory-child") == 0)
    return bench::MeasureInChild(argv[2], argv[3]);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: bench_driver [--runs N] [--notes N] [--imports N] [--same-subject N] "
                 "[--same-subject-limit SECONDS] [--attachment-mb N] [--body-mb N]\n");
    return 2;
  }
  bench::Stopwatch total;
  testhost::TempDir dir;
  Setup setup;
  std::printf("filters: in %s (%s); %d run%s\n", dir.Path().c_str(),
              FileSystemOf(dir.Path()).c_str(), options.runs, options.runs > 1 ? "s" : "");
  bench::Stopwatch setupClock;
  if (!SetUp(options, dir, &setup)) {
    std::fprintf(stderr, "bench_driver: the setup failed\n");
    return 1;
  }
  std::printf(
      "  set up in %.1f s (not timed): %s + %s notes of 20 KB stored, big messages written\n",
      setupClock.Seconds(), bench::Number(options.notes).c_str(),
      bench::Number(options.sameSubject).c_str());
  bench::Figures figures;
  for (int run = 1; run <= options.runs; ++run) {
    if (!MeasureOnce(options, &setup, run, &figures)) {
      std::fprintf(stderr, "bench_driver: run %d failed\n", run);
      return 1;
    }
  }
  if (options.runs > 1) {
    std::printf("\nmedians of %d runs (min–max)\n", options.runs);
    for (const std::string& name : figures.Names())
      std::printf("  %s: %s\n", name.c_str(), figures.Show(name).c_str());
  }
  PrintTargets(options, setup, figures);
  std::printf("\nfilters: measured in %.0f s\n", total.Seconds());
  return 0;
}
