// One message file to one new document: the converter writes the message as MIME into a
// memory stream, the text goes through a temporary file and back into memory whole, and a
// Notes MIME stream itemizes it into a new note, which is saved and added to the folder.
//
// Each part of the import returns the text of its failure, or null; the import shows that one
// text and gives back what it took. Holders release everything on every path, and the
// temporary file is deleted once it exists; a document saved but not added to the folder is
// deleted again. The one thing that stays is the one-entry ID table of the folder add: the
// Notes library offers the filters no operation to free it. No C++ exception leaves an
// import: the file fails with the message of its stage ("Failed to allocate memory" for
// std::bad_alloc), what it took given back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/file_streams.h"
#include "host/filter_context.h"
#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "host/messages.h"
#include "host/notes_api.h"
#include "host/texts.h"
#include "host/win32_api.h"
#include "import/import_holders.h"
#include "import/import_state.h"
#include "import/importer.h"

namespace {

constexpr STATUS StatusReopenFailed = 0x3380;
constexpr size_t WideNameUnits = 1024;
constexpr size_t CopyBufferSize = 4096;

// What one import holds. Import gives back the message, then its storage, then the MIME stream
// as soon as the next copy of the text holds it; the rest goes with the work, in the reverse of
// the order of declaration: the read stream, the temporary file, the note, last the MIME text.
struct ImportWork {
  std::unique_ptr<char, FreeBlock> mimeText;
  size_t mimeSize = 0;
  HeldNote note;
  HeldInterface<IMessage> message;
  HeldInterface<IStorage> storage;
  HeldInterface<IStream> mimeStream;
  TemporaryFile temporaryFile;
  HeldModuleStream readStream{&TemporaryReadStream};
};

// The message file opened as a compound file, and a MAPI message on it, with the memory
// stream that will take its MIME text.
const char* OpenMessageFile(ImportWork* work, const char* messageFilePath) {
  if (CreateStreamOnHGlobal(nullptr, TRUE, work->mimeStream.Receive()) != S_OK) {
    work->mimeStream.Forget();
    return TextFailedCreateTempFile;
  }
  WCHAR wideName[WideNameUnits] = {0};
  size_t pathLength = messageFilePath != nullptr ? std::strlen(messageFilePath) : 0;
  if (pathLength > 0xFFFE ||
      NotesTranslate(TRANSLATE_NATIVE_TO_UNICODE, messageFilePath, static_cast<WORD>(pathLength),
                     reinterpret_cast<char*>(wideName), sizeof(wideName)) == 0) {
    return TextFailedConvertFileName;
  }
  if (StgOpenStorage(wideName, nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0,
                     work->storage.Receive()) != S_OK) {
    work->storage.Forget();
    return TextFailedOpenMsgFile;
  }
  if (OpenIMsgOnIStg(ConverterSessionState.Session, MAPIAllocateBuffer, MAPIAllocateMore,
                     MAPIFreeBuffer, ConverterSessionState.Allocator, nullptr, work->storage.get(),
                     nullptr, 0, 0, work->message.Receive()) != S_OK) {
    work->message.Forget();
    return TextFailedOpenMessage;
  }
  return nullptr;
}

// The converter writes the message as MIME text into the memory stream.
const char* ConvertToMime(ImportWork* work) {
  if (ConverterSessionState.Converter->MAPIToMIMEStm(work->message.get(), work->mimeStream.get(),
                                                     CCSF_SMTP) != S_OK) {
    return TextFailedConvertToMime;
  }
  work->mimeStream->Commit(STGC_DEFAULT);
  return nullptr;
}

// Makes a new temporary file in the temporary folder and opens it for writing. Its name is
// ZAR, this process's ID in eight hexadecimal digits and a number in four, then .TMP
// ("ZAR00003039000A.TMP"): GetTempFileNameA would keep three letters of a prefix and a
// number of four digits only, and the ID lets the client tell the file a killed import left
// (its process gone) from one of an import under way and from anyone else's. The number
// grows with each file, so that a file that could not be deleted never blocks the next.
const char* CreateTemporaryFile(ImportWork* work, HANDLE* file) {
  char folder[MAX_PATH + 1] = {0};
  DWORD length = GetTempPathA(MAX_PATH, folder);
  if (length == 0 || length > MAX_PATH)
    return TextFailedTempFolder;
  TemporaryFileNumber = (TemporaryFileNumber + 1) & 0xFFFF;
  int written = std::snprintf(work->temporaryFile.NameBuffer(), MAX_PATH + 1, "%sZAR%08lX%04lX.TMP",
                              folder, static_cast<unsigned long>(GetCurrentProcessId()),
                              static_cast<unsigned long>(TemporaryFileNumber));
  if (written < 0 || written >= MAX_PATH)
    return TextFailedTempFileName;
  // Never over a file that is there: one of the same name is not this import's to write.
  *file = CreateFileA(work->temporaryFile.name(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (*file == INVALID_HANDLE_VALUE)
    return TextFailedCreateTempFilee;
  work->temporaryFile.MarkMade();
  return nullptr;
}

// The MIME stream's text, from its start, into a new temporary file in pieces of 4096 bytes.
// A piece that cannot be read or written whole would leave a hole in the text or cut it
// short: that fails as the conversion does, so a message is stored whole or not at all.
const char* CopyToTemporaryFile(ImportWork* work) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (const char* failure = CreateTemporaryFile(work, &handle))
    return failure;
  HeldFileHandle file(handle);
  // A stream left where the converter stopped writing would copy nothing, or a tail.
  LARGE_INTEGER start{0};
  if (work->mimeStream->Seek(start, STREAM_SEEK_SET, nullptr) != S_OK)
    return TextFailedConvertToMime;
  char buffer[CopyBufferSize];
  while (true) {
    ULONG read = 0;
    if (work->mimeStream->Read(buffer, sizeof(buffer), &read) < 0)
      return TextFailedConvertToMime;
    if (read == 0)
      return nullptr;  // the write handle is closed on the way out
    DWORD written = 0;
    if (!WriteFile(file.get(), buffer, read, &written, nullptr) || written != read)
      return TextFailedConvertToMime;
  }
}

// The temporary file opened again for reading and read into one block of its size.
const char* ReadTemporaryFile(ImportWork* work) {
  TemporaryReadStream = OpenNarrowFileStream(work->temporaryFile.name(), "r+b");
  if (TemporaryReadStream == nullptr)
    return TextFailedOpenFile;
  std::fseek(TemporaryReadStream, 0, SEEK_END);
  long size = std::ftell(TemporaryReadStream);
  std::rewind(TemporaryReadStream);
  work->mimeText.reset(static_cast<char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1)));
  if (size < 0 || work->mimeText == nullptr)
    return TextFailedAllocate;
  work->mimeSize = static_cast<size_t>(size);
  // A short read would put bytes into the note that were never read: nothing is saved.
  if (std::fread(work->mimeText.get(), 1, work->mimeSize, TemporaryReadStream) != work->mimeSize)
    return TextFailedSaveMime;
  return nullptr;
}

