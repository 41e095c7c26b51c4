// A crowded message for the tests and benchmarks of large mail: thousands of recipients and
// attachments and a header of hundreds of KB, as a bank's statement run or a mail to a whole
// company is. The message is written to a file piece by piece, so that the program writing it
// stays small (a child's peak memory counts what its parent held when it forked).
#ifndef ZARVO_PLATFORM_TESTING_CROWDED_MAIL_H_
#define ZARVO_PLATFORM_TESTING_CROWDED_MAIL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace testhost {

struct CrowdedShape {
  size_t recipients = 5000;        // every fourth in Cc, the others in To
  size_t attachments = 1000;       // each a file of its own name, statement-NNNNN.pdf
  size_t attachmentBytes = 600;    // the bytes of each, before base64
  size_t headerBytes = 300 << 10;  // the header block at least, the recipients' fields included
};

// Writes the message of `shape` to `path`; false when it cannot be written.
bool WriteCrowdedMail(const std::string& path, const CrowdedShape& shape);

// Writes `bytes` bytes that do not compress (xorshift64 from `*state`, which it advances) to
// `file` as base64, 76 characters and CRLF to a line.
void WriteRandomBase64(FILE* file, size_t bytes, uint64_t* state);

// The address of recipient `index` and the file name of attachment `index` in such a message:
// what a test looks for in the message it gets back.
std::string CrowdedRecipient(size_t index);
std::string CrowdedAttachment(size_t index);

}  // namespace testhost

#endif  // ZARVO_PLATFORM_TESTING_CROWDED_MAIL_H_
