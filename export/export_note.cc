// One note to one message file: open the note, accept mail forms only, name the file, log
// the export, make the body MIME, read it, and let Outlook's converter fill a MAPI message in
// a new compound file. A problem with the note is one error line and counts as skipped; only
// a failure to close the note stops the run. Everything taken is given back on every path,
// and a note that failed leaves no message file behind. No C++ exception leaves a note: one
// that a step throws (std::bad_alloc above all) fails the note as that step would fail it.
#include <cstring>
#include <string>
#include <vector>

#include "export/export_state.h"
#include "export/exporter.h"
#include "export/note_holders.h"
#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "host/messages.h"
#include "host/notes_api.h"
#include "host/texts.h"

namespace {

constexpr WORD FormLimit = 255;
constexpr DWORD MimeChunk = 16192;

// Why a note was not exported; each has its own error line.
enum class Failure {
  None,
  NotOpened,       // the note could not be opened
  NotRead,         // its form or subject could not be read
  NotMail,         // its form is not one of mail
  NoFreeName,      // every name for its subject is taken
  RtfConversion,   // its rich text could not be made MIME
  MimeRead,        // its MIME text could not be read
  StreamWrite,     // the text could not be put into a memory stream
  FileCreation,    // the message file could not be created, saved or committed
  MessageOpen,     // no MAPI message could be opened on the file
  MimeConversion,  // the converter could not fill the message
};

// Logs the error line of `failure` for the note `id` and counts the note as skipped. `path`
// is the last name tried (for NoFreeName), `status` the Notes status of a failed Notes step.
STATUS Skip(Failure failure, NOTEID id, const std::u16string& path, STATUS status) {
  std::u16string message;
  const WCHAR* detail = TextNoDetail;
  switch (failure) {
    case Failure::None:
      return NOERROR_STATUS;
    case Failure::NotOpened:
      message = TextSkipMessage;
      detail = TextCouldNotOpen;
      break;
    case Failure::NotRead:
      message = TextSkipMessage;
      break;
    case Failure::NotMail:
      message = TextSkipNonMessage;
      detail = TextOnlyMemoAndReply;
      break;
    case Failure::NoFreeName:
      message = TextFailedToCreate + path;
      detail = TextTooManySameSubject;
      break;
    case Failure::RtfConversion:
      message = TextFailedConvertRtf;
      break;
    case Failure::MimeRead:
      message = TextFailedLoadMime;
      break;
    case Failure::StreamWrite:
      message = TextFailedWriteStream;
      break;
    case Failure::FileCreation:
      message = TextFailedCreateMsg;
      break;
    case Failure::MessageOpen:
      message = TextFailedOpenStorage;
      break;
    case Failure::MimeConversion:
      message = TextFailedConvertMime;
      break;
  }
  ReportNoteError(message, id, detail, status);
  ++SkippedCount;
  return NOERROR_STATUS;
}

// Whether the note's form is one of mail (no Form item, an empty one, Memo or Reply), in
// *accepted. 0, or the status of a failed look for the item: a note whose form could not be
// read is neither exported nor called a document of another kind.
STATUS ReadForm(NOTEHANDLE note, bool* accepted) {
  std::string form;
  STATUS status = ReadTextItem(note, "Form", FormLimit, &form);
  *accepted = form.empty() || form == "Memo" || form == "Reply";
  return status;
}

// Writes the MIME text into a memory stream, creates the message file at `path` (never over
// a file that exists: a name another program took since it was probed is a failed creation),
// opens a MAPI message on it, lets the converter fill the message, and saves and commits it.
// What it takes stays in `file` for the caller to give back; the file is kept only when the
// commit succeeded.
Failure WriteMessageFile(std::string* mime, const std::u16string& path, MessageFileObjects* file,
                         Failure* step) {
  *step = Failure::StreamWrite;
  if (CreateStreamOnHGlobal(nullptr, TRUE, file->stream.Receive()) != S_OK)
    return Failure::StreamWrite;
  ULONG written = 0;
  if (file->stream->Write(mime->data(), static_cast<ULONG>(mime->size()), &written) != S_OK)
    return Failure::StreamWrite;
  std::string().swap(*mime);  // the stream holds the text now; a large one is not kept twice
  *step = Failure::FileCreation;
  if (StgCreateDocfile(path.c_str(), STGM_TRANSACTED | STGM_FAILIFTHERE | STGM_READWRITE, 0,
                       file->storage.Receive()) != S_OK) {
    return Failure::FileCreation;
  }
  file->created.Hold(path);
  *step = Failure::MessageOpen;
  if (OpenIMsgOnIStg(ConverterSessionState.Session, MAPIAllocateBuffer, MAPIAllocateMore,
                     MAPIFreeBuffer, ConverterSessionState.Allocator, nullptr, file->storage.get(),
                     nullptr, 0, MAPI_UNICODE, file->message.Receive()) != S_OK) {
    return Failure::MessageOpen;
  }
  *step = Failure::MimeConversion;
  IConverterSession* converter = ConverterSessionState.Converter;
  converter->SetEncoding(IET_QP);
  converter->SetSaveFormat(SAVE_RFC822);
  if (converter->MIMEToMAPI(file->stream.get(), file->message.get(), nullptr,
                            CCSF_SMTP | CCSF_INCLUDE_BCC) != S_OK) {
    return Failure::MimeConversion;
  }
  // A message that was not saved and committed did not reach the disk: not exported.
  *step = Failure::FileCreation;
  if (file->message->SaveChanges(FORCE_SAVE) != S_OK ||
      file->storage->Commit(STGC_OVERWRITE) != S_OK) {
    return Failure::FileCreation;
  }
  file->created.Keep();
  return Failure::None;
}

// Everything between opening the note and closing it: the form check, the name, the
// "Exported Message" line, the MIME text and the message file. The text and the file's
// objects stay with the caller, which gives them back after reporting a failure. *step is
// kept at the failure that the step under way would report, for an exception that leaves it.
Failure ExportOpenNote(NOTEHANDLE note, NOTEID id, const char* exportPath, std::u16string* path,
                       std::string* mime, MessageFileObjects* file, STATUS* status, Failure* step) {
  *step = Failure::NotOpened;
  bool accepted = true;
  *status = ReadForm(note, &accepted);
  if (*status != 0)
    return Failure::NotRead;
  if (!accepted)
    return Failure::NotMail;
  *step = Failure::FileCreation;
  switch (BuildMessageFilePath(exportPath, note, path, status)) {
    case Naming::Named:
      break;
    case Naming::AllTaken:
      return Failure::NoFreeName;
    case Naming::SubjectNotRead:
      return Failure::NotRead;
    case Naming::NotTranslated:
      return Failure::FileCreation;
  }
  LogLine(TextExportedNoteId + NoteIdText(id) + TextSubjectLabel + *path);

  if (!NotesNoteHasMime(note)) {
    *step = Failure::RtfConversion;
    *status = ConvertNoteToMime(note);
    if (*status != 0)
      return Failure::RtfConversion;
  }
  *step = Failure::MimeRead;
  *status = ReadMimeFromNote(note, mime);
  if (*status != 0)
    return Failure::MimeRead;
  return WriteMessageFile(mime, *path, file, step);
}

// The export of one note, as ExportNote; an exception may leave it, with *step the failure
// of the step it left and *id the note's ID as far as known. What the note took is given
// back on the way out either way.
STATUS ExportNoteSteps(const char* exportPath, DBHANDLE database, NOTEID noteId, Failure* step,
                       NOTEID* id) {
  NOTEHANDLE handle = 0;
  if (NotesOpenNote(database, noteId, OPEN_NOTE_AS_MIME, &handle) != 0)
    return Skip(Failure::NotOpened, noteId, std::u16string(), 0);
  HeldNote note(handle);
  NotesGetNoteInfo(note.get(), NOTE_INFO_ID, id);
  {
    // Given back at the end of this block, after a failure's line: the stream, the storage
    // and the message, a file that was not kept, then the MIME text.
    std::u16string path;
    std::string mime;
    MessageFileObjects file;
    STATUS status = 0;
    Failure failure =
        ExportOpenNote(note.get(), *id, exportPath, &path, &mime, &file, &status, step);
    if (failure != Failure::None)
      return Skip(failure, *id, path, status);  // the note is closed on the way out
  }
  // The file is written and kept: from here on an exception is a failed close.
  *step = Failure::None;
  // Let go only once the close returned: a close that throws is tried again on the way out.
  STATUS status = NotesCloseNote(note.get());
  note.Release();
  if (status != 0) {
    ReportNoteError(TextFailedCloseMessage, *id, TextNoDetail, status);
    return status;
  }
  ++ExportedCount;
  return NOERROR_STATUS;
}

}  // namespace

