// The files `zarvo import` is given, sorted out before the importer sees them: a folder
// stands for every .msg file under it, and a file that cannot be an Outlook message file
// (missing, empty, internet mail, a folder, a FIFO or a device) is refused with its cause, so the
// importer is run only on files that may hold a message, and its own messages speak of those alone.
#ifndef ZARVO_CLIENT_IMPORT_FILES_H_
#define ZARVO_CLIENT_IMPORT_FILES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace client {

struct ImportFile {
  std::string shown;    // as the user gave it, or found under a folder given
  std::string path;     // absolute POSIX path
  std::string refusal;  // why it is not handed to the importer ("" when it is)
};

// A list of import files, kept small: an import of a mailbox's 100,000 message files holds
// its list for the whole run. Each file is its folder (as given and absolute, kept once for
// all the files under it) and its path under that folder, in one block of text; a refusal is
// kept only for the files that have one. A file is handed out as an ImportFile, made anew.
class ImportFileList {
 public:
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  ImportFile operator[](size_t i) const;
  // Adds `file`; one under the folder of the file added last shares that folder.
  void push_back(const ImportFile& file);

  // Building the files of a folder: the folder (`shown` as given, `path` absolute), then each
  // file by its path under it, then those sorted in name order; a refusal set on any file.
  void AddFolder(const std::string& shown, const std::string& path);
  void AddUnderFolder(const std::string& name);
  void SortFrom(size_t first);
  // Takes out the files from the `count`th on.
  void TruncateTo(size_t count);
  void SetRefusal(size_t i, const std::string& refusal);

 private:
  struct Folder {
    std::string shown;
    std::string path;
  };
  struct Entry {
    size_t offset = 0;    // of the path under the folder, in text_
    uint32_t length = 0;  // 0 for a file given by itself: its folder is the file
    uint32_t folder = 0;  // in folders_
  };
  std::string Name(const Entry& entry) const { return text_.substr(entry.offset, entry.length); }

  std::vector<Folder> folders_;
  std::string text_;
  std::vector<Entry> entries_;
  std::map<size_t, std::string> refusals_;  // by entry
};

// The files for `arguments`: each argument that names a file, or for a folder every file
// ending in .msg (any case) under it, recursively, in name order. A folder without any is
// one refused entry.
ImportFileList ImportFiles(const std::vector<std::string>& arguments);

// Whether `name` ends in ".msg", in any case: the files a folder given to the import stands for.
bool IsMessageFileName(const std::string& name);

// Why the file at `path` is certainly not an Outlook message file, or "" when it may be one:
// no such file, not a regular file (a folder, a FIFO, a device: never opened), empty, an
// mbox file (a leading "From " line), an internet mail message (RFC 822 header lines),
// decided by content, whatever the file's extension.
std::string NotAMessageFile(const std::string& path);

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_FILES_H_
