// The exporter: every selected mail document of the current view as one Outlook message
// file, named after its subject, in the folder of the export path.
#ifndef ZARVO_EXPORT_EXPORTER_H_
#define ZARVO_EXPORT_EXPORTER_H_

#include <string>

#include "host/windows_types.h"

// The entry point the Notes client calls (the library's only export).
extern "C" STATUS ZSTDCALL ExportView(const void* context, DWORD ignored2, HMODULE hostModule,
                                      DWORD ignored4, const char* exportPath);

// The export run over the selection of `context`: refuses a call without a selection or a
// database with one log line, exports every selected note, logs the three count lines.
// Returns 0, or the status that stopped the run: of making or setting its conversion
// controls, of a note that stopped it, or of destroying the controls.
STATUS ExportSelection(HMODULE hostModule, const void* context, const char* exportPath);

// Exports one note as one message file. Returns 0 for a note exported, skipped or failed
// (logged and counted), or the status of closing the note when that failed. Never throws: an
// exception from a step fails the note with that step's error line.
STATUS ExportNote(const char* exportPath, DBHANDLE database, NOTEID noteId);

// Makes the open note's body MIME with the run's conversion controls; 0 or the Notes error
// code (status & 0x3FFF).
STATUS ConvertNoteToMime(NOTEHANDLE note);

// The note's whole MIME text. 0 and the text, or a status: of the stream open (unchanged), or
// of a read that failed before the end of the stream.
STATUS ReadMimeFromNote(NOTEHANDLE note, std::string* mime);

// The text of the note's item `name`, at most `limit` bytes, in *text ("" when the note has
// no such item). 0, or the status of a failed look for the item; a value that is there but
// reads as nothing is read once more, as the library reports a failed read only so.
STATUS ReadTextItem(NOTEHANDLE note, const char* name, WORD limit, std::string* text);

// The full UTF-16 path of a free message file for the note: the folder of the export path,
// the subject cut to at most 240 bytes (never inside a character), cleaned and kept off the
// device names, ".msg",
// numbered _1 to _9999 when taken. Named, or: AllTaken when every name is taken (*path then
// holds the candidate numbered 9999); SubjectNotRead when the subject could not be read
// (*status holds the status of the failed read); NotTranslated when the folder or the stem
// could not be made UTF-16.
enum class Naming { Named, AllTaken, SubjectNotRead, NotTranslated };
Naming BuildMessageFilePath(const char* exportPath, NOTEHANDLE note, std::u16string* path,
                            STATUS* status);

// The stem without characters that are unsafe in file names. Stems of 4 bytes or more lose
// all of / : \ * ? < > | " . -; shorter ones lose the characters Windows refuses in any name
// (< > : " / \ | ? *) and keep their points and hyphens, so that no subject can name a file
// outside the export folder, an alternate stream, or a name that cannot be made. Stems of
// every length lose the control characters (0x01 to 0x1F, 0x7F). A stem left empty stays
// empty (the file is then ".msg").
std::string CleanFileName(std::string stem);

// The stem with "_" after a Windows device name at its start, so that the file is not the
// device: "CON" is "CON_", "com1 " is "com1_ ". A device name is CON, PRN, AUX, NUL, or COM or
// LPT with a digit (0 to 9, or a superscript 1, 2 or 3), in any case, as the part before the
// first point with trailing spaces left out. Other stems are returned as they are.
std::u16string OffDeviceNames(std::u16string stem);

#endif  // ZARVO_EXPORT_EXPORTER_H_
