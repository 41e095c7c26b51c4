// One message file to one new document: the converter writes the message as MIME into a
// memory stream, the text goes through a temporary file and back into memory whole, and a
// Notes MIME stream itemizes it into a new note, which is saved and added to the folder.
// Every failure is one message; every path gives back what it took and deletes the temporary
// file once it exists.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/file_streams.h"
#include "host/filter_context.h"
#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "host/messages.h"
#include "host/notes_api.h"
#include "host/texts.h"
#include "host/win32_api.h"
#include "import/importer.h"

namespace {

constexpr STATUS StatusReopenFailed = 0x3380;
constexpr size_t WideNameUnits = 1024;
constexpr size_t CopyBufferSize = 4096;

// The read stream of the temporary file, held by the module.
FILE* TemporaryReadStream = nullptr;

// What one import holds, given back by Finish in the order it was taken.
struct ImportWork {
  IStream* mimeStream = nullptr;
  IStorage* storage = nullptr;
  IMessage* message = nullptr;
  char tempFileName[MAX_PATH + 1] = {0};
  bool tempFileMade = false;
  char* mimeText = nullptr;
  NOTEHANDLE note = 0;
  DHANDLE idTable = 0;

  void Finish() {
    if (TemporaryReadStream != nullptr) {
      CloseFileStream(TemporaryReadStream);
      TemporaryReadStream = nullptr;
    }
    if (tempFileMade)
      DeleteFileA(tempFileName);
    if (mimeStream != nullptr)
      mimeStream->Release();
    if (storage != nullptr)
      storage->Release();
    if (message != nullptr)
      message->Release();
    if (note != 0)
      NotesCloseNote(note);
    std::free(mimeText);
  }
};

// Shows `text` through MessageBuffer, gives everything back and returns `result`.
STATUS Fail(ImportWork* work, const char* text, STATUS result = NOERROR_STATUS) {
  std::snprintf(MessageBuffer, MessageBufferSize, "%s", text);
  ShowHostMessage(MessageBuffer);
  work->Finish();
  return result;
}

// Steps 6 to 9: the MIME stream's text into a new temporary file.
const char* CopyToTemporaryFile(ImportWork* work) {
  char folder[MAX_PATH + 1] = {0};
  DWORD length = GetTempPathA(MAX_PATH, folder);
  if (length == 0 || length > MAX_PATH)
    return TextFailedTempFolder;
  if (GetTempFileNameA(folder, "ZARVO", 0, work->tempFileName) == 0)
    return TextFailedTempFileName;
  work->tempFileMade = true;
  HANDLE file = CreateFileA(work->tempFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return TextFailedCreateTempFilee;
  LARGE_INTEGER start{0};
  work->mimeStream->Seek(start, STREAM_SEEK_SET, nullptr);
  char buffer[CopyBufferSize];
  while (true) {
    ULONG read = 0;
    if (work->mimeStream->Read(buffer, sizeof(buffer), &read) < 0 || read == 0)
      break;
    DWORD written = 0;
    WriteFile(file, buffer, read, &written, nullptr);
  }
  CloseHandle(file);
  return nullptr;
}

// Steps 12 to 17: a new note from the text, saved, then added to the folder. Returns the
// failure text, or null.
const char* StoreAsNewNote(ImportWork* work, DBHANDLE database, NOTEID folder, size_t size) {
  // A note that cannot be made, or not saved, is not reported as imported.
  if (NotesCreateNote(database, &work->note) != 0) {
    work->note = 0;
    return TextFailedSaveMime;
  }
  if (WriteMimeToNote(work->note, work->mimeText, static_cast<DWORD>(size)) != 0) {
    return TextFailedSaveMime;
  }
  if (NotesUpdateNote(work->note, UPDATE_NOTE_FORCE) != 0)
    return TextFailedSaveMime;
  if (NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &work->idTable) != 0)
    return TextFailedAddToFolder;
  NOTEID id = 0;
  NotesGetNoteInfo(work->note, NOTE_INFO_ID, &id);
  if (NotesInsertId(work->idTable, id, nullptr) != 0)
    return TextFailedAddToFolder;
  // The document is in the database either way; a failed add is said, not silent.
  if (NotesAddToFolder(database, 0, folder, work->idTable, 0) != 0)
    return TextFailedAddToFolder;
  return nullptr;
}

}  // namespace