// The failure of a document saved as note `id` that could not be added to the folder. The
// document is removed, so that a message reported as not imported is not in the database
// either and importing it again makes no second copy; when even that fails, the failure says
// that the document stays outside every folder and under which note ID.
const char* Unfiled(DBHANDLE database, NOTEID id) {
  if (id != 0 && NotesDeleteNote(database, id, 0) == 0)
    return TextFailedAddToFolder;
  std::snprintf(MessageBuffer, MessageBufferSize, FormatStoredOutsideFolders, static_cast<int>(id));
  return MessageBuffer;
}

// A new note from the text, saved, then added to the folder through a one-entry ID table.
const char* StoreAsNewNote(ImportWork* work, DBHANDLE database, NOTEID folder) {
  // A note that cannot be made, or not saved, is not reported as imported.
  if (NotesCreateNote(database, work->note.Receive()) != 0) {
    work->note.Forget();
    return TextFailedSaveMime;
  }
  if (WriteMimeToNote(work->note.get(), work->mimeText.get(), static_cast<DWORD>(work->mimeSize)) !=
      0) {
    return TextFailedSaveMime;
  }
  if (NotesUpdateNote(work->note.get(), UPDATE_NOTE_FORCE) != 0)
    return TextFailedSaveMime;
  NOTEID id = 0;
  try {
    // The table is not freed: the Notes library offers the filters no operation for that.
    DHANDLE idTable = 0;
    bool made = NotesCreateIdTable(ID_TABLE_ENTRY_SIZE, &idTable) == 0;
    NotesGetNoteInfo(work->note.get(), NOTE_INFO_ID, &id);
    if (!made || NotesInsertId(idTable, id, nullptr) != 0 ||
        NotesAddToFolder(database, 0, folder, idTable, 0) != 0) {
      return Unfiled(database, id);
    }
  } catch (...) {
    // A filing that throws leaves the document saved but in no folder: removed as for a
    // filing that fails, before the file fails with its stage's message.
    if (id != 0)
      NotesDeleteNote(database, id, 0);
    throw;
  }
  return nullptr;
}

