// Every text that the filters show to the user or write to the Notes log, defined once.
// Narrow texts are native text passed as they stand; wide texts are composed into log lines.
#ifndef ZARVO_HOST_TEXTS_H_
#define ZARVO_HOST_TEXTS_H_

#include "host/windows_types.h"

// Start-up refusals: the host message and the message box.
inline constexpr char TextNotesReleaseRequired[] =
    "Corvale requires Lotus Notes 6.5.6 or 7.0.2 or above.";
inline constexpr WCHAR TextConverterMissing[] =
    u"Could not locate Microsoft Outlook Conversion Library. Corvale requires Microsoft Outlook "
    u"2003 SP1 or above.";
inline constexpr WCHAR TextConverterMissingCaption[] = u"Error";

// The exporter's start line: prefix, version, suffix.
#define ZARVO_FILTER_VERSION "1.0"
inline constexpr char TextStartLine[] =
    "Halvenby Dunmarrow Version " ZARVO_FILTER_VERSION " Started";

// The export run: refusals and the three count lines.
inline constexpr STATUS StatusNoSelection = 0x3381;
inline constexpr STATUS StatusNoDatabase = 0x3382;
// The status of a call that an exception other than std::bad_alloc ended (see entry_frame.h).
inline constexpr STATUS StatusRunFailed = 0x3383;
inline constexpr char TextStatusTextMissing[] = "OSLoadString() ERROR\n";
inline constexpr char FormatProcessedCount[] = "Number of Messages Processed: %lu";
inline constexpr char FormatExportedCount[] = "Number of Messages Exported: %lu";
inline constexpr char FormatSkippedCount[] = "Number of Skipped Messages Exported: %lu";

// The per-note lines of the exporter.
inline constexpr WCHAR TextExportedNoteId[] = u"Exported Message NoteID:";
inline constexpr WCHAR TextSubjectLabel[] = u" -- Subject: ";
inline constexpr WCHAR TextNoteIdLabel[] = u" -- NoteID: ";
inline constexpr WCHAR TextErrorLabel[] = u" -- Error: ";
inline constexpr WCHAR TextNotesErrorLabel[] = u" Notes Error : ";

// Messages and details of the per-note error lines.
inline constexpr WCHAR TextSkipMessage[] = u"Skip Message NoteID:";
inline constexpr WCHAR TextCouldNotOpen[] = u"Could not open message.";
inline constexpr WCHAR TextSkipNonMessage[] = u"Skip Non-Message NoteID:";
inline constexpr WCHAR TextOnlyMemoAndReply[] = u"Only Memo and Reply can be exported.";
inline constexpr WCHAR TextFailedToCreate[] = u"Failed to create ";
inline constexpr WCHAR TextTooManySameSubject[] = u"Too many messages with the same subject";
inline constexpr WCHAR TextFailedConvertRtf[] = u"Failed to convert RTF Message to MIME";
inline constexpr WCHAR TextFailedLoadMime[] = u"Failed to Load MIME message";
inline constexpr WCHAR TextFailedWriteStream[] = u"Failed to write message into stream";
inline constexpr WCHAR TextFailedCreateMsg[] = u"Failed to create MSG file";
inline constexpr WCHAR TextFailedOpenStorage[] = u"Failed to open IStorage on MSG file";
inline constexpr WCHAR TextFailedConvertMime[] = u"Failed to convert MIME message into MSG";
inline constexpr WCHAR TextFailedCloseMessage[] = u"Failed to close message";
inline constexpr WCHAR TextNoDetail[] = u"";

// The importer's messages.
inline constexpr char TextFailedCreateTempFile[] = "Failed to create temporary file";
inline constexpr char TextFailedConvertFileName[] = "Failed to convert filename into UNICODE";
inline constexpr char TextFailedOpenMsgFile[] = "Failed to open the MSG file";
inline constexpr char TextFailedOpenMessage[] = "Failed to open the MSG file on IMessage";
inline constexpr char TextFailedConvertToMime[] = "Failed to convert MAPI message into MIME";
inline constexpr char TextFailedTempFolder[] = "Failed to get temporary folder name";
inline constexpr char TextFailedTempFileName[] = "Failed to get temporary file name";
inline constexpr char TextFailedCreateTempFilee[] = "Failed to create temporary filee";
inline constexpr char TextFailedOpenFile[] = "Failed to open file";
inline constexpr char TextFailedAllocate[] = "Failed to allocate memory";
inline constexpr char TextFailedSaveMime[] = "Failed to save MIME message";
inline constexpr char TextFailedAddToFolder[] = "Failed to add message to current folder";
// The document of a message that could not be added to the folder nor removed again; the
// argument is its note ID.
inline constexpr char FormatStoredOutsideFolders[] =
    "Failed to add message to current folder; it stays in the database outside every folder, "
    "NoteID: %d";

#endif  // ZARVO_HOST_TEXTS_H_
