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

ImportFile ImportFileList::operator[](size_t i) const {
  const Entry& entry = entries_[i];
  const Folder& folder = folders_[entry.folder];
  auto refusal = refusals_.find(i);
  ImportFile file;
  if (entry.length == 0) {
    file.shown = folder.shown;
    file.path = folder.path;
  } else {
    std::string name = Name(entry);
    file.shown = (std::filesystem::path(folder.shown) / name).string();
    file.path = (std::filesystem::path(folder.path) / name).string();
  }
  if (refusal != refusals_.end())
    file.refusal = refusal->second;
  return file;
}

void ImportFileList::push_back(const ImportFile& file) {
  // A file under the last folder, as ImportFiles found it there, shares that folder.
  if (!folders_.empty()) {
    const Folder& folder = folders_.back();
    std::filesystem::path under = std::filesystem::path(file.path).lexically_relative(folder.path);
    std::string name = under.string();
    if (!name.empty() && name != "." && name.compare(0, 2, "..") != 0 &&
        (std::filesystem::path(folder.path) / name).string() == file.path &&
        (std::filesystem::path(folder.shown) / name).string() == file.shown) {
      AddUnderFolder(name);
      SetRefusal(entries_.size() - 1, file.refusal);
      return;
    }
  }
  // Else the file's own folder, for the files after it, when the name joins back to it.
  std::filesystem::path path(file.path), shown(file.shown);
  std::string name = path.filename().string();
  if (!name.empty() && shown.filename() == name &&
      (path.parent_path() / name).string() == file.path &&
      (shown.parent_path() / name).string() == file.shown) {
    AddFolder(shown.parent_path().string(), path.parent_path().string());
    AddUnderFolder(name);
  } else {
    AddFolder(file.shown, file.path);
    entries_.push_back({text_.size(), 0, static_cast<uint32_t>(folders_.size() - 1)});
  }
  SetRefusal(entries_.size() - 1, file.refusal);
}

void ImportFileList::AddFolder(const std::string& shown, const std::string& path) {
  folders_.push_back({shown, path});
}

void ImportFileList::AddUnderFolder(const std::string& name) {
  entries_.push_back({text_.size(), static_cast<uint32_t>(name.size()),
                      static_cast<uint32_t>(folders_.size() - 1)});
  text_ += name;
}

void ImportFileList::SortFrom(size_t first) {
  // In the order of std::filesystem::path, component by component: the separator comes
  // before every other character ("a/b" before "a-b").
  auto less = [this](const Entry& a, const Entry& b) {
    const char* x = text_.data() + a.offset;
    const char* y = text_.data() + b.offset;
    for (uint32_t i = 0; i < a.length && i < b.length; ++i) {
      if (x[i] == y[i])
        continue;
      if (x[i] == '/' || y[i] == '/')
        return x[i] == '/';
      return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
    }
    return a.length < b.length;
  };
  std::sort(entries_.begin() + static_cast<ptrdiff_t>(first), entries_.end(), less);
}

void ImportFileList::TruncateTo(size_t count) {
  if (count >= entries_.size())
    return;
  text_.resize(entries_[count].offset);
  entries_.resize(count);
  refusals_.erase(refusals_.lower_bound(count), refusals_.end());
}

void ImportFileList::SetRefusal(size_t i, const std::string& refusal) {
  if (refusal.empty())
    refusals_.erase(i);
  else
    refusals_[i] = refusal;
}

ImportFileList ImportFiles(const std::vector<std::string>& arguments) {
  ImportFileList files;
  for (const std::string& argument : arguments) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(argument, error);
    if (!std::filesystem::is_directory(path, error)) {
      files.push_back({argument, path.string(), NotAMessageFile(path.string())});
      continue;
    }
    size_t first = files.size();
    files.AddFolder(argument, path.string());
    std::filesystem::recursive_directory_iterator walk(path, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      if (walk->is_regular_file() && IsMessageFileName(walk->path().filename().string()))
        files.AddUnderFolder(walk->path().lexically_relative(path).string());
    }
    if (error || files.size() == first) {
      // One refused entry stands for the folder; the names found before an error are not
      // imported, as the folder could not be read whole.
      files.TruncateTo(first);
      files.push_back({argument, path.string(),
                       error ? "cannot read the folder: " + error.message()
                             : "a folder without message files (.msg)"});
      continue;
    }
    files.SortFrom(first);
    for (size_t i = first; i < files.size(); ++i)
      files.SetRefusal(i, NotAMessageFile(files[i].path));
  }
  return files;
}

}  // namespace client
