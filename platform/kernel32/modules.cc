// GetModuleHandleA and GetProcAddress over the stand-in libraries that are part of this
// process. Names match case-insensitively, with or without the ".dll" extension, as on
// Windows; nothing is ever loaded.
#include <cstring>
#include <string>

#include "platform/kernel32/kernel32.h"
#include "platform/nnotes/exports.h"
#include "platform/testing/fault.h"

struct ZarvoModule {
  const char* name;
  const kernel32::ProcEntry* procs;
  size_t procCount;
};

namespace {

ZarvoModule ProcessModuleRecord = {"zarvo.exe", nullptr, 0};
// ExportCount is constant-initialized, so it is set before this record is.
ZarvoModule NotesModuleRecord = {"nnotes.dll", nnotes::Exports, nnotes::ExportCount};

std::string Lower(const char* text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

namespace kernel32 {

HMODULE ProcessModule() {
  return &ProcessModuleRecord;
}

}  // namespace kernel32

extern "C" HMODULE WINAPI GetModuleHandleA(const char* moduleName) {
  if (fault::Check("GetModuleHandleA", nullptr))
    return nullptr;
  if (moduleName == nullptr)
    return &ProcessModuleRecord;
  std::string name = Lower(moduleName);
  if (name.find('.') == std::string::npos)
    name += ".dll";
  return name == NotesModuleRecord.name ? &NotesModuleRecord : nullptr;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE module, const char* procName) {
  if (fault::Check("GetProcAddress", nullptr))
    return nullptr;
  if (module == nullptr || procName == nullptr || fault::ProcHidden(procName))
    return nullptr;
  for (size_t i = 0; i < module->procCount; ++i) {
    if (std::strcmp(module->procs[i].name, procName) == 0)
      return module->procs[i].proc;
  }
  return nullptr;
}
