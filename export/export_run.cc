// The export run: the refusals, the conversion controls shared by the run's notes, every note
// of the selection in scan order, and the three count lines.
#include <cstdio>

#include "export/export_state.h"
#include "export/exporter.h"
#include "host/filter_context.h"
#include "host/filter_state.h"
#include "host/notes_api.h"
#include "host/texts.h"

namespace {

constexpr size_t SummaryLineSize = 2000;

// Logs the host's text of a refusal status, or the replacement when it has none.
void LogRefusal(HMODULE hostModule, STATUS status) {
  if (OSLoadString(hostModule, status, MessageBuffer, MessageBufferSize - 1) == 0) {
    std::snprintf(MessageBuffer, MessageBufferSize, "%s", TextStatusTextMissing);
  }
  NotesLogText(MessageBuffer, 0, 0, 0);
}

void LogCount(const char* format, DWORD count) {
  char line[SummaryLineSize];
  std::snprintf(line, sizeof(line), format, static_cast<unsigned long>(count));
  NotesLogText(line, 0, 0, 0);
}

}  // namespace

STATUS ExportSelection(HMODULE hostModule, const void* context, const char* exportPath) {
  DHANDLE selection = ReadFilterContext(context, FilterContextSelectionTable);
  DBHANDLE database = ReadFilterContext(context, FilterContextDatabaseHandle);
  if (selection == 0) {
    LogRefusal(hostModule, StatusNoSelection);
    return NOERROR_STATUS;
  }
  if (database == 0) {
    LogRefusal(hostModule, StatusNoDatabase);
    return NOERROR_STATUS;
  }
  STATUS status = NotesCreateConversionControls(&ConversionControls);
  if (status != 0)
    return status;
  // Controls left at another setting would convert every rich-text note otherwise than the
  // run promises (attachments not in base64, a body without its HTML): the run stops before
  // its first note, with the status of the setting that failed.
  status = NotesConversionDefaults(ConversionControls);
  if (status == 0)
    status = NotesConversionSetterA(ConversionControls, CONVERSION_ATTACHMENTS_BASE64);
  if (status == 0)
    status = NotesConversionSetterB(ConversionControls, CONVERSION_BODY_TEXT_AND_HTML);
  if (status != 0) {
    NotesDestroyConversionControls(ConversionControls);
    return status;
  }

  DWORD processed = 0;
  NOTEID noteId = 0;
  try {
    for (BOOL first = TRUE; NotesScanIdTable(selection, first, &noteId); first = FALSE) {
      status = ExportNote(exportPath, database, noteId);
      if (status != 0) {
        // The run stops here; its controls go with it, without a log line.
        NotesDestroyConversionControls(ConversionControls);
        return status;
      }
      ++processed;
    }
  } catch (...) {
    // Out of the notes' own handling (the selection's scan): the controls go, the entry
    // frame ends the run.
    NotesDestroyConversionControls(ConversionControls);
    throw;
  }
  status = NotesDestroyConversionControls(ConversionControls);
  if (status != 0)
    return status;
  LogCount(FormatProcessedCount, processed);
  LogCount(FormatExportedCount, ExportedCount);
  LogCount(FormatSkippedCount, SkippedCount);
  return NOERROR_STATUS;
}
