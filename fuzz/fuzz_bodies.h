// The bodies of the fuzz targets. Each takes any bytes and drives one reader the way the
// filters or the client drive it; each returns 0. The libFuzzer targets call them from
// LLVMFuzzerTestOneInput and the regression test from GoogleTest, so a saved finding replays
// through exactly the code that found it, under the sanitizers of whichever build runs it.
#ifndef ZARVO_FUZZ_FUZZ_BODIES_H_
#define ZARVO_FUZZ_FUZZ_BODIES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

// A message file: opened with StgOpenStorage and OpenIMsgOnIStg as the importer opens it,
// then every property (values and streams), recipient, attachment and attached message read.
int ReadMessageFile(const uint8_t* data, size_t size);

// A message file as above, then written as MIME with MapiToMime (MAPIToMIMEStm).
int MessageFileToMime(const uint8_t* data, size_t size);

// MIME text into a new message on a new compound file with MimeToMapi (MIMEToMAPI), saved and
// committed as the exporter saves it, then the written file opened, read whole again and
// written back as MIME. A saved file that cannot be opened again aborts: the exporter would
// have written it.
int MimeToMessageFile(const uint8_t* data, size_t size);

// A TNEF stream (winmail.dat) as the one attachment of received mail beside a text body, into a
// message file with MimeToMessageFile: unpacked into the message, or kept as a file.
int ReadTnef(const uint8_t* data, size_t size);

// An iCalendar text as the calendar alternative of an invitation, through MimeToMessageFile:
// a meeting message, or mail with the calendar attached.
int ReadCalendar(const uint8_t* data, size_t size);

// Compressed RTF unpacked; the result, and the bytes themselves, read as RTF for their body.
int ReadRtf(const uint8_t* data, size_t size);

// An .eml file, or an mbox file when it starts with "From ", stored as the client's `add`
// stores it (one note per message in a mail database), and each note's MIME read back as the
// exporter reads it.
int StoreMail(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // the folder name of the target's seeds, findings and regression files
  int (*body)(const uint8_t* data, size_t size);
};

// Every target body by name. The structure-aware target for message files runs
// MessageFileToMime under its own name, msg_struct.
const std::vector<Target>& Targets();

}  // namespace fuzzing

#endif  // ZARVO_FUZZ_FUZZ_BODIES_H_
