// A MAPI message as MIME text: the converter's MAPIToMIMEStm.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_H_

#include <string>
#include <vector>

#include "host/mapi_api.h"

namespace converter {

// How the converter session was set up (SetEncoding, SetSaveFormat, SetTextWrapping).
struct MimeWriteSettings {
  DWORD encoding = IET_QP;  // IET_QP or IET_BASE64 for text bodies; IET_8BIT keeps 8-bit text
  DWORD saveFormat = SAVE_RFC822;
  bool wrapText = false;
  ULONG wrapWidth = 76;
};

// Writes `message` as one RFC 822 message with CRLF line endings into *mime: headers from its
// properties (From from the sender or sent-representing, To, Cc and Bcc from the recipient
// table, Subject with its spaces as stored, Date, Message-ID, In-Reply-To, References,
// Importance; non-ASCII text as RFC 2047 UTF-8, but message IDs, which go raw), the body as
// text/plain and text/html alternatives (inline images with a Content-ID in a multipart/related),
// attachments in base64 with RFC 2231 names, embedded messages as message/rfc822. 8-bit strings are
// decoded with the message's code page. A message that keeps a signed or encrypted entity
// (signed_mail.h) is its headers followed by that entity, so that it still verifies or decrypts.
HRESULT MapiToMime(IMessage* message, ULONG flags, const MimeWriteSettings& settings,
                   std::string* mime);
// The same text in pieces appended to *pieces, so that a long one is never held in a block
// that grows (and moves) as it is written, nor twice while it is joined.
HRESULT MapiToMimePieces(IMessage* message, ULONG flags, const MimeWriteSettings& settings,
                         std::vector<std::string>* pieces);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_H_
