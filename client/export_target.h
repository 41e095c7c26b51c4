// The export's target folder as the client checks it: a path the filter can be handed at all
// (before the run), and the likely cause of notes that failed (after it), found from facts
// the client can see itself: the free space of the device, a probe write, the permission to
// write, and the names the failed notes were meant to take.
#ifndef ZARVO_CLIENT_EXPORT_TARGET_H_
#define ZARVO_CLIENT_EXPORT_TARGET_H_

#include <string>
#include <vector>

namespace client {

// Whether Windows allows every component of the absolute POSIX path `folder`: none holds
// : * ? " < > | \ or a control character, none is a device name (CON, NUL, ...). The filter
// gets the path as Z:\..., so a POSIX path has no drive letter and a ':' is in a name. On
// false, *problem names the component and what is wrong with it.
bool WindowsAllowsPath(const std::string& folder, std::string* problem);

// The likely cause of the failed notes of an export into `folder`, whose message files were
// to be `failedFiles` (POSIX paths; empty for a note that failed before it had a name): no
// space left on the device, no permission to write, a read-only file system, a file held or
// taken by another program. "" when none of these is found.
std::string LikelyCause(const std::string& folder, const std::vector<std::string>& failedFiles);

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORT_TARGET_H_
