// MIME text into a MAPI message: the converter's MIMEToMAPI.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_H_

#include <string>

#include "host/mapi_api.h"
#include "platform/common/shared_bytes.h"

namespace converter {

// Fills `message` (empty, opened on a storage) from the RFC 822 text `mime`: message class,
// subject with its prefix and normalized form, conversation topic and index, sender and
// sent-representing, recipients of every type (Bcc only with CCSF_INCLUDE_BCC in `flags`),
// submit and delivery times, message ID, In-Reply-To and References, the transport headers,
// importance and sensitivity, the plain body (PR_BODY), the HTML body (PR_HTML, with
// PR_INTERNET_CPID), attachments with names, MIME types and content IDs (inline images
// hidden), embedded message/rfc822 parts as embedded messages, and message flags of received
// mail (read, not unsent). A signed or encrypted message is kept whole as Outlook keeps it
// (signed_mail.h). Broken MIME keeps what can be kept. Returns S_OK, or a MAPI error of
// `message`. The text is shared, not copied, while the message is filled.
HRESULT MimeToMapi(const buffer::SharedBytes& mime, IMessage* message, ULONG flags);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_H_
