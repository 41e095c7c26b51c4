// What a killed run of zarvo leaves behind, recognised and cleared by the next run. A killed
// export may leave, for the note it was writing, an empty file or an empty compound file
// where the message file was to be, a hidden temporary file of the compound-file writer
// beside it, or a whole message file not yet recorded; a killed import may leave its
// temporary file (ZAR*.TMP, holding message text). Each is told from everything else by a
// record or a name that carries the process that made it, and touched only once that
// process is gone.
#ifndef ZARVO_CLIENT_LEFTOVERS_H_
#define ZARVO_CLIENT_LEFTOVERS_H_

#include <cstddef>
#include <string>
#include <vector>

#include "client/export_records.h"

namespace client {

// Repairs, in the folder of `records`, what killed exports left: for each note pending by a
// process that is gone, a whole message file is recorded as exported (it is not written
// twice), and an empty file or empty compound file at its name (made exclusively by that
// run) is removed, as are that run's temporary files beside it. A file that is neither is
// not this tool's: it stays, and only the record goes. Returns one line that says what was
// repaired ("" when nothing was); false with *error when the records cannot be read or
// written. `completedNotes` (may be null) gets the notes recorded as exported.
bool RepairExportFolder(ExportRecords* records, const std::string& folder, std::string* said,
                        std::string* error,
                        std::vector<ExportRecords::Pending>* completedNotes = nullptr);

// Removes from `folder` (a POSIX path: the importer's temporary folder, ImportTemporaryFolder)
// the importer's temporary files whose process is gone, or is this one (before its import:
// the file is a long-gone process's that had the same ID; after it: one the importer could
// not delete). Their names are ZAR, eight and four hexadecimal digits (process ID, number)
// and .TMP, regular files of this user. Returns how many were removed.
size_t RemoveStaleImportFilesIn(const std::string& folder);

// The importer's temporary folder (a POSIX path), where the platform's GetTempPathA points;
// "" when it cannot be told.
std::string ImportTemporaryFolder();

// Whether `path` is a message file of this user: a compound file that opens and holds a
// message's properties.
bool IsMessageFile(const std::string& path);

// Whether no process with ID `pid` exists (kill(pid, 0) says ESRCH).
bool ProcessGone(long pid);

}  // namespace client

#endif  // ZARVO_CLIENT_LEFTOVERS_H_