// The whole import into `work`; the failure text, or null. *step is kept at the text of the
// stage under way, for an exception that leaves it.
const char* Import(ImportWork* work, const char* messageFilePath, const void* context,
                   const char** step) {
  *step = TextFailedOpenMsgFile;
  const char* failure = OpenMessageFile(work, messageFilePath);
  *step = TextFailedConvertToMime;
  if (failure == nullptr)
    failure = ConvertToMime(work);
  // Each copy of the message is given back once the next holds it, so that a large message
  // is held about twice at most, not once per stage.
  work->message.Reset();
  work->storage.Reset();
  if (failure == nullptr)
    failure = CopyToTemporaryFile(work);
  work->mimeStream.Reset();
  *step = TextFailedSaveMime;
  if (failure == nullptr)
    failure = ReadTemporaryFile(work);
  if (failure == nullptr) {
    failure = StoreAsNewNote(work, ReadFilterContext(context, FilterContextDatabaseHandle),
                             ReadFilterContext(context, FilterContextFolderNoteId));
  }
  return failure;
}

// The import of one file, as ImportMessageFile; an exception may leave it, with *step the
// text of the stage it left. What the import took is given back on the way out either way.
STATUS ImportSteps(const char* messageFilePath, const void* context, const char** step) {
  ImportWork work;
  const char* failure = Import(&work, messageFilePath, context, step);
  if (failure == nullptr)
    return NOERROR_STATUS;
  // Shown while the read stream, the temporary file, the note and the text are still held:
  // they are given back on the way out. The message, its storage and the MIME stream were
  // given back in Import already, on every path.
  if (failure != MessageBuffer)
    std::snprintf(MessageBuffer, MessageBufferSize, "%s", failure);
  ShowHostMessage(MessageBuffer);
  return failure == TextFailedOpenFile ? StatusReopenFailed : NOERROR_STATUS;
}

}  // namespace

STATUS WriteMimeToNote(NOTEHANDLE note, const char* mime, DWORD length) {
  DHANDLE stream = 0;
  STATUS status = NotesOpenMimeStream(note, nullptr, 0, MIME_STREAM_OPEN_WRITE, &stream);
  if (status != 0)
    return status;
  // Closed on every path: a failed write, or one that throws, leaves nothing open behind it.
  HeldMimeStream held(stream);
  status = NotesWriteMimeStream(mime, length, stream);
  if (status == 0)
    status = NotesItemizeMimeStream(note, "Body", 4, MIME_STREAM_ITEMIZE_BODY, stream);
  held.Close();
  return status;
}

STATUS ImportMessageFile(const char* messageFilePath, const void* context) {
  const char* step = TextFailedOpenMsgFile;
  const char* failure = nullptr;
  try {
    return ImportSteps(messageFilePath, context, &step);
  } catch (const std::bad_alloc&) {
    failure = TextFailedAllocate;  // the most likely one: a 32-bit host has little room
  } catch (...) {
    failure = step;
  }
  // The work was given back on the way here; the file fails with its message, as for any
  // other failure of its stage.
  std::snprintf(MessageBuffer, MessageBufferSize, "%s", failure);
  ShowHostMessage(MessageBuffer);
  return NOERROR_STATUS;
}
