// The export records: a record per note and message file ("NOTE FILE"), written in its own
// short transaction as each note is done, so an interrupted run keeps what it finished. A
// pending record (the file, valued "NOTE PROCESS") is written before the note's file is made
// and taken out in the transaction that records the note as exported.
#include "client/export_records.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace client {
namespace {

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The note number at the start of `text`, and in *rest (may be null) what follows the space
// after it.
long long LeadingNumber(const std::string& text, std::string* rest) {
  size_t space = text.find(' ');
  if (rest != nullptr)
    *rest = space == std::string::npos ? "" : text.substr(space + 1);
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

ExportRecords::ExportRecords(std::string databasePath, std::string folder, bool readOnly)
    : databasePath_(std::move(databasePath)),
      exported_("export " + folder),
      pending_("export-pending " + folder),
      readOnly_(readOnly) {}

ExportRecords::~ExportRecords() = default;

std::string ExportRecords::Error(const char* what) const {
  return std::string(what) + ": " + records_->LastError();
}

void ExportRecords::Close() {
  records_.reset();
}

bool ExportRecords::Open(std::string* error, bool immutable) {
  if (records_ != nullptr)
    return true;
  records_ = std::make_unique<nnotes::RunRecords>(
      databasePath_,
      immutable ? nnotes::RunRecords::Access::Immutable : nnotes::RunRecords::Access::ReadWrite);
  if (records_->Open() == 0)
    return true;
  *error = Error("cannot open the export records");
  Close();
  return false;
}

bool ExportRecords::List(const std::string& collection, std::vector<nnotes::RunRecord>* records,
                         std::string* error) {
  if (records_->List(collection, records) == 0)
    return true;
  *error = Error("cannot read the export records");
  return false;
}

template <typename Read>
bool ExportRecords::ReadWith(Read read, std::string* error) {
  if (readOnly_)
    return Open(error, true) && read();
  if (Open(error, false) && read())
    return true;
  // On a read-only file system SQLite cannot make the index of the write-ahead log it reads
  // through; nothing can change such a file meanwhile, so it is read as immutable.
  Close();
  return Open(error, true) && read();
}

bool ExportRecords::ReadExported(std::vector<Exported>* files, std::string* error) {
  files->clear();
  std::vector<nnotes::RunRecord> records;
  if (!List(exported_, &records, error))
    return false;
  for (const nnotes::RunRecord& record : records) {
    Exported exported;
    exported.id = static_cast<NOTEID>(LeadingNumber(record.name, &exported.file));
    files->push_back(std::move(exported));
  }
  return true;
}

bool ExportRecords::ExportedNotes(std::set<NOTEID>* ids, std::string* error) {
  ids->clear();
  std::vector<Exported> files;
  if (!ReadWith([&] { return ReadExported(&files, error); }, error))
    return false;
  // A message file removed since is not exported any more.
  for (const Exported& file : files) {
    if (IsFile(file.file))
      ids->insert(file.id);
  }
  return true;
}

bool ExportRecords::RecordedFiles(std::vector<Exported>* files, std::string* error) {
  return ReadWith([&] { return ReadExported(files, error); }, error);
}

bool ExportRecords::PendingNotes(std::vector<Pending>* pending, std::string* error) {
  pending->clear();
  if (readOnly_)
    return true;  // a run that cannot write records has none pending
  std::vector<nnotes::RunRecord> records;
  if (!Open(error, false) || !List(pending_, &records, error))
    return false;
  for (const nnotes::RunRecord& record : records) {
    Pending note;
    std::string process;
    note.id = static_cast<NOTEID>(LeadingNumber(record.value, &process));
    note.file = record.name;
    note.process = static_cast<long>(std::strtoll(process.c_str(), nullptr, 10));
    pending->push_back(std::move(note));
  }
  return true;
}

bool ExportRecords::Write(const std::vector<nnotes::RunRecordChange>& changes, std::string* error) {
  if (readOnly_) {
    *error = "the database is read-only";
    return false;
  }
  if (!Open(error, false))
    return false;
  if (!records_->Writable()) {
    *error = "the database is read-only";
    return false;
  }
  if (records_->Apply(changes) == 0)
    return true;
  *error = Error("cannot write the export records");
  return false;
}

bool ExportRecords::Record(NOTEID id, const std::string& file, std::string* error) {
  // One transaction: the note is exported and no longer pending, or still pending.
  return Write(
      {{exported_, std::to_string(id) + " " + file, "", false}, {pending_, file, "", true}}, error);
}

bool ExportRecords::RecordPending(NOTEID id, const std::string& file, std::string* error) {
  return Write({{pending_, file, std::to_string(id) + " " + std::to_string(::getpid()), false}},
               error);
}

bool ExportRecords::ForgetPending(const std::string& file, std::string* error) {
  return Write({{pending_, file, "", true}}, error);
}

}  // namespace client