STATUS ReadTextItem(NOTEHANDLE note, const char* name, WORD limit, std::string* text) {
  text->clear();
  DWORD valueLength = 0;
  STATUS status = NotesItemPresent(note, name, static_cast<WORD>(std::strlen(name)), nullptr,
                                   nullptr, nullptr, &valueLength);
  if (status == ERR_ITEM_NOT_FOUND)
    return NOERROR_STATUS;
  if (status != 0)
    return status;
  std::vector<char> buffer(static_cast<size_t>(limit) + 1, '\0');
  WORD length = NotesGetItemText(note, name, buffer.data(), limit);
  // The library reports a failed read only as an empty text: a value that is there but reads
  // as nothing is read once more before it counts as empty.
  if (length == 0 && valueLength > 0)
    length = NotesGetItemText(note, name, buffer.data(), limit);
  if (length != 0)
    text->assign(buffer.data());
  return NOERROR_STATUS;
}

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
  HeldMimeStream held(stream);  // closed on every way out, an exception's too
  // Read in pieces and joined once the stream is closed, into a block of the text's size: a
  // string grown piece by piece would hold up to three times a large message while it grows.
  std::vector<std::string> pieces;
  size_t total = 0;
  STATUS readStatus;
  while (true) {
    std::string piece(MimeChunk, '\0');
    DWORD length = 0;
    readStatus = NotesReadMimeStream(&piece[0], &length, MimeChunk, stream);
    if (readStatus != 0 || length == 0)
      break;
    piece.resize(length);
    total += length;
    pieces.push_back(std::move(piece));
  }
  held.Close();
  // A read that failed before the end of the stream leaves a cut message: not one to export.
  if (readStatus != 0 && readStatus != MIME_STREAM_END)
    return readStatus;
  mime->clear();
  mime->reserve(total);
  for (std::string& piece : pieces) {
    mime->append(piece);
    std::string().swap(piece);
  }
  return NOERROR_STATUS;
}

STATUS ExportNote(const char* exportPath, DBHANDLE database, NOTEID noteId) {
  Failure step = Failure::NotOpened;
  NOTEID id = noteId;
  try {
    return ExportNoteSteps(exportPath, database, noteId, &step, &id);
  } catch (...) {
    // No exception leaves the note (std::bad_alloc, most likely: a 32-bit host has little
    // room): the note fails as its step fails, and the run goes on to the next.
  }
  try {
    if (step == Failure::None) {
      // The note was exported but could not be given back: as a failed close, without a
      // status to stop the run on.
      ReportNoteError(TextFailedCloseMessage, id, TextNoDetail, 0);
      ++SkippedCount;
      return NOERROR_STATUS;
    }
    return Skip(step, id, std::u16string(), 0);
  } catch (...) {
    ++SkippedCount;  // not even its line could be made: counted all the same
    return NOERROR_STATUS;
  }
}
