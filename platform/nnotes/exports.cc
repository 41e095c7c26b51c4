// The export table of the stand-in Notes library.
#include "platform/nnotes/exports.h"

#include "host/notes_api.h"

namespace nnotes {

#define ZARVO_EXPORT(name) \
  { #name, reinterpret_cast < FARPROC>(&name) }

const kernel32::ProcEntry Exports[] = {
    ZARVO_EXPORT(NotesGetHostFunction), ZARVO_EXPORT(NotesLogText),
    ZARVO_EXPORT(NotesTranslate),       ZARVO_EXPORT(OSLoadString),
    ZARVO_EXPORT(MIMEConvertCDParts),
};
const size_t ExportCount = sizeof(Exports) / sizeof(Exports[0]);

#undef ZARVO_EXPORT

}  // namespace nnotes
