// Host services of the stand-in Notes library: the host function table, status texts of the
// library and of host modules (OSLoadString).
#include <map>
#include <mutex>
#include <utility>

#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace {

// Built once, on the first call, as a function-local static. StatusText masks a code with ERR_MASK
// before finding it, so a constant with bits outside ERR_MASK could never be found here.
const std::map<STATUS, const char*>& OwnStatusTexts() {
  static const std::map<STATUS, const char*> texts = {
      {ErrNoMemory, "Insufficient memory"},
      {ErrInvalidHandle, "Invalid or stale handle"},
      {ErrInvalidArgument, "Invalid argument"},
      {ErrNotADatabase, "File is not a mail database"},
      {ErrDatabaseIo, "Database input/output error"},
      {ErrNoteNotFound, "Note not found"},
      {ErrItemNotFound, "Item not found"},
      {ErrMimeMalformed, "MIME text could not be parsed"},
      {ErrNotAFolder, "Note is not a folder"},
      {ErrFileNotFound, "File does not exist"},
      {ErrSchemaVersion, "Database was written by a newer version"},
      {ErrNoMime, "Note holds no MIME body"},
      {ErrReadOnly, "Database is read-only"},
      {ErrWalUnreadable, "Write-ahead log cannot be read without its index on read-only storage"},
      {ErrPermission, "Permission denied"},
      {ErrIsAFolder, "Path is a folder, not a file"},
      {ErrDatabaseFull, "no space left on the database's file system"},
      {ErrDatabaseLocked, "the database is locked by another program"},
      {ErrDatabaseDamaged, "the database is damaged"},
  };
  return texts;
}

// Copies `text` into buffer[0..capacity), cut at a UTF-8 character boundary so that the
// terminating NUL fits; returns the bytes copied.
WORD CopyTerminated(const std::string& text, char* buffer, WORD capacity) {
  // A capacity of 0 leaves no room even for the NUL, so nothing at all is written.
  if (capacity == 0)
    return 0;
  size_t length = text.size();
  if (length > static_cast<size_t>(capacity) - 1) {
    length = static_cast<size_t>(capacity) - 1;
    // text[length] is the first byte cut off; if it is a continuation byte, the character it ends
    // was split, so the cut moves back to its lead byte. For "ab\xC3\xA9z" with capacity 4: length
    // 3, text[3] is 0xA9, a continuation, so length 2; text[2] is the lead 0xC3, and "ab" is
    // copied. With capacity 5, text[4] is 'z' and all four bytes of "ab\xC3\xA9" go.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  }
  text.copy(buffer, length);
  // length is at most capacity - 1, so the NUL lands inside the buffer, and the result fits a
  // WORD.
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

}  // namespace

// hostMutex guards both the routine and the host strings, against the reads in
// NotesGetHostFunction and OSLoadString.
void SetHostMessageProc(HOSTMESSAGEPROC proc) {
  std::lock_guard<std::mutex> lock(State().hostMutex);
  State().messageProc = proc;
}

void RegisterHostString(HMODULE module, STATUS code, const std::string& text) {
  std::lock_guard<std::mutex> lock(State().hostMutex);
  // The key keeps only the low bits, so a lookup with flag bits set finds the text, and two codes
  // alike in those bits share one entry, the later text replacing the earlier.
  State().hostStrings[{module, static_cast<STATUS>(code & ERR_MASK)}] = text;
}

void ClearHostStrings() {
  std::lock_guard<std::mutex> lock(State().hostMutex);
  State().hostStrings.clear();
}

std::string StatusText(STATUS status) {
  auto it = OwnStatusTexts().find(static_cast<STATUS>(status & ERR_MASK));
  // An unknown code gives an empty string, which OSLoadString treats as no text.
  return it == OwnStatusTexts().end() ? std::string() : it->second;
}

}  // namespace nnotes

extern "C" void* LNPUBLIC NotesGetHostFunction(WORD code) {
  if (fault::Check("NotesGetHostFunction", nullptr))
    return nullptr;
  // Only HOST_FUNCTION_MESSAGE has a routine; any other code gives null, and so does this one
  // while no routine is set.
  if (code != HOST_FUNCTION_MESSAGE)
    return nullptr;
  std::lock_guard<std::mutex> lock(nnotes::State().hostMutex);
  return reinterpret_cast<void*>(nnotes::State().messageProc);
}

extern "C" WORD LNPUBLIC OSLoadString(HMODULE module, STATUS code, char* buffer,
                                      WORD bufferLength) {
  // A null buffer returns 0 before any lookup.
  if (fault::Check("OSLoadString", nullptr))
    return 0;
  if (buffer == nullptr)
    return 0;
  std::string text;
  // A null module selects the library's own texts; any other module is looked up among the strings
  // registered for it.
  if (module == nullptr) {
    text = nnotes::StatusText(code);
  } else {
    std::lock_guard<std::mutex> lock(nnotes::State().hostMutex);
    auto it = nnotes::State().hostStrings.find({module, static_cast<STATUS>(code & ERR_MASK)});
    if (it != nnotes::State().hostStrings.end())
      text = it->second;
  }
  // No text: the buffer is left as it was and the result is 0.
  if (text.empty())
    return 0;
  // bufferLength counts the NUL: a caller with a 256-byte buffer may pass 255 and lose one byte of
  // room.
  return nnotes::CopyTerminated(text, buffer, bufferLength);
}
