// Files this process made and has not finished: a compound file created and not yet
// committed, the temporary file a commit writes before it takes the file's name, a temporary
// file made with FILE_ATTRIBUTE_TEMPORARY. A process that must end at once (a second
// interrupt while a filter hangs) removes them on its way out, so that it leaves nothing
// half-made behind. Windows has no such list: a killed Windows program leaves its files; the
// stand-in client asks for it only when it ends a run it cannot finish.
#ifndef ZARVO_PLATFORM_KERNEL32_UNFINISHED_FILES_H_
#define ZARVO_PLATFORM_KERNEL32_UNFINISHED_FILES_H_

#include <string>

namespace kernel32 {

// Notes the POSIX path of a file this process just made. A path too long for the list, or a
// full list, is not noted (the file then stays when the process ends at once).
void NoteUnfinishedFile(const std::string& path);
// The file at `path` is finished, or removed: it is no longer on the list.
void NoteFinishedFile(const std::string& path);
// Whether `path` is on the list: a file this process made and has not finished.
bool IsUnfinishedFile(const std::string& path);
// Removes every file on the list. Async-signal-safe: it only reads the list and calls
// unlink(2), so a signal handler may call it before _exit.
void RemoveUnfinishedFiles();

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_UNFINISHED_FILES_H_
