// Sorting out the import's files.
#include "client/import_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "client/client_host.h"
#include "platform/common/header_text.h"

namespace client {
namespace {

constexpr char CompoundFileSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr size_t HeadBytes = 8192;

// A header field line: a name of printable characters other than ':' and blanks, then a colon
// (blanks may stand before it).
bool IsFieldLine(const std::string& line) {
  return mail::FieldColon(line, 0) != std::string::npos;
}

// Whether `head` starts with a header block of internet mail: field lines (and their
// continuations) up to an empty line or the end of what was read, naming at least one field
// every message has.
bool IsInternetMail(const std::string& head) {
  static const char* const Fields[] = {"from",       "to",       "subject",     "date",
                                       "message-id", "received", "return-path", "mime-version"};
  bool known = false;
  size_t start = 0;
  int lines = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos)
      break;  // a line cut by the read: the lines before it decide
    std::string line = head.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      break;
    if ((line[0] == ' ' || line[0] == '\t') && lines > 0)
      continue;
    if (!IsFieldLine(line)) {
      if (lines == 0)
        return false;
      continue;  // a stray line: the header runs on to the empty line
    }
    ++lines;
    std::string name =
        line.substr(0, line.find_last_not_of(" \t", mail::FieldColon(line, 0) - 1) + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    known = known || std::find_if(std::begin(Fields), std::end(Fields), [&](const char* field) {
                       return name == field;
                     }) != std::end(Fields);
  }
  return lines > 0 && known;
}

}  // namespace

// A subject of points makes the name ".msg" itself, which std::filesystem sees as a stem
// without an extension: the name's end decides.
bool IsMessageFileName(const std::string& name) {
  if (name.size() < 4)
    return false;
  std::string end = name.substr(name.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".msg";
}

std::string NotAMessageFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(info.st_mode))
    return "a folder";
  // Only a regular file is opened: a FIFO's open or read may never return, and a device may
  // never end.
  if (!S_ISREG(info.st_mode))
    return KindOfFile(info.st_mode) + ", not a file";
  if (info.st_size == 0)
    return "an empty file";
  size_t size = 0;
  std::string error;
  int fd = OpenRegularFile(path, &size, &error);
  if (fd < 0)
    return error;
  std::string head(std::min(size, HeadBytes), '\0');
  ssize_t got;
  do {
    got = ::read(fd, &head[0], head.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (head.compare(0, 8, CompoundFileSignature) == 0)
    return "";
  if (head.compare(0, 5, "From ") == 0)
    return "an mbox file of internet mail, not an Outlook message file (use `zarvo add --mbox`)";
  if (IsInternetMail(head))
    return "an internet mail message (RFC 822), not an Outlook message file (use `zarvo add`)";
  return "";
}

std::vector<ImportFile> ImportFiles(const std::vector<std::string>& arguments) {
  std::vector<ImportFile> files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(argument, error);
    if (!std::filesystem::is_directory(path, error)) {
      files.push_back({argument, path.string(), NotAMessageFile(path.string())});
      continue;
    }
    std::vector<std::filesystem::path> found;
    std::filesystem::recursive_directory_iterator walk(path, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      if (walk->is_regular_file() && IsMessageFileName(walk->path().filename().string()))
        found.push_back(walk->path());
    }
    if (error) {
      files.push_back({argument, path.string(), "cannot read the folder: " + error.message()});
      continue;
    }
    if (found.empty()) {
      files.push_back({argument, path.string(), "a folder without message files (.msg)"});
      continue;
    }
    std::sort(found.begin(), found.end());
    for (const std::filesystem::path& file : found) {
      std::string shown =
          (std::filesystem::path(argument) / file.lexically_relative(path)).string();
      files.push_back({shown, file.string(), NotAMessageFile(file.string())});
    }
  }
  return files;
}

}  // namespace client