STATUS WriteMimeToNote(NOTEHANDLE note, const char* mime, DWORD length) {
  DHANDLE stream = 0;
  STATUS status = NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_WRITE, &stream);
  if (status != 0)
    return status;
  status = NotesWriteMimeStream(mime, length, stream);
  if (status == 0)
    status = NotesItemizeMimeStream(note, "Body", 4, MIME_STREAM_ITEMIZE_BODY, stream);
  // Closed on every path: a failed write leaves nothing open behind it.
  NotesCloseMimeStream(stream);
  return status;
}

STATUS ImportMessageFile(const char* messageFilePath, const void* context) {
  ImportWork work;
  if (CreateStreamOnHGlobal(nullptr, TRUE, &work.mimeStream) != S_OK) {
    work.mimeStream = nullptr;
    return Fail(&work, TextFailedCreateTempFile);
  }
  WCHAR wideName[WideNameUnits] = {0};
  size_t pathLength = messageFilePath != nullptr ? std::strlen(messageFilePath) : 0;
  if (pathLength > 0xFFFE ||
      NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, messageFilePath, static_cast<WORD>(pathLength),
                     reinterpret_cast<char*>(wideName), sizeof(wideName)) == 0) {
    return Fail(&work, TextFailedConvertFileName);
  }
  if (StgOpenStorage(wideName, nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, &work.storage) != S_OK) {
    work.storage = nullptr;
    return Fail(&work, TextFailedOpenMsgFile);
  }
  if (OpenIMsgOnIStg(ConverterSessionState.Session, MAPIAllocateBuffer, MAPIAllocateMore,
                     MAPIFreeBuffer, ConverterSessionState.Allocator, nullptr, work.storage,
                     nullptr, 0, 0, &work.message) != S_OK) {
    work.message = nullptr;
    return Fail(&work, TextFailedOpenMessage);
  }
  if (ConverterSessionState.Converter->MAPIToMIMEStm(work.message, work.mimeStream, CCSF_SMTP) !=
      S_OK) {
    return Fail(&work, TextFailedConvertToMime);
  }
  work.mimeStream->Commit(STGC_DEFAULT);
  if (const char* failure = CopyToTemporaryFile(&work))
    return Fail(&work, failure);

  TemporaryReadStream = OpenNarrowFileStream(work.tempFileName, "r+b");
  if (TemporaryReadStream == nullptr)
    return Fail(&work, TextFailedOpenFile, StatusReopenFailed);
  std::fseek(TemporaryReadStream, 0, SEEK_END);
  long size = std::ftell(TemporaryReadStream);
  std::rewind(TemporaryReadStream);
  work.mimeText = static_cast<char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
  if (size < 0 || work.mimeText == nullptr)
    return Fail(&work, TextFailedAllocate);
  // A short read would put bytes into the note that were never read: nothing is saved.
  if (std::fread(work.mimeText, 1, static_cast<size_t>(size), TemporaryReadStream) !=
      static_cast<size_t>(size)) {
    return Fail(&work, TextFailedSaveMime);
  }
  DBHANDLE database = ReadFilterContext(context, FilterContextDatabaseHandle);
  NOTEID folder = ReadFilterContext(context, FilterContextFolderNoteId);
  if (const char* failure = StoreAsNewNote(&work, database, folder, static_cast<size_t>(size))) {
    return Fail(&work, failure);
  }
  work.Finish();
  return NOERROR_STATUS;
}
