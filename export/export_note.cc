// One note to one message file: open the note, accept mail forms only, name the file, log
// the export, make the body MIME, read it, and let Outlook's converter fill a MAPI message in
// a new compound file. A problem with the note is one error line and counts as skipped; only
// a failure to close the note stops the run. Everything taken is given back on every path.
#include <cstring>
#include <string>

#include "export/export_state.h"
#include "export/exporter.h"
#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "host/messages.h"
#include "host/notes_api.h"
#include "host/texts.h"

namespace {

constexpr WORD FormLimit = 255;
constexpr DWORD MimeChunk = 16192;

bool AcceptedForm(NOTEHANDLE note) {
  if (NotesItemPresent(note, "Form", 4, nullptr, nullptr, nullptr, nullptr) != 0)
    return true;
  char form[FormLimit + 1] = {0};
  NotesGetItemText(note, "Form", form, FormLimit);
  return std::strcmp(form, "") == 0 || std::strcmp(form, "Memo") == 0 ||
         std::strcmp(form, "Reply") == 0;
}

// What one note holds while it is being exported; released in the order it was taken.
struct NoteExport {
  NOTEHANDLE note = 0;
  IStream* stream = nullptr;
  IStorage* storage = nullptr;
  IMessage* message = nullptr;

  void ReleaseObjects() {
    if (stream != nullptr)
      stream->Release();
    if (storage != nullptr)
      storage->Release();
    if (message != nullptr)
      message->Release();
    stream = nullptr;
    storage = nullptr;
    message = nullptr;
  }
};

// Logs the failure of a note that is open, gives everything back and counts it as skipped.
STATUS Skip(NoteExport* work, NOTEID noteId, const std::u16string& message,
            const std::u16string& detail, STATUS status) {
  ReportNoteError(message, noteId, detail, status);
  work->ReleaseObjects();
  NotesCloseNote(work->note);
  ++SkippedCount;
  return NOERROR_STATUS;
}

// Steps 8 to 12: the MIME text into a memory stream, a new message file, the converter.
// Returns the failure text, or null when the message file was written and committed.
const WCHAR* WriteMessageFile(NoteExport* work, const std::string& mime,
                              const std::u16string& path) {
  if (CreateStreamOnHGlobal(nullptr, TRUE, &work->stream) != S_OK)
    return TextFailedWriteStream;
  ULONG written = 0;
  if (work->stream->Write(mime.data(), static_cast<ULONG>(mime.size()), &written) != S_OK) {
    return TextFailedWriteStream;
  }
  if (StgCreateDocfile(path.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                       &work->storage) != S_OK) {
    return TextFailedCreateMsg;
  }
  if (OpenIMsgOnIStg(ConverterSessionState.Session, MAPIAllocateBuffer, MAPIAllocateMore,
                     MAPIFreeBuffer, ConverterSessionState.Allocator, nullptr, work->storage,
                     nullptr, 0, MAPI_UNICODE, &work->message) != S_OK) {
    return TextFailedOpenStorage;
  }
  IConverterSession* converter = ConverterSessionState.Converter;
  converter->SetEncoding(IET_QP);
  converter->SetSaveFormat(SAVE_RFC822);
  if (converter->MIMEToMAPI(work->stream, work->message, nullptr, CCSF_SMTP | CCSF_INCLUDE_BCC) !=
      S_OK) {
    return TextFailedConvertMime;
  }
  // A message that was not saved and committed did not reach the disk: not exported.
  if (work->message->SaveChanges(FORCE_SAVE) != S_OK ||
      work->storage->Commit(STGC_OVERWRITE) != S_OK) {
    return TextFailedCreateMsg;
  }
  return nullptr;
}

}  // namespace

STATUS ConvertNoteToMime(NOTEHANDLE note) {
  WORD flags = 0;
  NotesGetNoteInfo(note, NOTE_INFO_FLAGS, &flags);
  STATUS status =
      ConvertCdParts(note, (flags & NOTE_FLAG_CANONICAL) ? 1 : 0, 0, ConversionControls);
  return status == 0 ? NOERROR_STATUS : static_cast<STATUS>(status & ERR_MASK);
}

STATUS ReadMimeFromNote(NOTEHANDLE note, std::string* mime) {
  DHANDLE stream = 0;
  STATUS status = NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream);
  if (status != 0)
    return status;
  std::string text;
  std::string buffer(MimeChunk, '\0');
  STATUS readStatus;
  while (true) {
    DWORD length = 0;
    readStatus = NotesReadMimeStream(&buffer[0], &length, MimeChunk, stream);
    if (readStatus != 0 || length == 0)
      break;
    text.append(buffer, 0, length);
  }
  NotesCloseMimeStream(stream);
  // A read that failed before the end of the stream leaves a cut message: not one to export.
  if (readStatus != 0 && readStatus != MIME_STREAM_END)
    return readStatus;
  *mime = std::move(text);
  return NOERROR_STATUS;
}

STATUS ExportNote(const char* exportPath, DBHANDLE database, NOTEID noteId) {
  NoteExport work;
  if (NotesOpenNote(database, noteId, OPEN_NOTE_AS_MIME, &work.note) != 0) {
    ReportNoteError(TextSkipMessage, noteId, TextCouldNotOpen, 0);
    ++SkippedCount;
    return NOERROR_STATUS;
  }
  NOTEID id = noteId;
  NotesGetNoteInfo(work.note, NOTE_INFO_ID, &id);
  if (!AcceptedForm(work.note)) {
    return Skip(&work, id, TextSkipNonMessage, TextOnlyMemoAndReply, 0);
  }
  std::u16string path;
  if (!BuildMessageFilePath(exportPath, work.note, &path)) {
    return Skip(&work, id, TextFailedToCreate + path, TextTooManySameSubject, 0);
  }
  LogLine(TextExportedNoteId + NoteIdText(id) + TextSubjectLabel + path);

  if (!NotesNoteHasMime(work.note)) {
    STATUS status = ConvertNoteToMime(work.note);
    if (status != 0)
      return Skip(&work, id, TextFailedConvertRtf, TextNoDetail, status);
  }
  std::string mime;
  STATUS status = ReadMimeFromNote(work.note, &mime);
  if (status != 0)
    return Skip(&work, id, TextFailedLoadMime, TextNoDetail, status);
  if (const WCHAR* failure = WriteMessageFile(&work, mime, path)) {
    return Skip(&work, id, failure, TextNoDetail, 0);
  }
  work.ReleaseObjects();

  status = NotesCloseNote(work.note);
  if (status != 0) {
    ReportNoteError(TextFailedCloseMessage, id, TextNoDetail, status);
    return status;
  }
  ++ExportedCount;
  return NOERROR_STATUS;
}
