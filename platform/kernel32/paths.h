// DOS paths at the boundary of the stand-in platform. The filters speak Windows paths;
// `Z:\` is the POSIX root, so `Z:\tmp\out\a.msg` is `/tmp/out/a.msg`. A path without a drive
// is relative to the current folder. File names follow Windows rules: characters that
// Windows refuses in names are refused, and names match case-insensitively, so an existing
// `budget.msg` is what `Budget.msg` names.
#ifndef ZARVO_PLATFORM_KERNEL32_PATHS_H_
#define ZARVO_PLATFORM_KERNEL32_PATHS_H_

#include <string>

namespace kernel32 {

// The POSIX path that a DOS path names, each component matched case-insensitively against
// what exists. False for a drive other than Z:, or a name Windows refuses (then *posix is
// untouched).
bool PosixPath(const std::string& dosPath, std::string* posix);
bool PosixPath(const std::u16string& dosPath, std::string* posix);

// The DOS form of a POSIX path: "/tmp/out" is "Z:\tmp\out"; a relative path keeps its form
// with backslashes.
std::string DosPath(const std::string& posixPath);

// Tells the name lookup that this process made (or removed) the file at `posixPath`, so the
// folder's cached listing stays current without being read again.
void NoteFolderChange(const std::string& posixPath, bool created);

// Whether Windows accepts `name` as one file name: no control characters, none of
// < > : " / \ | ? *, not a reserved device name (CON, NUL, COM1, ...).
bool ValidWindowsName(const std::string& name);

}  // namespace kernel32

#endif  // ZARVO_PLATFORM_KERNEL32_PATHS_H_
