// The export table of the stand-in Notes library.
#include "platform/nnotes/exports.h"

#include "host/notes_api.h"

namespace nnotes {

// Each entry pairs the operation's name, made a string by the # operator, with its address cast to
// FARPROC, so an entry's name is always spelled exactly as its function is; every name listed must
// be declared by host/notes_api.h or the table does not compile.
#define ZARVO_EXPORT(name) \
  { #name, reinterpret_cast < FARPROC>(&name) }

const kernel32::ProcEntry Exports[] = {
    ZARVO_EXPORT(NotesGetHostFunction),
    ZARVO_EXPORT(NotesLogText),
    ZARVO_EXPORT(NotesTranslate),
    ZARVO_EXPORT(OSLoadString),
    ZARVO_EXPORT(NotesCreateConversionControls),
    ZARVO_EXPORT(NotesConversionDefaults),
    ZARVO_EXPORT(NotesConversionSetterA),
    ZARVO_EXPORT(NotesConversionSetterB),
    ZARVO_EXPORT(NotesDestroyConversionControls),
    ZARVO_EXPORT(MIMEConvertCDParts),
    ZARVO_EXPORT(NotesOpenNote),
    ZARVO_EXPORT(NotesCloseNote),
    ZARVO_EXPORT(NotesCreateNote),
    ZARVO_EXPORT(NotesUpdateNote),
    ZARVO_EXPORT(NotesDeleteNote),
    ZARVO_EXPORT(NotesGetNoteInfo),
    ZARVO_EXPORT(NotesItemPresent),
    ZARVO_EXPORT(NotesGetItemText),
    ZARVO_EXPORT(NotesNoteHasMime),
    ZARVO_EXPORT(NotesOpenMimeStream),
    ZARVO_EXPORT(NotesReadMimeStream),
    ZARVO_EXPORT(NotesWriteMimeStream),
    ZARVO_EXPORT(NotesItemizeMimeStream),
    ZARVO_EXPORT(NotesCloseMimeStream),
    ZARVO_EXPORT(NotesScanIdTable),
    ZARVO_EXPORT(NotesCreateIdTable),
    ZARVO_EXPORT(NotesInsertId),
    ZARVO_EXPORT(NotesAddToFolder),
};
// The count follows from the array's own size, so adding or removing an entry needs no other edit;
// the header declares the array without a bound, so users cannot take sizeof themselves and must
// use this.
const size_t ExportCount = sizeof(Exports) / sizeof(Exports[0]);

#undef ZARVO_EXPORT

}  // namespace nnotes
