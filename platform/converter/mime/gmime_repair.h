// Work-arounds for mail that GMime 3 misreads (gmime_repair.cc says what it does wrong): text
// repaired before GMime parses it, so that GMime sees the structure a mail client sees, and
// uuencoded content decoded here instead of by GMime.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_GMIME_REPAIR_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_GMIME_REPAIR_H_

#include <string>

#include "platform/common/shared_bytes.h"

namespace converter {

// `mime` as GMime should see it: without a leading byte-order mark, header blocks that end in a
// line of blanks ending in an empty line instead, and a line break after a close delimiter that
// ends the text without one (see gmime_repair.cc for why). Text that needs none of that comes
// back as it is, shared, not copied.
buffer::SharedBytes RepairedForGMime(buffer::SharedBytes mime);
// The bytes of uuencoded text (its "begin" and "end" lines optional), lines that lost their
// trailing blanks padded back.
std::string DecodeUuencode(const std::string& encoded);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_GMIME_REPAIR_H_
