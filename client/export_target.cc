// Checks of the export's target folder.
#include "client/export_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel32/paths.h"

namespace client {
namespace {

// Below this much free space a device counts as full: message files of mail with
// attachments easily take more.
constexpr unsigned long long NearlyFullBytes = 1024 * 1024;
// ProbeWrite writes this many bytes, so a device with less room than 64 KiB fails the probe with
// ENOSPC even when statvfs could not be read.
constexpr size_t ProbeBytes = 64 * 1024;

// A control character is shown in hex, e.g. a tab gives "the control character 0x09"; any other
// byte is shown quoted, e.g. '?'.
std::string Describe(unsigned char c) {
  if (c < 0x20) {
    char code[8];
    std::snprintf(code, sizeof(code), "0x%02X", c);
    return std::string("the control character ") + code;
  }
  return std::string("'") + static_cast<char>(c) + "'";
}

std::string NoSpace(const std::string& folder, unsigned long long freeBytes) {
  // Free space is rounded down to whole KiB: 1500000 bytes gives "1464 KiB free".
  return "no space left on the device holding " + folder + " (" + std::to_string(freeBytes / 1024) +
         " KiB free)";
}

// Writes and removes a file of ProbeBytes in `folder`; 0, or the errno of the first failure.
int ProbeWrite(const std::string& folder) {
  std::string name = folder + "/.zarvo-probe-XXXXXX";
  // mkstemp fills in the XXXXXX in place, which is why the name is passed as a writable buffer.
  int fd = ::mkstemp(&name[0]);
  if (fd < 0)
    return errno;
  std::string block(ProbeBytes, 'z');
  int error = 0;
  // A short write is reported as ENOSPC when errno is 0. The file is closed and unlinked whatever
  // happens, so the probe leaves nothing behind.
  if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
    error = errno != 0 ? errno : ENOSPC;
  else if (::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  ::unlink(name.c_str());
  return error;
}

// What another program is doing with `file`: "" when it is not there.
std::string OtherHolder(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "";
  // Only EWOULDBLOCK counts as held; any other flock failure counts as taken.
  bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // drops the lock this call may have taken
  return held ? file + " is held open by another program"
              : file + " was taken by another program during the run";
}

}  // namespace

bool WindowsAllowsPath(const std::string& folder, std::string* problem) {
  size_t start = 0;
  // Using <= keeps the last component in the loop. "/a/b" splits into "", "a" and "b"; empty
  // components, such as the one before the leading slash, are skipped.
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos)
      end = folder.size();
    std::string name = folder.substr(start, end - start);
    start = end + 1;
    if (name.empty() || kernel32::ValidWindowsName(name))
      continue;
    for (unsigned char c : name) {
      if (c < 0x20 || std::strchr(":*?\"<>|\\", c) != nullptr) {
        *problem = "\"" + name + "\" holds " + Describe(c) + ", which Windows does not allow";
        return false;
      }
    }
    *problem = "\"" + name + "\" is a device name on Windows";
    return false;
  }
  return true;
}

std::string LikelyCause(const std::string& folder, const std::vector<std::string>& failedFiles) {
  struct statvfs device {};
  unsigned long long freeBytes = 0;
  bool known = ::statvfs(folder.c_str(), &device) == 0;
  if (known) {
    // f_bavail is in fragments: 200 × 4096 = 819200 bytes is under NearlyFullBytes, so the device
    // counts as full. No free inodes counts as full as well.
    freeBytes = static_cast<unsigned long long>(device.f_bavail) * device.f_frsize;
    if (freeBytes < NearlyFullBytes || (device.f_files > 0 && device.f_favail == 0))
      return NoSpace(folder, freeBytes);
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return errno == EROFS ? folder + " is on a read-only file system"
                          : "permission denied: cannot write into " + folder;
  }
  // The probe runs only after the space and permission checks find nothing.
  int error = ProbeWrite(folder);
  if (error == ENOSPC || error == EDQUOT)
    return NoSpace(folder, freeBytes);
  if (error == EACCES || error == EPERM)
    return "permission denied: cannot write into " + folder;
  if (error == EROFS)
    return folder + " is on a read-only file system";
  if (error != 0)
    return "a test write into " + folder + " failed: " + std::strerror(error);
  for (const std::string& file : failedFiles) {
    // The first failed file that can still be opened gives the cause.
    std::string holder = file.empty() ? "" : OtherHolder(file);
    if (!holder.empty())
      return holder;
  }
  return "";
}

}  // namespace client
