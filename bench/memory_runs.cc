// The big-message memory figures: the messages written piece by piece (so this program stays
// small), and the zarvo client run once per command, from a process that is small itself: on
// Linux a child's peak memory includes what it inherited by fork() until it called exec().
#include "bench/memory_runs.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "bench/floor.h"
#include "platform/testing/crowded_mail.h"

namespace bench {

namespace {

// The deleter lets File close its stream when it goes. Finish releases the stream instead, so that
// it can see fclose's result.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// These header lines, each ending in CRLF, are shared by the written messages. Each message adds
// its own Subject and content headers after them.
const char* const Headers =
    "From: Sender <sender@example.org>\r\nTo: Receiver <to@example.org>\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\nMIME-Version: 1.0\r\n";

// Opens `path` for writing, saying why not when it cannot.
File Create(const std::string& path) {
  // A full 1 MiB buffer (1 << 20) gathers the many small writes of the generators into large ones.
  File file(std::fopen(path.c_str(), "wb"));
  if (file == nullptr)
    std::perror(path.c_str());
  else
    std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
  return file;
}

// Closes `file`, saying so when what was written did not all reach `path`.
bool Finish(File file, const std::string& path) {
  // ferror is read while the stream still exists. fclose's result then catches data that failed
  // when the buffer was flushed at close.
  bool ok = !std::ferror(file.get());
  ok = std::fclose(file.release()) == 0 && ok;
  if (!ok)
    std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
  return ok;
}

// Returns the size of path in bytes, or 0 when stat fails.
double FileBytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0;
}

}  // namespace

// Runs zarvo with `args`, its output going to `log`; false, with the log shown, when it fails.
bool RunZarvo(const std::vector<std::string>& args, const std::string& log, double* peakBytes,
              double* seconds) {
  // The log is truncated for each command, so after a failure it holds only that command's output.
  // Both standard output and standard error go to it.
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(log.c_str());
    return false;
  }
  // The zarvo path fixed at build time becomes argv[0], the program execv runs.
  std::vector<std::string> argv = {ZARVO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = RunMeasured(argv, fd, fd, peakBytes, seconds);
  ::close(fd);
  if (status == 0)
    return true;
  // On failure, up to 20 lines of the log are copied to standard error, each read at most 511
  // bytes at a time.
  std::fprintf(stderr, "bench: zarvo %s exited with %d:\n", args[0].c_str(), status);
  File file(std::fopen(log.c_str(), "rb"));
  char line[512];
  for (int n = 0; file != nullptr && n < 20 && std::fgets(line, sizeof(line), file.get()); ++n)
    std::fputs(line, stderr);
  return false;
}

