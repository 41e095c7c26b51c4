// The run's manifest; see manifest.h.
#include "client/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace client {
namespace {

// Splits a header constant into its fields by parsing it as one CSV row; the CRLF is added because
// ParseCsv returns only rows whose line end it has read.
std::vector<std::string> Fields(const char* header) {
  std::vector<std::vector<std::string>> rows;
  ParseCsv(std::string(header) + "\r\n", &rows);
  return rows.empty() ? std::vector<std::string>{} : rows[0];
}

// Writes all of `text` at the end of `fd`; the number of bytes written, or -1 with errno.
ssize_t WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    // After a partial write the count written so far is returned, so the caller can take those
    // bytes off; errno keeps the cause.
    if (n < 0)
      return written > 0 ? static_cast<ssize_t>(written) : -1;
    // A write of zero bytes would loop forever; it is reported as a full disk (ENOSPC).
    if (n == 0) {
      errno = ENOSPC;
      return static_cast<ssize_t>(written);
    }
    written += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(written);
}

// The content of the open regular file `fd` of `size` bytes; false with errno set.
bool ReadAll(int fd, size_t size, std::string* content) {
  content->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, &(*content)[got], size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR)
      continue;
    // The end of the file or an error stops the loop; the resize keeps only the bytes actually
    // read.
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  content->resize(got);
  return true;
}

}  // namespace

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      row += ',';
    const std::string& field = fields[i];
    // A field is quoted only when it holds a comma, quote, CR or LF; quotes inside are doubled, so
    // say "hi" becomes "say ""hi""".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      row += field;
      continue;
    }
    row += '"';
    for (char c : field) {
      if (c == '"')
        row += '"';
      row += c;
    }
    row += '"';
  }
  return row + "\r\n";
}

bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>* rows, size_t* whole) {
  rows->clear();
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, wasQuoted = false;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote gives one quote; a lone quote closes the field and leaves
      // wasQuoted set, so any byte after it other than a comma or line end fails below.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        i += 2;
      } else {
        quoted = c != '"';
        if (quoted)
          field += c;
        ++i;
      }
      continue;
    }
    // A CR as the very last byte may be half of a CRLF, so the row stays unfinished and *whole
    // stays before it.
    if (c == '\r' && i + 1 == text.size())
      break;  // the text ends between the two bytes of a line end
    bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    if (c == ',' || lineEnd) {
      row.push_back(std::move(field));
      field.clear();
      wasQuoted = false;
      // A CRLF takes two bytes, a comma or a bare LF one.
      i += c == '\r' ? 2 : 1;
      if (lineEnd) {
        rows->push_back(std::move(row));
        row.clear();
        // end is the byte after the last line end, so a row cut short adds nothing to rows or
        // *whole.
        end = i;
      }
      continue;
    }
    if (wasQuoted || (c == '"' && !field.empty()))
      return false;  // text after a closing quote, or a quote inside an unquoted field
    quoted = wasQuoted = c == '"';
    if (!quoted)
      field += c;
    ++i;
  }
  if (whole != nullptr)
    *whole = end;
  return true;
}

Manifest::~Manifest() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool Manifest::Open(const std::string& path, const char* header, bool append, std::string* said,
                    std::string* error, bool* exists) {
  said->clear();
  *exists = false;
  path_ = path;
  struct stat info {};
  // A path that does not exist counts as regular, so it is created by the open below.
  bool regular = ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
  // A regular file is read back to check it; anything else is only written, and a FIFO that no
  // program reads fails the open (ENXIO) instead of waiting for one.
  int fd = regular ? ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666)
                   : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = path + ": " + (errno == ENXIO ? "no program reads this FIFO" : std::strerror(errno));
    return false;
  }
  // O_NONBLOCK was needed only to fail the open; it is cleared so that later writes wait instead
  // of failing with EAGAIN.
  if (!regular)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string content;
  if (regular &&
      (::fstat(fd, &info) != 0 || !ReadAll(fd, static_cast<size_t>(info.st_size), &content))) {
    *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!content.empty()) {
    std::vector<std::vector<std::string>> rows;
    size_t whole = 0;
    bool parsed = ParseCsv(content, &rows, &whole);
    *exists = !parsed || rows.empty() || rows[0] != Fields(header) ||
              (!append && (rows.size() > 1 || whole < content.size()));
    if (!parsed || rows.empty() || rows[0] != Fields(header)) {
      *error = path +
               ": holds something other than a manifest of this command (its first row "
               "is not \"" +
               std::string(header) + "\"); name another file";
    } else if (!append && (rows.size() > 1 || whole < content.size())) {
      *error = path +
               ": a manifest of an earlier run; --resume adds this run's rows to it, or "
               "name another file";
    } else if (whole < content.size() && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
      *error = path + ": cannot take off its last row, cut short: " + std::strerror(errno);
    } else {
      if (whole < content.size())
        *said = path + ": took off its last row, cut short by an earlier run";
      fd_ = fd;
      return true;
    }
    ::close(fd);
    return false;
  }
  // A new or empty file gets the header row.
  std::string row = std::string(header) + "\r\n";
  ssize_t written = WriteAll(fd, row);
  if (written != static_cast<ssize_t>(row.size())) {
    *error = path + ": " + std::strerror(errno);
    // A header written only in part is removed, so a later run finds an empty file rather than a
    // broken first row.
    if (regular && ::ftruncate(fd, 0) != 0)
      *error += " (and it cannot be emptied again)";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void Manifest::Add(const std::vector<std::string>& fields) {
  if (fd_ < 0)
    return;
  // After the first failed row, later rows are only counted.
  if (!failure_.empty()) {
    ++missing_;
    return;
  }
  std::string row = CsvRow(fields);
  ssize_t written = WriteAll(fd_, row);
  if (written == static_cast<ssize_t>(row.size()))
    return;
  failure_ = std::strerror(errno);
  missing_ = 1;
  // A part of the row that reached a file is taken off again: the file ends in whole rows.
  struct stat info {};
  // O_APPEND put the partial row at the end of the file, so cutting `written` bytes off the size
  // leaves whole rows; files that are not regular are left as they are.
  if (written > 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) &&
      ::ftruncate(fd_, info.st_size - written) != 0) {
    failure_ += "; its last row is cut short";
  }
}

std::string Manifest::Failure() const {
  if (failure_.empty())
    return "";
  // A failure with no missing rows comes only from fsync in Close.
  if (missing_ == 0)
    return path_ + ": " + failure_ + "; it may not be wholly on the disk";
  return path_ + ": " + failure_ + "; " + std::to_string(missing_) +
         (missing_ == 1 ? " row is" : " rows are") + " not in it";
}

bool Manifest::Close() {
  // Already closed: reports whether any earlier write failed.
  if (fd_ < 0)
    return failure_.empty();
  struct stat info {};
  // Only regular files are synced; an earlier row failure is kept as the cause rather than the
  // fsync error.
  if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(fd_) != 0 && failure_.empty()) {
    failure_ = std::strerror(errno);
  }
  ::close(fd_);
  fd_ = -1;
  return failure_.empty();
}

}  // namespace client
