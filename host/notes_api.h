// The operations of the Notes client library that the filters bind, by the names they use.
//
// On Windows these bind nnotes.dll by ordinal (the import library's .def file gives the
// ordinals); on Linux the stand-in platform provides them under these names.
#ifndef ZARVO_HOST_NOTES_API_H_
#define ZARVO_HOST_NOTES_API_H_

#include "host/windows_types.h"

// MIMEConvertCDParts as the release test finds it by name: the filters call it through this
// pointer and never import it.
typedef STATUS(LNPUBLIC* MIMECONVERTCDPARTSPROC)(NOTEHANDLE note, BOOL canonical, DWORD reserved,
                                                 DHANDLE controls);

// The host's message routine: shows one native text; the second argument is always 0.
typedef void(ZSTDCALL* HOSTMESSAGEPROC)(const char* text, DWORD zero);

// NotesGetHostFunction codes.
#define HOST_FUNCTION_MESSAGE 3

// NotesTranslate modes and the input length that stands for "up to the terminating NUL".
#define TRANSLATE_NATIVE_TO_UNICODE 20
#define TRANSLATE_UNICODE_TO_NATIVE 23
#define TRANSLATE_WHOLE_TEXT 0xFFFF

// NotesGetNoteInfo what-codes, and the note flag that marks a canonical note.
#define NOTE_INFO_ID 1
#define NOTE_INFO_FLAGS 7
#define NOTE_FLAG_CANONICAL 0x4000

// NotesOpenNote: hand a note stored as MIME over as MIME.
#define OPEN_NOTE_AS_MIME 0x03000000

// NotesOpenMimeStream flags, NotesItemizeMimeStream flags, NotesUpdateNote flags.
#define MIME_STREAM_OPEN_READ 0x31
#define MIME_STREAM_OPEN_WRITE 2
#define MIME_STREAM_ITEMIZE_BODY 6
#define UPDATE_NOTE_FORCE 1

// The Notes library's status for memory it could not get ("Insufficient memory").
#define ERR_MEMORY 0x0101

// NotesReadMimeStream statuses other than 0.
#define MIME_STREAM_END 1
#define MIME_STREAM_IO_ERROR 2

// Conversion control settings.
#define CONVERSION_ATTACHMENTS_BASE64 1
#define CONVERSION_BODY_TEXT_AND_HTML 3

#define ID_TABLE_ENTRY_SIZE 4

// NotesItemPresent's status for an item that the note does not have; any other status is a
// failed read.
#define ERR_ITEM_NOT_FOUND 0x0108

extern "C" {

// Host services, status texts, translation and the log.
void* LNPUBLIC NotesGetHostFunction(WORD code);
void ZCDECL NotesLogText(const char* text, STATUS additional, ...);
WORD LNPUBLIC NotesTranslate(WORD mode, const char* input, WORD inputLength, char* output,
                             WORD outputCapacity);
WORD LNPUBLIC OSLoadString(HMODULE module, STATUS code, char* buffer, WORD bufferLength);

// MIME conversion of rich-text notes.
STATUS LNPUBLIC NotesCreateConversionControls(DHANDLE* controls);
STATUS LNPUBLIC NotesConversionDefaults(DHANDLE controls);
STATUS LNPUBLIC NotesConversionSetterA(DHANDLE controls, DWORD setting);
STATUS LNPUBLIC NotesConversionSetterB(DHANDLE controls, DWORD setting);
STATUS LNPUBLIC NotesDestroyConversionControls(DHANDLE controls);
STATUS LNPUBLIC MIMEConvertCDParts(NOTEHANDLE note, BOOL canonical, DWORD reserved,
                                   DHANDLE controls);

// Notes and items.
STATUS LNPUBLIC NotesOpenNote(DBHANDLE database, NOTEID id, DWORD flags, NOTEHANDLE* note);
STATUS LNPUBLIC NotesCloseNote(NOTEHANDLE note);
STATUS LNPUBLIC NotesCreateNote(DBHANDLE database, NOTEHANDLE* note);
STATUS LNPUBLIC NotesUpdateNote(NOTEHANDLE note, WORD flags);
// Removes a stored note from the database, and so from every folder; flags are 0.
STATUS LNPUBLIC NotesDeleteNote(DBHANDLE database, NOTEID id, WORD flags);
void LNPUBLIC NotesGetNoteInfo(NOTEHANDLE note, WORD what, void* value);
STATUS LNPUBLIC NotesItemPresent(NOTEHANDLE note, const char* name, WORD nameLength,
                                 void* itemBlock, WORD* dataType, void* valueBlock,
                                 DWORD* valueLength);
WORD LNPUBLIC NotesGetItemText(NOTEHANDLE note, const char* name, char* buffer, WORD limit);
BOOL LNPUBLIC NotesNoteHasMime(NOTEHANDLE note);

// MIME streams.
STATUS LNPUBLIC NotesOpenMimeStream(NOTEHANDLE note, const char* itemName, WORD nameLength,
                                    DWORD flags, DHANDLE* stream);
STATUS LNPUBLIC NotesReadMimeStream(char* buffer, DWORD* length, DWORD maximum, DHANDLE stream);
STATUS LNPUBLIC NotesWriteMimeStream(const char* data, DWORD length, DHANDLE stream);
STATUS LNPUBLIC NotesItemizeMimeStream(NOTEHANDLE note, const char* itemName, WORD nameLength,
                                       DWORD flags, DHANDLE stream);
STATUS LNPUBLIC NotesCloseMimeStream(DHANDLE stream);

// ID tables and folders.
BOOL LNPUBLIC NotesScanIdTable(DHANDLE table, BOOL first, NOTEID* id);
STATUS LNPUBLIC NotesCreateIdTable(WORD entrySize, DHANDLE* table);
STATUS LNPUBLIC NotesInsertId(DHANDLE table, NOTEID id, BOOL* wasNew);
STATUS LNPUBLIC NotesAddToFolder(DBHANDLE database, DBHANDLE folderDatabase, NOTEID folder,
                                 DHANDLE table, DWORD flags);

}  // extern "C"

#endif  // ZARVO_HOST_NOTES_API_H_
