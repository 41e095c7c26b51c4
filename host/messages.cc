// Host messages, log lines and the per-note error line.
#include "host/messages.h"

#include <string>

#include "host/filter_state.h"
#include "host/notes_api.h"
#include "host/texts.h"

namespace {

// Sizes of the buffers on the path to the log.
constexpr WORD NativeLineCapacity = 2000;
constexpr size_t StatusTextSize = 256;
constexpr WORD StatusTextLength = 255;
constexpr WORD WideStatusCapacity = 2000;

}  // namespace

void ShowHostMessage(const char* text) {
  if (HostMessageProc != nullptr)
    HostMessageProc(text, 0);
}

void LogLine(const std::u16string& line) {
  // Cleared first, so that a translation which writes nothing still leaves a terminated text.
  char native[NativeLineCapacity] = {0};
  WORD length =
      NotesTranslate(TRANSLATE_UNICODE_TO_NATIVE, reinterpret_cast<const char*>(line.c_str()),
                     TRANSLATE_WHOLE_TEXT, native, NativeLineCapacity);
  if (length == 0 && !line.empty()) {
    // A line the library could not translate still says what happened, which note and why:
    // its ASCII characters as they are, each other one as '?'.
    size_t i = 0;
    for (; i < line.size() && i + 1 < NativeLineCapacity; ++i)
      native[i] = line[i] < 0x80 ? static_cast<char>(line[i]) : '?';
    native[i] = '\0';
  }
  native[NativeLineCapacity - 1] = '\0';
  NotesLogText(native, 0, 0, 0);
}

std::u16string NoteIdText(NOTEID noteId) {
  std::string digits = std::to_string(static_cast<LONG>(noteId));
  return std::u16string(digits.begin(), digits.end());
}

void ReportNoteError(std::u16string message, NOTEID noteId, std::u16string detail, STATUS status) {
  std::u16string line = std::move(message);
  line += TextNoteIdLabel;
  line += NoteIdText(noteId);
  if (status == 0) {
    line += TextErrorLabel;
    line += detail;
  } else {
    line += TextNotesErrorLabel;
    // Cleared before the load, so a status without a text appends nothing.
    char statusText[StatusTextSize] = {0};
    OSLoadString(nullptr, static_cast<STATUS>(status & ERR_MASK), statusText, StatusTextLength);
    statusText[StatusTextSize - 1] = '\0';
    WCHAR wideText[WideStatusCapacity / sizeof(WCHAR)] = {0};
    NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, statusText, TRANSLATE_WHOLE_TEXT,
                   reinterpret_cast<char*>(wideText), WideStatusCapacity);
    wideText[WideStatusCapacity / sizeof(WCHAR) - 1] = 0;
    line += wideText;
  }
  LogLine(line);
}
