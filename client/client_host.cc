// The client's host routines.
#include "client/client_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "client/progress.h"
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

std::function<bool(const std::string&)> LogLineHook;

void PrintLine(const std::string& line) {
  PrintAboveProgress(line);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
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
    if (!LogLineHook || LogLineHook(text))
      PrintLine(entry.time + "  " + text);
  });
  HMODULE self = kernel32::ProcessModule();
  nnotes::RegisterHostString(self, 0x3381, "No documents are selected for export.");
  nnotes::RegisterHostString(self, 0x3382, "No database is open for export.");
}

int MessagesShown() {
  return Shown;
}

void SetLogLineHook(std::function<bool(const std::string& text)> hook) {
  LogLineHook = std::move(hook);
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
