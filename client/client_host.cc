// The client's host routines.
#include "client/client_host.h"

#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/common/utf.h"
#include "platform/kernel32/kernel32.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"
#include "platform/user32/user32.h"

namespace client {
namespace {

int Shown = 0;
DBHANDLE LogDatabase = 0;
int Exported = -1;
int Skipped = -1;

struct ProgressBar {
  bool active = false;
  size_t total = 0;
  size_t done = 0;
  std::chrono::steady_clock::time_point start;
} Progress;

void ClearBar() {
  if (Progress.active)
    std::fprintf(stderr, "\r\033[K");
}

void DrawBar() {
  if (!Progress.active)
    return;
  constexpr int Width = 30;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Progress.start).count();
  double rate = seconds > 0 ? Progress.done / seconds : 0;
  double left = rate > 0 ? (Progress.total - Progress.done) / rate : 0;
  int filled = static_cast<int>(Width * Progress.done / std::max<size_t>(Progress.total, 1));
  std::fprintf(stderr, "\r[%s%s] %zu of %zu  %.0f/s  %d:%02d left",
               std::string(filled, '#').c_str(), std::string(Width - filled, '.').c_str(),
               Progress.done, Progress.total, rate, static_cast<int>(left) / 60,
               static_cast<int>(left) % 60);
  std::fflush(stderr);
}

// Prints one line above the progress bar.
void PrintLine(const std::string& line) {
  ClearBar();
  std::fprintf(stderr, "%s\n", line.c_str());
  DrawBar();
  std::fflush(stderr);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The notes of an export each end in one of these lines.
bool EndsANote(const std::string& text) {
  return StartsWith(text, "Exported Message NoteID:") || StartsWith(text, "Skip Message NoteID:") ||
         StartsWith(text, "Skip Non-Message NoteID:") ||
         (StartsWith(text, "Failed to create ") &&
          text.find("Too many messages with the same subject") != std::string::npos);
}

void ZSTDCALL ShowMessage(const char* text, DWORD) {
  ++Shown;
  PrintLine(std::string("zarvo: ") + (text != nullptr ? text : ""));
}

}  // namespace

void PrintError(const std::string& text) {
  PrintLine("zarvo: " + text);
}

void StartHost(DBHANDLE database) {
  Shown = 0;
  LogDatabase = database;
  nnotes::SetHostMessageProc(&ShowMessage);
  user32::SetMessageBoxHandler([](const std::u16string& text, const std::u16string& caption, UINT) {
    ++Shown;
    PrintLine("zarvo: " + utf::Utf16ToUtf8(caption) + ": " + utf::Utf16ToUtf8(text));
    return IDOK;
  });
  nnotes::SetLogListener([](const nnotes::LogEntry& entry) {
    std::string text = entry.text;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    if (LogDatabase != 0)
      nnotes::AppendLog(LogDatabase, entry);
    if (StartsWith(text, "Number of Messages Exported: "))
      Exported = std::atoi(text.c_str() + 29);
    if (StartsWith(text, "Number of Skipped Messages Exported: ")) {
      Skipped = std::atoi(text.c_str() + 37);
    }
    if (EndsANote(text) && Progress.done < Progress.total)
      ++Progress.done;
    PrintLine(entry.time + "  " + text);
  });
  HMODULE self = kernel32::ProcessModule();
  nnotes::RegisterHostString(self, 0x3381, "No documents are selected for export.");
  nnotes::RegisterHostString(self, 0x3382, "No database is open for export.");
}

int MessagesShown() {
  return Shown;
}

void BeginProgress(size_t total) {
  Progress.active = total > 0 && ::isatty(2);
  Progress.total = total;
  Progress.done = 0;
  Progress.start = std::chrono::steady_clock::now();
  DrawBar();
}

void StepProgress() {
  if (Progress.done < Progress.total)
    ++Progress.done;
  DrawBar();
}

void EndProgress() {
  ClearBar();
  Progress.active = false;
  std::fflush(stderr);
}

int LoggedExported() {
  return Exported;
}
int LoggedSkipped() {
  return Skipped;
}

std::string StatusLine(STATUS status) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%04X", status);
  std::string text = nnotes::StatusText(status);
  return text.empty() ? code : std::string(code) + " " + text;
}

DBHANDLE OpenDatabaseOrSay(const std::string& path) {
  DBHANDLE database = 0;
  STATUS status = nnotes::OpenDatabase(path, &database);
  if (status == 0)
    return database;
  if (status == nnotes::ErrFileNotFound) {
    PrintError(path + ": no such database (create one with: zarvo new " + path + ")");
  } else if (status == nnotes::ErrNotADatabase) {
    PrintError(path + ": not a zarvo mail database");
  } else {
    PrintError(path + ": cannot open the database: " + StatusLine(status));
  }
  return 0;
}

bool ReadFile(const std::string& path, std::string* content, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *error = path + ": is a folder, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  *content = buffer.str();
  return true;
}

}  // namespace client
