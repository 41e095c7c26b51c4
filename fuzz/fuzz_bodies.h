// The bodies of the fuzz targets. Each takes any bytes and drives one reader the way the
// filters or the client drive it, and says how far the input went. The libFuzzer targets call
// them from LLVMFuzzerTestOneInput and the regression test from GoogleTest, so a saved input
// replays through exactly the code that found it, under the sanitizers of whichever build runs
// it, and the test knows whether it still reaches the code it was saved for.
#ifndef ZARVO_FUZZ_FUZZ_BODIES_H_
#define ZARVO_FUZZ_FUZZ_BODIES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

// How far an input went: turned away by its target's first refusal (no compound file, no
// message to write as MIME, MIME the converter does not take, no compressed RTF, no message to
// store, a TNEF stream or a calendar that their readers do not take), or taken past it into
// the code the target is there to drive.
enum class Reach { Refused, Taken };

// A message file: opened with StgOpenStorage and OpenIMsgOnIStg as the importer opens it,
// then every property (values and streams), recipient, attachment and attached message read.
// Taken when the file opens as a compound file: its reader is the first half of the target.
Reach ReadMessageFile(const uint8_t* data, size_t size);

// A message file as above, then written as MIME with MapiToMime (MAPIToMIMEStm). Taken when
// MIME text is written.
Reach MessageFileToMime(const uint8_t* data, size_t size);

// MIME text into a new message on a new compound file with MimeToMapi (MIMEToMAPI), saved and
// committed as the exporter saves it, then the written file opened, read whole again and
// written back as MIME. A saved file that cannot be opened again aborts: the exporter would
// have written it. Taken when the message is saved.
Reach MimeToMessageFile(const uint8_t* data, size_t size);

// A TNEF stream (winmail.dat) as the one attachment of received mail beside a text body, into a
// message file with MimeToMessageFile: unpacked into the message (taken), or kept as a file.
Reach ReadTnef(const uint8_t* data, size_t size);

// An iCalendar text as the calendar alternative of an invitation, through MimeToMessageFile:
// a meeting message (taken), or mail with the calendar attached.
Reach ReadCalendar(const uint8_t* data, size_t size);

// Compressed RTF unpacked; the result, and the bytes themselves, read as RTF for their body.
// Taken when the bytes unpack.
Reach ReadRtf(const uint8_t* data, size_t size);

// An .eml file, or an mbox file when it starts with "From ", stored as the client's `add`
// stores it (one note per message in a mail database), and each note's MIME read back as the
// exporter reads it. Taken when a note is stored.
Reach StoreMail(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the folder name of the target's seeds, findings and regression files
  Reach (*body)(const uint8_t* data, size_t size);
};

// Every target body by name. The structure-aware target for message files runs
// MessageFileToMime under its own name, msg_struct.
const std::vector<Target>& Targets();

}  // namespace fuzzing

#endif  // ZARVO_FUZZ_FUZZ_BODIES_H_
