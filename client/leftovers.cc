// Recognising and clearing what killed runs left. Files are looked at through the platform,
// as the filters see them: a message file is a compound file that opens and holds the
// message's property stream; the placeholder a killed export left is one that opens and
// holds nothing.
#include "client/leftovers.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "host/com_api.h"
#include "host/win32_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/ole32/ole32.h"

namespace client {
namespace {

constexpr char16_t PropertiesStream[] = u"__properties_version1.0";

// What is at the name of a pending note's message file.
enum class Found { Nothing, Empty, Placeholder, Message, InUse, Other };

// A regular file (not a link) of this user.
bool OwnFile(const std::string& path, struct stat* info) {
  return ::lstat(path.c_str(), info) == 0 && S_ISREG(info->st_mode) && info->st_uid == ::getuid();
}

Found Examine(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? Found::Nothing : Found::Other;
  if (!OwnFile(path, &info))
    return Found::Other;
  if (info.st_size == 0)
    return Found::Empty;
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(path));
  com::ComPtr<IStorage> storage;
  HRESULT hr = StgOpenStorage(reinterpret_cast<const OLECHAR*>(dos.c_str()), nullptr,
                              STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, storage.put());
  if (hr == STG_E_SHAREVIOLATION || hr == STG_E_LOCKVIOLATION)
    return Found::InUse;
  if (hr != S_OK)
    return Found::Other;
  com::ComPtr<IStream> properties;
  if (storage->OpenStream(reinterpret_cast<const OLECHAR*>(PropertiesStream), nullptr,
                          STGM_READ | STGM_SHARE_EXCLUSIVE, 0, properties.put()) == S_OK) {
    return Found::Message;
  }
  com::ComPtr<IEnumSTATSTG> elements;
  if (storage->EnumElements(0, nullptr, 0, elements.put()) != S_OK)
    return Found::Other;
  STATSTG element{};
  ULONG fetched = 0;
  if (elements->Next(1, &element, &fetched) != S_OK || fetched == 0)
    return Found::Placeholder;
  CoTaskMemFree(element.pwcsName);
  return Found::Other;
}

// The commit temporaries in `folder` of writers that are gone, by the name of their file.
std::multimap<std::string, std::string> StaleTemporaries(const std::string& folder) {
  std::multimap<std::string, std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return found;
  while (dirent* entry = ::readdir(dir)) {
    std::string target;
    long pid = 0;
    struct stat info {};
    if (ole32::CommitTemporaryOf(entry->d_name, &target, &pid) && ProcessGone(pid) &&
        OwnFile(folder + "/" + entry->d_name, &info)) {
      found.emplace(target, entry->d_name);
    }
  }
  ::closedir(dir);
  return found;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool IsMessageFile(const std::string& path) {
  return Examine(path) == Found::Message;
}

bool ProcessGone(long pid) {
  if (pid <= 0 || pid > 0x7FFFFFFF)
    return false;  // not a process of its own: nothing is known of it
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool RepairExportFolder(ExportRecords* records, const std::string& folder, std::string* said,
                        std::string* error, std::vector<ExportRecords::Pending>* completedNotes) {
  said->clear();
  std::vector<ExportRecords::Pending> pending;
  if (!records->PendingNotes(&pending, error))
    return false;
  if (pending.empty())
    return true;
  size_t completed = 0, removed = 0;
  for (const ExportRecords::Pending& note : pending) {
    // A run under way (another export into this folder) is left alone.
    if (note.process == ::getpid() || !ProcessGone(note.process))
      continue;
    size_t slash = note.file.rfind('/');
    if (slash == std::string::npos)
      continue;  // not a path this client records
    std::string dir = note.file.substr(0, slash), name = note.file.substr(slash + 1);
    std::multimap<std::string, std::string> temporaries = StaleTemporaries(dir.empty() ? "/" : dir);
    auto range = temporaries.equal_range(name.substr(0, ole32::CommitTemporaryNameBytes));
    for (auto it = range.first; it != range.second; ++it) {
      if (::unlink((dir + "/" + it->second).c_str()) == 0)
        ++removed;
    }
    switch (Examine(note.file)) {
      case Found::InUse:
        continue;
      case Found::Message:
        if (!records->Record(note.id, note.file, error))
          return false;
        ++completed;
        if (completedNotes != nullptr)
          completedNotes->push_back(note);
        continue;
      case Found::Empty:
      case Found::Placeholder:
        if (::unlink(note.file.c_str()) == 0)
          ++removed;
        break;
      case Found::Nothing:
      case Found::Other:
        break;
    }
    if (!records->ForgetPending(note.file, error))
      return false;
  }
  std::string done;
  if (completed > 0)
    done = Plural(completed, "whole message file", "whole message files") + " recorded as exported";
  if (removed > 0) {
    done += (done.empty() ? "" : ", ") + Plural(removed, "unfinished file", "unfinished files") +
            " removed";
  }
  if (!done.empty())
    *said = "repaired what a killed export left in " + folder + ": " + done;
  return true;
}

size_t RemoveStaleImportFilesIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return 0;
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // ZAR, twelve hexadecimal digits (upper case), .TMP: as the importer names its files.
    if (name.size() != 19 || name.compare(0, 3, "ZAR") != 0 || name.compare(15, 4, ".TMP") != 0)
      continue;
    bool hex = true;
    for (size_t i = 3; i < 15; ++i)
      hex = hex && ((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'));
    if (!hex)
      continue;
    long pid = std::strtol(name.substr(3, 8).c_str(), nullptr, 16);
    struct stat info {};
    if ((pid == ::getpid() || ProcessGone(pid)) && OwnFile(folder + "/" + name, &info))
      stale.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  size_t removed = 0;
  for (const std::string& path : stale)
    removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
  return removed;
}

std::string ImportTemporaryFolder() {
  char dos[MAX_PATH + 1] = {0};
  DWORD length = GetTempPathA(MAX_PATH, dos);
  std::string folder;
  if (length == 0 || length > MAX_PATH || !kernel32::PosixPath(std::string(dos), &folder))
    return "";
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

}  // namespace client
