// Text in the charsets mail is written in, made into UTF-8 the way mail clients read it.
//
// Charset labels are looked up in the WHATWG Encoding Standard's label table, which is what
// browsers and mail clients answer to ("ks_c_5601-1987", "x-sjis", "koi8_r", "utf8"), so a
// label that iconv spells differently is not misread. As there, "iso-8859-1" and "us-ascii"
// mean Windows-1252 (but ToUtf8 reads 8-bit text under a US-ASCII label as UTF-8 when it is).
// Labels outside the table are tried with iconv as written ("utf-7", "cp850"); a label nothing
// knows reads as UTF-8 when the bytes are valid UTF-8, else as Windows-1252. No conversion drops a
// byte silently: what a charset cannot decode becomes U+FFFD, and Windows-1252's five unassigned
// bytes become the C1 controls of the same value.
#ifndef ZARVO_PLATFORM_COMMON_CHARSET_H_
#define ZARVO_PLATFORM_COMMON_CHARSET_H_

#include <string>
#include <string_view>

namespace charset {

// The Encoding Standard's name for `label` ("EUC-KR" for "ks_c_5601-1987"), or "" when the
// label is not in its table. Case and surrounding blanks do not matter.
std::string_view Canonical(std::string_view label);

// Whether `bytes` is well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);
// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Windows-1252 as UTF-8; total, one character per byte.
std::string Windows1252ToUtf8(std::string_view bytes);

// Decodes `bytes` in the charset `label` names. False, with *utf8 untouched, when no decoder
// knows the label. With `strict`, also false when a byte sequence is not valid in the
// charset; otherwise such a sequence becomes U+FFFD and decoding goes on.
bool Decode(std::string_view bytes, std::string_view label, bool strict, std::string* utf8);

// Whether the charset `label` names is ASCII-compatible: every byte below 0x80 that does not
// continue a character begun by a byte from 0x80 on is that ASCII character (UTF-8, the
// single-byte charsets, Shift_JIS, GBK, ...; not UTF-16, UTF-32, UTF-7, the ISO-2022 forms or
// EBCDIC). Only such a charset can be the one raw 8-bit header bytes are written in. False for a
// label that no decoder knows.
bool IsAsciiCompatible(std::string_view label);

// Whether `label` names US-ASCII ("us-ascii", "ascii", "ANSI_X3.4-1968", ...).
bool IsAsciiLabel(std::string_view label);

// Text in the charset `label` names ("" when none was declared) as valid UTF-8. An empty or
// unknown label: UTF-8 when the bytes are valid UTF-8, else Windows-1252. So too a US-ASCII
// label over 8-bit bytes: such a label cannot be true, and bytes that are valid UTF-8 say more
// about the text than it does.
std::string ToUtf8(std::string_view bytes, std::string_view label);

// 8-bit text that declares no charset of its own (raw bytes in a header), as UTF-8: in the
// charset the message declares (`declared`, may be ""; ignored when not ASCII-compatible), then
// UTF-8, then Windows-1252. A
// single-byte charset decodes anything, so valid UTF-8 with non-ASCII characters is read as
// UTF-8 before one: text in such a charset is practically never valid UTF-8.
std::string UndeclaredToUtf8(std::string_view bytes, std::string_view declared);
// The charset UndeclaredToUtf8 reads `bytes` in: "" for ASCII, `declared` (or its name in the
// label table), "UTF-8" or "windows-1252". The view refers to `declared` or to static text.
std::string_view UndeclaredCharset(std::string_view bytes, std::string_view declared);

}  // namespace charset

#endif  // ZARVO_PLATFORM_COMMON_CHARSET_H_
