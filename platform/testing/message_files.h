// Message files for tests, made and read through the platform as Outlook and the filters do:
// a MIME text saved as a message file, the MIME text the converter makes of a message file,
// and the text with what every conversion makes anew replaced by stable names.
#ifndef ZARVO_PLATFORM_TESTING_MESSAGE_FILES_H_
#define ZARVO_PLATFORM_TESTING_MESSAGE_FILES_H_

#include <string>

namespace testhost {

// Writes `mime` as the message file at `posixPath`, as Outlook saves a message (quoted-
// printable text, Bcc kept). False when a step failed; nothing is held afterwards.
bool WriteMessageFile(const std::string& mime, const std::string& posixPath);

// The MIME text that the converter makes of the message file at `posixPath`, as the importer
// asks for it; "" when the file does not open or convert.
std::string MimeOfMessageFile(const std::string& posixPath);

// `text` with every multipart boundary replaced by "BOUNDARY0", "BOUNDARY1", ... in order of
// appearance.
std::string WithStableBoundaries(std::string text);

// As WithStableBoundaries, and a Message-ID that the converter generated (for a message
// without one; new at every conversion) replaced by "<generated>": two conversions of one
// message then compare equal.
std::string StableMime(const std::string& text);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_MESSAGE_FILES_H_
