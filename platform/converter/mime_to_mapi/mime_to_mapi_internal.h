// The pieces MimeToMapi is built from, shared by its source files: the parsing of repaired
// text, the plan of which MIME parts become bodies and which attachments, and the writing of
// the envelope, people and attachments. What other folders of the converter share with it
// (text made UTF-8, header fields and part content, property lists) is in mime/ and mapi/.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_

#include <gmime/gmime.h>

#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/converter/mapi/prop_list.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {

struct SecureEntity;  // signed_mail.h

namespace m2m {

// A message may hold any number of recipients and attachments: each costs time and memory
// in proportion to its own size (GMime's part, the recipient's or attachment's storage in the
// message file), so a message costs in proportion to its text.

// `mime` repaired (RepairedForGMime) and parsed leniently; null when GMime finds no message in
// it.
GPtr<GMimeMessage> ParseMime(const std::string& mime);

// Which parts of a message become its bodies and which its attachments, in document order.
struct PartPlan {
  std::string charset;  // the message's declared charset (MessageCharset)
  GMimePart* plain = nullptr;
  GMimePart* html = nullptr;
  GMimePart* rtf = nullptr;               // a text/rtf body: alone, or an alternative of the others
  std::vector<GMimeObject*> attachments;  // leaf parts and message/rfc822 parts
  std::vector<GPtr<GMimeObject>> made;    // parts made while planning; the plan keeps them
};
// Walks the MIME tree under `root` (may be null) at nesting `depth`. What GMime left unsplit
// is planned as a mail client shows it: a multipart with no parts (no boundary, or one that
// never occurs) as a text part of its whole content; a message/rfc822 part sent in base64 or
// quoted-printable as the message it holds.
void PlanParts(GMimeObject* root, int depth, PartPlan* plan);
// False when the MIME text nests multiparts deeper than MaxMimeDepth allows, as far as its
// boundary parameters and delimiter lines show without parsing it: GMime compares every line
// that starts with "--" with the boundary of each multipart it is inside, so deeper nesting
// would cost time with the square of the text's size; it is refused before it is parsed.
// Boundary parameters in body text count too, so the bound is twice what a message needs.
bool ShallowEnoughNesting(const std::string& mime);
// "type/subtype" of `part`, with its parameters but the file name when `withParameters`.
std::string MimeTypeOf(GMimeObject* part, bool withParameters);

// The envelope of `mime`: class `messageClass`, read, UTF-8; subject and its prefix; message
// IDs and the conversation index; submit and delivery times; importance and sensitivity; and
// `rawHeaders`, its header block as received, as the transport headers, read in `charset`.
// `rawHeaders` is given up once it is converted: a header of megabytes is not held twice.
void AddEnvelope(GMimeMessage* mime, std::string rawHeaders, const std::string& charset,
                 const char* messageClass, PropList* props);
// Sent-representing properties from From, sender properties from Sender (else From); raw
// 8-bit bytes in names are read in `charset`, the message's declared charset.
void AddSenders(GMimeMessage* mime, const std::string& charset, PropList* props);
// The To and Cc recipients, group members included, and Bcc with CCSF_INCLUDE_BCC in `flags`.
HRESULT WriteRecipients(IMessage* message, GMimeMessage* mime, const std::string& charset,
                        ULONG flags);

// Fills `message` from the parsed `mime` message: envelope, people, bodies and attachments.
// `rawHeaders` is its header block as received; `depth` its nesting. A signed or encrypted
// message (`secure` not null) shows the bodies of its signed content and keeps the entity
// whole as its one attachment instead (signed_mail.h).
HRESULT FillMessage(IMessage* message, GMimeMessage* mime, std::string rawHeaders, ULONG flags,
                    int depth, const SecureEntity* secure = nullptr);

// Adds every attachment of `plan` to `message`; images referenced by cid: in `html` are
// hidden. Embedded messages are filled with FillMessage at `depth` + 1.
HRESULT WriteAttachments(IMessage* message, const PartPlan& plan, const std::string& html,
                         ULONG flags, int depth);

}  // namespace m2m
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_
