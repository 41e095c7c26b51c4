// The document as the exporter reads it: the same calls of the Notes library, with the same
// conversion settings, made by the client.
#include "client/exported_note.h"

#include <vector>

#include "host/notes_api.h"

namespace client {
namespace {

// The pieces the exporter reads the MIME stream in.
constexpr DWORD MimeChunk = 16192;

}  // namespace

STATUS ExporterTakesNote(DBHANDLE db, NOTEID id, bool* mail) {
  NOTEHANDLE note = 0;
  STATUS status = NotesOpenNote(db, id, OPEN_NOTE_AS_MIME, &note);
  if (status != 0)
    return status;
  // The exporter reads at most this much of the form's name.
  char form[256] = {0};
  NotesGetItemText(note, "Form", form, sizeof(form) - 1);
  std::string name = form;
  *mail = name.empty() || name == "Memo" || name == "Reply";
  NotesCloseNote(note);
  return 0;
}

STATUS ReadAsExporter(DBHANDLE db, NOTEID id, std::string* mime) {
  NOTEHANDLE note = 0;
  STATUS status = NotesOpenNote(db, id, OPEN_NOTE_AS_MIME, &note);
  if (status != 0)
    return status;
  if (!NotesNoteHasMime(note)) {
    DHANDLE controls = 0;
    status = NotesCreateConversionControls(&controls);
    if (status == 0) {
      NotesConversionDefaults(controls);
      NotesConversionSetterA(controls, CONVERSION_ATTACHMENTS_BASE64);
      NotesConversionSetterB(controls, CONVERSION_BODY_TEXT_AND_HTML);
      WORD flags = 0;
      NotesGetNoteInfo(note, NOTE_INFO_FLAGS, &flags);
      status = MIMEConvertCDParts(note, (flags & NOTE_FLAG_CANONICAL) ? 1 : 0, 0, controls);
      NotesDestroyConversionControls(controls);
    }
  }
  DHANDLE stream = 0;
  if (status == 0)
    status = NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream);
  if (status == 0) {
    std::vector<char> piece(MimeChunk);
    DWORD length = 0;
    while ((status = NotesReadMimeStream(piece.data(), &length, MimeChunk, stream)) == 0 &&
           length > 0) {
      mime->append(piece.data(), length);
    }
    if (status == MIME_STREAM_END)
      status = 0;
    NotesCloseMimeStream(stream);
  }
  NotesCloseNote(note);
  return status;
}

}  // namespace client
