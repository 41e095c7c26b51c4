// The filters' reporting channels: host messages, native log lines, wide log lines and the
// exporter's per-note error line. Reporting never fails a run: no result of the message
// routine, the log or a translation is examined here.
#ifndef ZARVO_HOST_MESSAGES_H_
#define ZARVO_HOST_MESSAGES_H_

#include <string>

#include "host/windows_types.h"

// Shows `text` (native) through HostMessageProc with the second argument 0. A host that
// handed out no routine gets nothing shown.
void ShowHostMessage(const char* text);

// Writes one wide line to the Notes log: translated to native text in a 2000-byte buffer,
// then passed to NotesLogText(buffer, 0, 0, 0).
void LogLine(const std::u16string& line);

// Composes and logs the error line for one note:
//   message " -- NoteID: " id " -- Error: " detail             when status is 0
//   message " -- NoteID: " id " Notes Error : " text-of-status  otherwise
// The note ID prints as a signed 32-bit decimal; the status text is the Notes library's text
// of the status's low 14 bits (the detail is then not used).
void ReportNoteError(std::u16string message, NOTEID noteId, std::u16string detail, STATUS status);

// The decimal text of `noteId` as a signed 32-bit number, as every log line prints note IDs.
std::u16string NoteIdText(NOTEID noteId);

#endif  // ZARVO_HOST_MESSAGES_H_
