// The two filters run in this process as the Notes client runs them: the libraries loaded with
// dlopen, ExportView over a selection of notes, ImportView once per message file. Setting up
// the databases is not timed; the calls into the filters are.
#ifndef ZARVO_BENCH_FILTER_RUNS_H_
#define ZARVO_BENCH_FILTER_RUNS_H_

#include <string>
#include <vector>

#include "bench/floor.h"
#include "host/notes_api.h"

namespace bench {

// A mail database of MIME notes, all of them selected, for the exporter to write again and
// again. Closed, with its selection freed, when it goes.
class NoteDatabase {
 public:
  NoteDatabase() = default;
  ~NoteDatabase();
  NoteDatabase(const NoteDatabase&) = delete;
  NoteDatabase& operator=(const NoteDatabase&) = delete;

  // Creates the database `path` with `count` notes of about `size` bytes: numbered subjects,
  // or all of them `subject` when that is not empty, and leaves it open with every note
  // selected. False when the library refuses.
  bool Create(const std::string& path, int count, size_t size, const std::string& subject);
  // Closes the database (a process started by fork() then opens it afresh).
  void Close();
  // Opens the database again, every note selected.
  bool Open();

  int Count() const { return static_cast<int>(ids_.size()); }
  DBHANDLE Handle() const { return db_; }
  DHANDLE Selection() const { return selection_; }

 private:
  std::string path_;
  std::vector<NOTEID> ids_;
  DBHANDLE db_ = 0;
  DHANDLE selection_ = 0;
};

// The exporter and importer libraries, loaded from the platform's library folder.
class Filters {
 public:
  // Loads both libraries; false, said on standard error, when one is missing.
  bool Load();

  // Creates `folder` and exports every note of `db` into it; `seconds` is the time ExportView
  // took. False when it returns non-zero or the folder does not end up with one file a note.
  bool Export(const NoteDatabase& db, const std::string& folder, double* seconds) const;

  // As Export, in a child process (by fork(); `db` closed, which it opens) that is stopped
  // after `limit` seconds: then `stopped` is set and `seconds` is `limit`.
  bool ExportWithin(NoteDatabase* db, const std::string& folder, double limit, double* seconds,
                    bool* stopped) const;

  // Creates the database `dbPath` and imports each of `files` in `folder` into its Inbox by one
  // ImportView call; `seconds` is the time the calls took. False when one fails, a message is
  // shown, the Inbox does not hold one document a file, or a file is left in `temporaryFolder`
  // (the folder TMPDIR names).
  bool Import(const std::string& folder, const std::vector<FileSpec>& files,
              const std::string& dbPath, const std::string& temporaryFolder, double* seconds) const;

  // The processor time (user and system) of the last Export or Import call's filter calls.
  double LastProcessorSeconds() const { return lastProcessorSeconds_; }

 private:
  typedef STATUS (*Entry)(const void*, DWORD, HMODULE, DWORD, const char*);
  Entry exportView_ = nullptr;
  Entry importView_ = nullptr;
  mutable double lastProcessorSeconds_ = 0;
};

}  // namespace bench

#endif  // ZARVO_BENCH_FILTER_RUNS_H_
