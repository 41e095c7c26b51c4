// A document as the exporter sees it, read by the client itself: whether the exporter takes
// it (a mail form), and its MIME text as the exporter reads it. `zarvo show --mime` shows that
// text; `zarvo verify` compares it with what a message file gives back.
#ifndef ZARVO_CLIENT_EXPORTED_NOTE_H_
#define ZARVO_CLIENT_EXPORTED_NOTE_H_

#include <string>

#include "host/windows_types.h"

namespace client {

// Whether the exporter takes note `id` of `db`, in *mail: a document with no Form item, an
// empty one, Memo or Reply; calendar entries and other forms it passes over. 0, or the
// status of a note that cannot be opened.
STATUS ExporterTakesNote(DBHANDLE db, NOTEID id, bool* mail);

// Reads note `id` of `db` as the exporter does into *mime: opened as MIME, a rich-text note
// converted with the exporter's conversion settings, the MIME stream read to its end. 0, or
// the status of the step that failed.
STATUS ReadAsExporter(DBHANDLE db, NOTEID id, std::string* mime);

}  // namespace client

#endif  // ZARVO_CLIENT_EXPORTED_NOTE_H_
