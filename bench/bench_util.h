// Small helpers shared by the benchmarks: a wall clock, peak memory, and message text of a
// chosen size.
#ifndef ZARVO_BENCH_BENCH_UTIL_H_
#define ZARVO_BENCH_BENCH_UTIL_H_

#include <sys/resource.h>

#include <chrono>
#include <string>

namespace bench {

// Wall-clock time and this process's processor time (user and system) since it was made.
// On a machine that is busy with other work the wall clock varies from run to run; the
// processor time says what the measured code itself took.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()), startProcessor_(ProcessorNow()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  double ProcessorSeconds() const { return ProcessorNow() - startProcessor_; }

 private:
  static double ProcessorNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }

  std::chrono::steady_clock::time_point start_;
  double startProcessor_;
};

// The peak resident memory of this process so far, in MiB.
inline double PeakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// A plain-text and HTML message of about `size` bytes, numbered `n`, with the subject
// "Benchmark message N", or `subject` when that is not empty.
inline std::string MessageOfSize(int n, size_t size, const std::string& subject = "") {
  std::string text = "From: Sender " + std::to_string(n) +
                     " <sender@example.org>\r\nTo: Receiver <to@example.org>\r\nSubject: " +
                     (subject.empty() ? "Benchmark message " + std::to_string(n) : subject) +
                     "\r\nDate: Tue, 01 Dec 2026 09:15:00 +0100\r\nMessage-ID: <bench" +
                     std::to_string(n) +
                     "@example.org>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                     "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  std::string para =
      "The quick brown fox jumps over the lazy dog, paragraph " + std::to_string(n) + ".\r\n";
  while (text.size() < size / 2)
    text += para;
  text += "\r\n--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
  while (text.size() < size)
    text += "<p>" + para + "</p>";
  text += "\r\n</body></html>\r\n--b--\r\n";
  return text;
}

}  // namespace bench

#endif  // ZARVO_BENCH_BENCH_UTIL_H_