int RunMeasured(const std::vector<std::string>& argv, int out, int err, double* peakBytes,
                double* seconds) {
  // execv needs a null-terminated array of char*. These pointers point into argv's strings, which
  // stay alive until the child has called exec.
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    if (err >= 0)
      ::dup2(err, 2);
    ::execv(args[0], args.data());
    std::fprintf(stderr, "bench: cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  // wait4 reaps the child and reports its resource usage together. A failed fork or wait returns
  // -1 and leaves the outputs untouched.
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
    return -1;
  *peakBytes = usage.ru_maxrss * 1024.0;
  // The processor time adds user and system seconds and microseconds. For example, 1 s 500000 µs
  // of user time and 0 s 250000 µs of system time gives 1.75 s. ru_maxrss is counted in kilobytes,
  // hence the factor 1024 above.
  if (seconds != nullptr) {
    *seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  // A child ended by a signal reports -1, the same as a failed wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteAttachmentMessage(const std::string& path, size_t bytes) {
  File file = Create(path);
  if (file == nullptr)
    return false;
  std::fprintf(file.get(),
               "%sSubject: A big attachment\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
               "\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe data, as "
               "promised.\r\n\r\n--b\r\nContent-Type: application/octet-stream; name=\"data.bin\""
               "\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n",
               Headers);
  // The seed is fixed, so every run writes the same attachment bytes.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  testhost::WriteRandomBase64(file.get(), bytes, &state);
  std::fputs("--b--\r\n", file.get());
  return Finish(std::move(file), path);
}

bool WriteTextBodyMessage(const std::string& path, size_t bytes) {
  File file = Create(path);
  if (file == nullptr)
    return false;
  std::fprintf(file.get(),
               "%sSubject: A long text\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\n",
               Headers);
  char line[96];
  for (size_t done = 0, n = 1; done < bytes; ++n) {
    int length = std::snprintf(line, sizeof(line),
                               "Line %zu: the quick brown fox jumps over the lazy dog.\r\n", n);
    std::fwrite(line, 1, static_cast<size_t>(length), file.get());
    done += static_cast<size_t>(length);
  }
  return Finish(std::move(file), path);
}

bool WriteCrowdedMessage(const std::string& path, size_t recipients, size_t attachments,
                         size_t attachmentBytes, size_t headerBytes) {
  // The four counts are copied into the shape that testhost::WriteCrowdedMail takes; only its
  // failure is reported here.
  testhost::CrowdedShape shape;
  shape.recipients = recipients;
  shape.attachments = attachments;
  shape.attachmentBytes = attachmentBytes;
  shape.headerBytes = headerBytes;
  if (testhost::WriteCrowdedMail(path, shape))
    return true;
  std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
  return false;
}

// This side runs in the fresh process. Creating the two databases is measured into a value that is
// thrown away; only add, export and import fill MemoryFigures.
int MeasureInChild(const std::string& eml, const std::string& folder) {
  std::string db = folder + "/mail.db";
  std::string back = folder + "/back.db";
  std::string out = folder + "/msg";
  std::string log = folder + "/zarvo.log";
  double ignored = 0;
  MemoryFigures figures;
  // The commands run in order and each needs the one before: the database is created, the message
  // added, and then exported into out.
  if (!RunZarvo({"new", db}, log, &ignored) ||
      !RunZarvo({"add", db, eml}, log, &figures.addBytes, &figures.addSeconds) ||
      !RunZarvo({"export", db, "--to", out, "--quiet"}, log, &figures.exportBytes,
                &figures.exportSeconds)) {
    return 1;
  }
  std::vector<FileSpec> written;
  // The export must write exactly one file, the message file that is imported next.
  if (!ListFiles(out, &written) || written.size() != 1) {
    std::fprintf(stderr, "bench: the export of %s wrote %zu files\n", eml.c_str(), written.size());
    return 1;
  }
  std::string msg = out + "/" + written[0].name;
  if (!RunZarvo({"new", back}, log, &ignored) ||
      !RunZarvo({"import", back, "--quiet", msg}, log, &figures.importBytes,
                &figures.importSeconds)) {
    return 1;
  }
  // These names are the keys MeasureBigMessage reads back. All eight lines must stay in step with
  // its reading.
  std::printf(
      "mime %.0f\nmsg %.0f\nadd %.0f\nexport %.0f\nimport %.0f\naddTime %.6f\nexportTime %.6f\n"
      "importTime %.6f\n",
      FileBytes(eml), FileBytes(msg), figures.addBytes, figures.exportBytes, figures.importBytes,
      figures.addSeconds, figures.exportSeconds, figures.importSeconds);
  return 0;
}

bool MeasureBigMessage(const std::string& program, const std::string& eml,
                       const std::string& folder, MemoryFigures* figures) {
  // The folder must not exist yet; if mkdir fails, nothing is measured.
  if (::mkdir(folder.c_str(), 0777) != 0) {
    std::perror(folder.c_str());
    return false;
  }
  // The child's standard output goes to this file, while its standard error stays this process's
  // own (err is -1).
  std::string results = folder + "/figures";
  int fd = ::open(results.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(results.c_str());
    return false;
  }
  double ignored = 0;
  // The program runs itself again with --memory-child, so the zarvo commands start from a small
  // process. The child's own peak is not used.
  int status = RunMeasured({program, "--memory-child", eml, folder}, fd, -1, &ignored);
  ::close(fd);
  std::map<std::string, double> values;
  File file(std::fopen(results.c_str(), "rb"));
  char name[32];
  double value = 0;
  // NAME VALUE pairs are read back until one fails to parse. A name is cut at 31 characters to fit
  // the buffer.
  while (file != nullptr && std::fscanf(file.get(), "%31s %lf", name, &value) == 2)
    values[name] = value;
  // A zero exit status and exactly eight distinct names are both needed. A missing name fails the
  // whole measurement.
  if (status != 0 || values.size() != 8)
    return false;
  *figures = {values["mime"],   values["msg"],     values["add"],        values["export"],
              values["import"], values["addTime"], values["exportTime"], values["importTime"]};
  return true;
}

}  // namespace bench
