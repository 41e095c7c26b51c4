// DOS paths at the boundary of the stand-in platform. The filters speak Windows paths;
// `Z:\` is the POSIX root, so `Z:\tmp\out\a.msg` is `/tmp/out/a.msg`. A path without a drive
// is relative to the current folder. File names follow Windows rules: characters that
// Windows refuses in names are refused, and names match case-insensitively, so an existing
// `budget.msg` is what `Budget.msg` names.
#ifndef ZARVO_PLATFORM_KERNEL32_PATHS_H_
#define ZARVO_PLATFORM_KERNEL32_PATHS_H_

#include <cstdint>
#include <string>

namespace kernel32 {

// The POSIX path that a DOS path names, each component matched case-insensitively against
// what exists. False for a drive other than Z:, or a name Windows refuses (then *posix is
// untouched).
bool PosixPath(const std::string& dosPath, std::string* posix);
bool PosixPath(const std::u16string& dosPath, std::string* posix);

// What is at a path, as far as the cached listing of its folder knows. kUnknown when the
// folder has no listing (it is missing, unreadable, or the path is relative) or the name is a
// symbolic link.
enum class Entry : uint8_t { kUnknown, kMissing, kFile, kFolder };

struct PathLookup {
  std::string posix;  // as PosixPath gives it
  Entry entry = Entry::kUnknown;
  // A file that this process made, or opened for reading, since the listing was read.
  bool readable = false;
};

// How current the answer of LookUpPath must be. kNow: as of a stat of the folder made for
// this lookup. kThisTick, for a run of probes such as the exporter's search for a free name
// (NAME.msg, NAME_1.msg, ... until one is not there): after a lookup that found a file this
// process made or opened, the next ones in that folder, in the same tick of the coarse clock
// (a few milliseconds), may answer such files from the listing as that lookup's stat found
// it, with no system call. The run ends at a name not there, or when anything else of this
// process looks up or changes a name in the folder. A file another process removes during a
// run is still reported in it.
enum class Currency { kNow, kThisTick };

// PosixPath, also telling what is at the path. A path from the root whose folder was looked
// up before costs one stat of that folder at most: its DOS path is not resolved component by
// component again unless that stat fails, and its listing is read again only when the
// folder changed.
bool LookUpPath(const std::string& dosPath, Currency currency, PathLookup* found);

// Drops the cached listing of the folder of `posixPath` and the DOS folders resolved to it,
// after the file system proved them out of date (a listed file was not there).
void ForgetFolderOf(const std::string& posixPath);

// Tells the name lookup that this process could open the listed file at `posixPath` for
// reading.
void NoteOpenedForReading(const std::string& posixPath);

// The DOS form of a POSIX path: "/tmp/out" is "Z:\tmp\out"; a relative path keeps its form
// with backslashes.
std::string DosPath(const std::string& posixPath);

// Tells the name lookup that this process made (or removed) the file at `posixPath`, so the
// folder's cached listing stays current without being read again. Every place of the stand-in
// that makes, replaces or removes a file calls it, just after the change: the folder's new
// modification time is taken as the listing's, so a change that another process made to the
// folder just before goes unseen until the folder changes again.
void NoteFolderChange(const std::string& posixPath, bool created);

// Whether Windows accepts `name` as one file name: no control characters, none of
// < > : " / \ | ? *, not a reserved device name (CON, NUL, COM1, ...).
bool ValidWindowsName(const std::string& name);

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_PATHS_H_
