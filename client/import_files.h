// The files `zarvo import` is given, sorted out before the importer sees them: a folder
// stands for every .msg file under it, and a file that cannot be an Outlook message file
// (missing, empty, internet mail, a folder, a FIFO or a device) is refused with its cause, so the
// importer is run only on files that may hold a message, and its own messages speak of those alone.
#ifndef ZARVO_CLIENT_IMPORT_FILES_H_
#define ZARVO_CLIENT_IMPORT_FILES_H_

#include <string>
#include <vector>

namespace client {

struct ImportFile {
  std::string shown;    // as the user gave it, or found under a folder given
  std::string path;     // absolute POSIX path
  std::string refusal;  // why it is not handed to the importer ("" when it is)
};

// The files for `arguments`: each argument that names a file, or for a folder every file
// ending in .msg (any case) under it, recursively, in name order. A folder without any is
// one refused entry.
std::vector<ImportFile> ImportFiles(const std::vector<std::string>& arguments);

// Whether `name` ends in ".msg", in any case: the files a folder given to the import stands for.
bool IsMessageFileName(const std::string& name);

// Why the file at `path` is certainly not an Outlook message file, or "" when it may be one:
// no such file, not a regular file (a folder, a FIFO, a device: never opened), empty, an
// mbox file (a leading "From " line), an internet mail message (RFC 822 header lines),
// decided by content, whatever the file's extension.
std::string NotAMessageFile(const std::string& path);

}  // namespace client

#endif  // ZARVO_CLIENT_IMPORT_FILES_H_
