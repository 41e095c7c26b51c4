// Signed and encrypted mail as Outlook keeps it, so that a signature still verifies and an
// encrypted message still decrypts after the message has been a message file.
//
// Outlook never takes such a message apart. A clear-signed message (a top-level
// multipart/signed, S/MIME or PGP/MIME) becomes class IPM.Note.SMIME.MultipartSigned with one
// attachment, smime.p7m (MIME tag multipart/signed), holding the signed entity exactly as it was
// received: its Content-* header lines, the empty line and its body; the bodies shown are those
// of the signed content. An opaque-signed or encrypted S/MIME message (application/pkcs7-mime)
// and a PGP/MIME encrypted one (multipart/encrypted) become class IPM.Note.SMIME with the same
// one attachment; they show no body. On the way back the outer headers come from the message's
// properties and the entity follows them byte for byte.
//
// For an application/pkcs7-mime entity the attachment holds, as in Outlook's own files, the CMS
// object itself: the DER bytes of the base64 body. What gives back the entity's text is kept
// in zarvo's own named property "SecureEntityLayout" (PT_BINARY, string name, property set
// {77E04771-BFA8-4130-8244-9769D5975C09}) of the message: "1 ", the body's layout, a line
// feed, then the entity's header lines and empty line as they came. The layout lists the runs
// of base64 characters, each as "<characters>.<bytes after it>", the bytes written r (CR),
// n (LF), s (space) and t (tab), and a run repeated k times followed by "*k": a body of 76
// characters to the line with CRLF ends is "76.rn*40 12.rn". An entity whose body is not the
// canonical base64 of its bytes (or not base64 at all) stays text in the attachment, the layout
// earlier versions wrote for every entity, which is still read.
#ifndef ZARVO_PLATFORM_CONVERTER_SECURE_SIGNED_MAIL_H_
#define ZARVO_PLATFORM_CONVERTER_SECURE_SIGNED_MAIL_H_

#include <gmime/gmime.h>

#include <string>

#include "host/mapi_api.h"

namespace converter {

// A signed or encrypted top-level entity found in MIME text.
struct SecureEntity {
  const char* messageClass = nullptr;  // IPM.Note.SMIME.MultipartSigned or IPM.Note.SMIME
  std::string mimeTag;                 // PR_ATTACH_MIME_TAG of smime.p7m
  std::string contentType;             // the raw Content-Type value, unfolded
  std::string data;                    // the entity as received: header lines, empty line, body
  GMimeObject* shown = nullptr;  // the signed content, whose bodies the message shows; or null
};

// Whether the top-level entity of `mime` (the text as MimeToMapi was given it, which `parsed`
// is GMime's reading of) is signed or encrypted; then *entity describes it. The entity's bytes
// are cut from `mime` itself, never from GMime, which writes headers and bodies its own way.
// False, and *entity untouched, for any other message and for text with no header end.
bool FindSecureEntity(const std::string& mime, GMimeMessage* parsed, SecureEntity* entity);

// Adds the attachment smime.p7m holding `entity` (an opaque one as its CMS object and layout,
// see above) to `message`, and keeps the entity's Content-Type in the named property
// "Content-Type" of PS_INTERNET_HEADERS, as Outlook does. Returns the MAPI error of `message`
// or the attachment.
HRESULT WriteSecureEntity(IMessage* message, const SecureEntity& entity);

// Whether `message` keeps a signed or encrypted entity in the layout above: one attachment,
// by value, whose data is a MIME entity of type multipart/signed, multipart/encrypted or
// application/(x-)pkcs7-mime, found by the message class IPM.Note.SMIME* or by the
// attachment's MIME tag (files from other writers); or, under class IPM.Note.SMIME with an
// application/(x-)pkcs7-mime tag, a CMS object: given back as the layout property says, or,
// without it (Outlook's files), as a base64 entity in lines of 76 characters. S_OK, *entity
// then holding the entity's text; S_FALSE for any other message; or the failure to read the
// message or attachment.
HRESULT ReadSecureEntity(IMessage* message, std::string* entity);

// The message text of outer header block `headers` (as WriteMime writes a message without
// content: header fields, then an empty line) followed by `entity`: its header lines become
// the message's content headers (its own MIME-Version is dropped; the message has one), and
// its body follows unchanged but for line ends: CRLF throughout, as all the converter's
// text, and after the last line too.
std::string JoinSecureMessage(const std::string& headers, const std::string& entity);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_SECURE_SIGNED_MAIL_H_
