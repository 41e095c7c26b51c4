// The import records: a record per message file (its path) valued "SIZE MTIME NOTE FILED
// SHA256", written in its own short transaction as each file is done, so an interrupted run
// keeps what it finished.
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
#include <sstream>
#include <utility>

#include "platform/nnotes/status.h"

namespace client {
namespace {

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

// The value of the record of `file`.
std::string RecordValue(const ImportedFile& file, NOTEID note, bool filed) {
  return std::to_string(file.size) + " " + std::to_string(file.mtime) + " " + std::to_string(note) +
         " " + (filed ? "1" : "0") + " " + file.sha256;
}

// The record of the file at `path` from its value.
ImportRecord ParseRecord(const std::string& path, const std::string& value) {
  ImportRecord record;
  record.file.path = path;
  std::istringstream fields(value);
  long long note = 0;
  int filed = 0;
  fields >> record.file.size >> record.file.mtime >> note >> filed;
  fields >> std::ws;
  std::getline(fields, record.file.sha256);
  record.note = static_cast<NOTEID>(note);
  record.filed = filed != 0;
  return record;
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
    : collection_("import " + std::to_string(folder)),
      records_(std::move(databasePath), nnotes::RunRecords::Access::ReadWrite) {}

ImportRecords::~ImportRecords() = default;

bool ImportRecords::Read(std::map<std::string, ImportRecord>* records, std::string* error) {
  records->clear();
  if (records_.Open() != 0) {
    *error = "cannot open the import records: " + records_.LastError();
    return false;
  }
  std::vector<nnotes::RunRecord> listed;
  if (records_.List(collection_, &listed) != 0) {
    *error = "cannot read the import records: " + records_.LastError();
    return false;
  }
  for (const nnotes::RunRecord& record : listed)
    (*records)[record.name] = ParseRecord(record.name, record.value);
  return true;
}

bool ImportRecords::Record(const ImportedFile& file, NOTEID note, bool filed, std::string* error,
                           bool* full) {
  if (full != nullptr)
    *full = false;
  if (records_.Open() != 0) {
    *error = "cannot open the import records: " + records_.LastError();
    return false;
  }
  STATUS status = records_.Put(collection_, file.path, RecordValue(file, note, filed));
  if (status == 0)
    return true;
  if (full != nullptr)
    *full = status == nnotes::ErrDatabaseFull;
  *error = "cannot write the import records: " + records_.LastError();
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
