// The manifest of an export or import run (--manifest FILE): a CSV file (RFC 4180: fields
// holding a comma, a quote or a line end are quoted, quotes doubled, rows end in CRLF) with a
// header row and one row per note exported or file imported, added as the run settles each.
// Every row goes to the file in one write of its own, so a run killed at any point leaves the
// header and whole rows of what it did, never half a row. A manifest is never overwritten:
// without --resume the file must hold no rows yet; with --resume the run adds its rows under
// those of the runs before it, so that the file keeps the whole history.
#ifndef ZARVO_CLIENT_MANIFEST_H_
#define ZARVO_CLIENT_MANIFEST_H_

#include <cstddef>
#include <string>
#include <vector>

namespace client {

// The header rows, and the words of the `result` field.
constexpr char ExportManifestHeader[] = "note_id,folder,file,bytes,sha256,result,detail";
constexpr char ImportManifestHeader[] = "file,bytes,sha256,folder,note_id,result,detail";
constexpr char ResultExported[] = "exported";  // its message file was written
constexpr char ResultSkipped[] = "skipped";    // not mail (a calendar entry and the like)
constexpr char ResultFailed[] = "failed";      // no message file: `detail` says why
constexpr char ResultImported[] = "imported";  // a document in the folder
constexpr char ResultNotImported[] = "not imported";
constexpr char ResultOutside[] = "outside folders";  // a document, but in no folder

class Manifest {
 public:
  Manifest() = default;
  ~Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;

  // Opens the manifest at `path` with the header row `header`. A file that does not exist, or
  // is empty, gets the header; one that holds the header alone (a run that stopped before
  // its first row) is continued. With `append` an existing manifest with that header is
  // continued; a last row cut short (by a full disk) is taken off first, and *said tells so
  // ("" otherwise). Without `append` a manifest with rows is refused, as is, always, a file
  // with another first row. Something other than a regular file (a pipe, /dev/stdout) is
  // written as it is, without a check; a FIFO that no program reads is refused at once rather
  // than waited on. False with *error, and *exists set when the refusal is for what the file
  // holds rather than for a failure of the system.
  bool Open(const std::string& path, const char* header, bool append, std::string* said,
            std::string* error, bool* exists);

  bool IsOpen() const { return fd_ >= 0; }

  // Adds a row of `fields` (as many as the header names). After the first row that cannot be
  // written no other is tried: Failure() says why and how many are missing.
  void Add(const std::vector<std::string>& fields);

  // "" while every row was written; else the file, the cause and the number of rows missing.
  std::string Failure() const;

  // Writes the manifest out to its device and closes it; false (and Failure() says why) when
  // that fails or a row was missing before.
  bool Close();

 private:
  std::string path_;
  int fd_ = -1;
  std::string failure_;
  size_t missing_ = 0;
};

// One CSV row of `fields`, with its CRLF.
std::string CsvRow(const std::vector<std::string>& fields);

// The rows of the CSV text `text`; *whole (may be null) is where the last whole row ends
// (a row is whole once its line end is read outside quotes). Rows after the last whole one
// are not returned. False when a quote stands where RFC 4180 allows none (text in a quoted
// field after its closing quote, or a quote inside an unquoted field).
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>* rows,
              size_t* whole = nullptr);

}  // namespace client

#endif  // ZARVO_CLIENT_MANIFEST_H_
