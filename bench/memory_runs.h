// Peak memory and processor time of the zarvo client on one big message, each direction: the
// message stored with `zarvo add`, exported with `zarvo export`, the message file imported with
// `zarvo import`. Each command runs as a process of its own and its peak resident memory and
// processor time are what wait4() reports.
#ifndef ZARVO_BENCH_MEMORY_RUNS_H_
#define ZARVO_BENCH_MEMORY_RUNS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Writes to `path` a message with a short text and one binary attachment of `bytes` bytes,
// base64 in MIME. False, said on standard error, when it cannot be written.
bool WriteAttachmentMessage(const std::string& path, size_t bytes);

// Writes to `path` a message whose plain-text body is `bytes` bytes long.
bool WriteTextBodyMessage(const std::string& path, size_t bytes);

// Writes to `path` a message of `recipients` recipients and `attachments` attachments of
// `attachmentBytes` each, its header at least `headerBytes` (testhost::WriteCrowdedMail).
bool WriteCrowdedMessage(const std::string& path, size_t recipients, size_t attachments,
                         size_t attachmentBytes, size_t headerBytes);

// Runs `argv` (its program by path) with standard output on `out` and standard error on `err`
// (-1: this process's own) and waits for it. Returns its exit status (-1 when it did not exit),
// its peak resident memory in bytes and, when `seconds` is not null, the processor time it took,
// user and system. Started from a process that is small itself: on Linux a child's peak memory
// includes what it inherited by fork() until it called exec().
int RunMeasured(const std::vector<std::string>& argv, int out, int err, double* peakBytes,
                double* seconds = nullptr);

// Runs zarvo (the one this bench was built with) with `args`, its output going to `log`, and
// waits for it: its peak resident memory and, when `seconds` is not null, its processor time,
// as RunMeasured gives them. False, with the start of the log shown, when it fails.
bool RunZarvo(const std::vector<std::string>& args, const std::string& log, double* peakBytes,
              double* seconds = nullptr);

struct MemoryFigures {
  double mimeBytes = 0;  // the size of the message's MIME text (the .eml file)
  double msgBytes = 0;   // the size of the message file the exporter wrote
  double addBytes = 0;   // peak resident memory of each command
  double exportBytes = 0;
  double importBytes = 0;
  double addSeconds = 0;  // processor time of each command, user and system
  double exportSeconds = 0;
  double importSeconds = 0;
};

// Measures the message `eml`, working in `folder` (created). The commands are started from a
// fresh run of this program (`program` --memory-child EML FOLDER): a process started from this
// one would count this one's memory as its own. False when a command fails.
bool MeasureBigMessage(const std::string& program, const std::string& eml,
                       const std::string& folder, MemoryFigures* figures);

// The fresh run's side of MeasureBigMessage: runs the commands and prints the figures on
// standard output, one "NAME VALUE" a line (the fields of MemoryFigures, in their order). Returns
// the exit status for the program.
int MeasureInChild(const std::string& eml, const std::string& folder);

}  // namespace bench

#endif  // ZARVO_BENCH_MEMORY_RUNS_H_
