// The import records: one row per folder and message file, written in its own short
// transaction as each file is done, so an interrupted run keeps what it finished.
#include "client/import_records.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "client/record_file.h"

namespace client {
namespace {

constexpr char Schema[] =
    "CREATE TABLE IF NOT EXISTS client_imports("
    "folder INTEGER NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, "
    "mtime INTEGER NOT NULL, sha256 TEXT NOT NULL, note INTEGER NOT NULL, "
    "filed INTEGER NOT NULL, time TEXT NOT NULL, PRIMARY KEY(folder, path)) WITHOUT ROWID";

constexpr size_t ReadPiece = 1 << 16;

struct CloseFd {
  int fd;
  ~CloseFd() {
    if (fd >= 0)
      ::close(fd);
  }
};

struct FreeDigest {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of the open file's content in hex; false with *error when it cannot be read.
bool HashContent(int fd, std::string* hex, std::string* error) {
  std::unique_ptr<EVP_MD_CTX, FreeDigest> context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    *error = "cannot compute SHA-256";
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[ReadPiece]);
  while (true) {
    ssize_t got = ::read(fd, buffer.get(), ReadPiece);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      *error = std::strerror(errno);
      return false;
    }
    if (got == 0)
      break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  hex->clear();
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    *hex += pair;
  }
  return true;
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text == nullptr ? std::string() : reinterpret_cast<const char*>(text);
}

}  // namespace

bool IdentifyFile(const std::string& path, bool hash, ImportedFile* file, std::string* error) {
  std::error_code failure;
  std::filesystem::path canonical = std::filesystem::canonical(path, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  // Opened before it is looked at, so that the size and time are those of what is hashed.
  CloseFd fd{::open(canonical.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  if (fd.fd < 0 || ::fstat(fd.fd, &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "not a regular file";
    return false;
  }
  file->path = canonical.string();
  file->size = static_cast<int64_t>(info.st_size);
  file->mtime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  file->sha256.clear();
  return !hash || HashContent(fd.fd, &file->sha256, error);
}

ImportRecords::ImportRecords(std::string databasePath, NOTEID folder)
    : databasePath_(std::move(databasePath)), folder_(folder), waiter_(databasePath_) {}

ImportRecords::~ImportRecords() {
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
}

std::string ImportRecords::Error(const char* what) const {
  return RecordError(db_, what);
}

bool ImportRecords::Open(std::string* error) {
  return db_ != nullptr || OpenRecordFile(databasePath_, false, &waiter_, "import", &db_, error);
}

bool ImportRecords::Read(std::map<std::string, ImportRecord>* records, std::string* error) {
  records->clear();
  if (!Open(error))
    return false;
  bool exists = false;
  if (!TableExists(db_, "client_imports", &exists)) {
    *error = Error("cannot read the import records");
    return false;
  }
  if (!exists)
    return true;  // nothing was ever recorded here
  Statement select;
  if (sqlite3_prepare_v2(db_,
                         "SELECT path, size, mtime, sha256, note, filed FROM client_imports "
                         "WHERE folder = ?",
                         -1, &select.stmt, nullptr) != SQLITE_OK) {
    *error = Error("cannot read the import records");
    return false;
  }
  sqlite3_bind_int64(select.stmt, 1, folder_);
  int rc;
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) {
    ImportRecord record;
    record.file.path = ColumnText(select.stmt, 0);
    record.file.size = sqlite3_column_int64(select.stmt, 1);
    record.file.mtime = sqlite3_column_int64(select.stmt, 2);
    record.file.sha256 = ColumnText(select.stmt, 3);
    record.note = static_cast<NOTEID>(sqlite3_column_int64(select.stmt, 4));
    record.filed = sqlite3_column_int(select.stmt, 5) != 0;
    (*records)[record.file.path] = record;
  }
  if (rc != SQLITE_DONE) {
    *error = Error("cannot read the import records");
    return false;
  }
  return true;
}

bool ImportRecords::Record(const ImportedFile& file, NOTEID note, bool filed, std::string* error,
                           bool* full) {
  if (full != nullptr)
    *full = false;
  if (!Open(error))
    return false;
  int rc = SQLITE_OK;
  if (insert_ == nullptr) {
    rc = sqlite3_exec(db_, Schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v2(db_,
                              "INSERT OR REPLACE INTO client_imports(folder, path, size, mtime, "
                              "sha256, note, filed, time) VALUES(?, ?, ?, ?, ?, ?, ?, "
                              "datetime('now'))",
                              -1, &insert_, nullptr);
    }
  }
  if (rc == SQLITE_OK) {
    sqlite3_bind_int64(insert_, 1, folder_);
    sqlite3_bind_text(insert_, 2, file.path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 3, file.size);
    sqlite3_bind_int64(insert_, 4, file.mtime);
    sqlite3_bind_text(insert_, 5, file.sha256.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 6, note);
    sqlite3_bind_int(insert_, 7, filed ? 1 : 0);
    rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc == SQLITE_DONE)
      return true;
  }
  if (full != nullptr)
    *full = IsFullDisk(db_, rc);
  *error = Error("cannot write the import records");
  return false;
}

SpaceReserve::SpaceReserve(std::string path, int64_t bytes) : path_(std::move(path)) {
  struct statvfs space {};
  if (::statvfs(std::filesystem::path(path_).parent_path().c_str(), &space) == 0) {
    int64_t free = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
    bytes = std::min(bytes, free / 4);
  }
  // A reserve a killed run left behind is taken over: the name is the database's own.
  CloseFd fd{::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (fd.fd < 0)
    return;
  held_ = bytes > 0 && ::posix_fallocate(fd.fd, 0, static_cast<off_t>(bytes)) == 0;
  if (!held_)
    ::unlink(path_.c_str());
}

SpaceReserve::~SpaceReserve() {
  Release();
}

bool SpaceReserve::Release() {
  if (!held_)
    return false;
  held_ = false;
  return ::unlink(path_.c_str()) == 0;
}

}  // namespace client
