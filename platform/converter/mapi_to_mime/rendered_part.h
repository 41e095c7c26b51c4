// A MIME part kept as the text it writes, for the many small parts of a large message.
//
// GMime holds about 2 KB of objects for each part of a tree (the part, its header list and one
// object per header, the content type and disposition with their parameters, the content's
// wrapper and stream): more than a small attachment itself, so a message of thousands of small
// attachments would take many times its size while its tree is built. A small part is written
// out as soon as it is made and only its text is kept; GMime writes that text where the part
// stands in its multipart, so the message comes out byte for byte as it would have.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_RENDERED_PART_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_RENDERED_PART_H_

#include <gmime/gmime.h>

#include <cstddef>

#include "platform/converter/mime/mime_parts.h"

namespace converter {

// Parts whose content is at most this many bytes are kept as text: above it, the text (encoded)
// would cost more than the part's objects save.
constexpr size_t RenderedPartLimit = 64 * 1024;

// `part` written out with the options a message is written with (CRLF line ends), as an object
// that writes exactly that text again. Only for a leaf part that will not be changed after.
GPtr<GMimeObject> RenderedPart(GMimeObject* part);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_RENDERED_PART_H_
