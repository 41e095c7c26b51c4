// The content of a MAPI message as MIME for the MAPI -> MIME writer: the text and HTML bodies,
// inline images, attachments and attached messages, arranged in multiparts.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MESSAGE_PARTS_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MESSAGE_PARTS_H_

#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {

// Attached messages nested deeper than this are left out: a message file cannot hold an
// endless chain, but a damaged one may claim to.
constexpr int MaxNesting = 32;

// `message`, attached `depth` levels below the message being converted, as a whole MIME
// message: headers and content. Returns the failure of reading its properties.
HRESULT BuildMessage(IMessage* message, ULONG flags, const MimeWriteSettings& settings, int depth,
                     GPtr<GMimeMessage>* out);

// The content of `message` (whose 8-bit strings are in `codePage`) as one part: the body as
// text/plain, text/html or multipart/alternative of both (an empty text/plain when it has
// neither); images the HTML refers to by Content-ID in a multipart/related around it; the
// other attachments after it in a multipart/mixed. Attachments that cannot be opened are
// left out.
HRESULT BuildContent(IMessage* message, ULONG flags, const MimeWriteSettings& settings, int depth,
                     UINT codePage, GPtr<GMimeObject>* out);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MESSAGE_PARTS_H_
