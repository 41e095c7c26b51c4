// The winmail.dat of mail that Outlook or Exchange sent in TNEF (application/ms-tnef), unpacked
// into the MAPI message as Outlook unpacks it: its attachments become the message's own, its
// MAPI properties (subject, importance, class, dates, named properties) are set on the
// message, and its body fills the body properties of a message without a MIME body.
#ifndef ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_UNPACK_H_
#define ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_UNPACK_H_

#include <gmime/gmime.h>

#include "host/mapi_api.h"

namespace converter {
namespace tnef {

// Whether `part` holds TNEF: its type says application/ms-tnef or application/vnd.ms-tnef, or
// it is named winmail.dat and its content starts with the TNEF signature.
bool IsTnefPart(GMimePart* part);

// Unpacks the TNEF in `part` into `message`, whose attachments the TNEF's join where the part
// stands. `ownBody` says the message has a MIME body, which then is kept: the TNEF's body is
// set only on a message without one. `depth` is the message's nesting among attached
// messages. A stream that is damaged anywhere is not unpacked at all: *unpacked is false and
// nothing is written, so that the caller keeps the part as a file. Returns the failure of
// the message, else S_OK.
HRESULT UnpackTnef(IMessage* message, GMimePart* part, bool ownBody, int depth, bool* unpacked);

}  // namespace tnef
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_UNPACK_H_
