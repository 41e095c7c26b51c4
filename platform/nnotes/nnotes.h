// The stand-in Notes client library: what it offers to the program that plays the Notes
// client (the `zarvo` client, tests). The filters see only the operations of
// host/notes_api.h; this header is how the host side feeds and observes them.
#ifndef ZARVO_PLATFORM_NNOTES_NNOTES_H_
#define ZARVO_PLATFORM_NNOTES_NNOTES_H_

#include <functional>
#include <string>
#include <vector>

#include "host/notes_api.h"

namespace nnotes {

// The routine that NotesGetHostFunction(HOST_FUNCTION_MESSAGE) hands out; null for none.
void SetHostMessageProc(HOSTMESSAGEPROC proc);

// Texts of a host module's string table, loaded by OSLoadString(module, code, ...).
void RegisterHostString(HMODULE module, STATUS code, const std::string& text);
void ClearHostStrings();

// One line of the Notes log: local time "YYYY-MM-DD HH:MM:SS" and the text as written.
struct LogEntry {
  std::string time;
  std::string text;
};

// Called with every line that NotesLogText appends, as it is appended: the host shows it and
// keeps it where it keeps its log. Pass an empty function to remove it.
void SetLogListener(std::function<void(const LogEntry&)> listener);

// The most recent log lines of this process, oldest first (at most LogMemoryLines).
constexpr size_t LogMemoryLines = 4096;
std::vector<LogEntry> RecentLogEntries();
void ClearRecentLog();

// The stand-in's own text for a status (its low 14 bits), or "" when it has none.
std::string StatusText(STATUS status);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_NNOTES_H_
