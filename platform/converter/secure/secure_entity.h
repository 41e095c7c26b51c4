// The text of a signed or encrypted entity as the converter keeps it: its header block split
// into the fields as written, what its Content-Type says it is, and the layout that takes an
// opaque (application/pkcs7-mime) entity apart into its CMS object and gives its text back
// byte for byte (see signed_mail.h for where each is kept).
#ifndef ZARVO_PLATFORM_CONVERTER_SECURE_SECURE_ENTITY_H_
#define ZARVO_PLATFORM_CONVERTER_SECURE_SECURE_ENTITY_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace converter {
namespace secure {

// One header field as written: its name and its lines, line ends included, in the text they
// were split from (which a header of thousands of fields is not copied out of). A line after a
// field that is no field (an unindented wrapped line, ">From x") is one with no name: GMime and
// mail clients read past it, and it is part of no field.
struct RawField {
  std::string_view name;
  std::string_view lines;
};

// The header block at the start of an entity's text: its fields, and where the line that
// ends it and the body begin.
struct EntityHead {
  std::vector<RawField> fields;
  size_t end = 0;   // the empty line (or line of blanks) that ends the header block
  size_t body = 0;  // the first byte after that line
};

// Splits the header block that starts at `from`. A line of blanks ends it as an empty line
// does when no continuation line follows (mail clients read it so; see RepairedForGMime).
// False when the block has no end, or its first line is no header field.
bool SplitHead(const std::string& text, size_t from, EntityHead* head);

// Whether `text` starts with `prefix`, ASCII letters matched in either case.
bool StartsWithNoCase(std::string_view text, const char* prefix);

// Whether header field name `name` is `other`, ASCII letters matched in either case.
bool SameName(std::string_view name, const char* other);

// The last Content-Type field of `head` ("" when none), as a client reads the last one.
std::string ContentTypeOf(const EntityHead& head);

// What an entity is, by its Content-Type.
enum class Kind { None, Signed, Opaque, Encrypted };

// What a Content-Type value says the entity is; `smimeType` gets its smime-type parameter.
Kind KindOf(const std::string& contentType, std::string* smimeType);

// "type/subtype" as written in a Content-Type value, lower case.
std::string BareType(const std::string& contentType);

// An opaque entity taken apart for Outlook's layout.
struct OpaqueParts {
  std::string der;     // the CMS object: the body, base64-decoded
  std::string layout;  // the value of the layout property
};

// Splits `entity`, an application/(x-)pkcs7-mime entity's text, into its CMS object and a
// layout from which RebuildOpaque gives back the text byte for byte. False (the entity then
// stays text) when the body is not base64, not in the canonical base64 of its bytes, holds
// other bytes than base64 and blanks, is empty, or is mostly blanks.
bool SplitOpaque(const std::string& entity, OpaqueParts* parts);

// The base64 text of `der` in lines of 76 characters, each ended by CRLF.
std::string Base64Lines(const std::string& der);

// The entity's text from `layout` (as SplitOpaque makes it) and the CMS object `der`: its
// header lines as they came, then `der` in base64 laid out as the body was. When `der` is not
// the object the layout was made for (another program replaced it), the body is `der` in lines
// of 76 characters. False for a layout that cannot be read or whose header lines are no
// application/(x-)pkcs7-mime entity in base64.
bool RebuildOpaque(const std::string& layout, const std::string& der, std::string* entity);

}  // namespace secure
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_SECURE_SECURE_ENTITY_H_
