// A parsed message read as it was received: the raw values of its header fields (decoded by
// the platform's readers, not by GMime), the charset it declares, the mailboxes of its address
// fields, and the decoded content of its parts. What reads received mail (MimeToMapi, and the
// calendars, TNEF and signed mail inside it) reads it through these.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_MIME_READING_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_MIME_READING_H_

#include <gmime/gmime.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/address_list.h"
#include "platform/common/gobject_ptr.h"

namespace converter {

// Deeper MIME nesting than this is refused: real mail never comes near it, and it bounds the
// recursion on hostile input.
constexpr int MaxMimeDepth = 160;

// The raw value of the first header field `name` of `object` as received (folding and all,
// nothing decoded), or "" when there is none. Header text is decoded from these with the
// readers of platform/common, not by GMime, which joins adjacent encoded words before
// decoding them and so cuts names and subjects whose words each carry base64 padding.
std::string RawHeader(GMimeObject* object, const char* name);
// Whether `object` has a header field `name`.
bool HasHeader(GMimeObject* object, const char* name);
// The charset a message declares, in which its raw 8-bit header bytes are read: the
// charset of its top-level Content-Type, else of its first text part; "" when none.
std::string MessageCharset(GMimeMessage* mime);

// Every mailbox of the header fields `name` of `mime` (a message may carry a field twice),
// members of groups included, in order, read from their raw values with
// mail::ParseAddressList in time linear in their size; raw 8-bit bytes are read in `charset`.
// A name without an address ("\"Unknown\"", as written for a recipient that has none) is a
// person with only a name. GMime's own address lists of parsed messages stay empty
// (RawAddressFields).
std::vector<mail::Mailbox> HeaderMailboxes(GMimeMessage* mime, const char* name,
                                           const std::string& charset);

// The decoded content of a leaf part (transfer encoding undone), owned. It keeps the byte
// array it was decoded into, so that a large attachment is never copied out of it.
class PartBytes {
 public:
  explicit PartBytes(GByteArray* array) : array_(array) {}
  const char* data() const { return reinterpret_cast<const char*>(array_->data); }
  size_t size() const { return array_->len; }
  std::string_view view() const { return std::string_view(data(), size()); }

 private:
  glib::GFreedPtr<GByteArray, g_byte_array_unref> array_;
};
PartBytes PartContent(GMimePart* part);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_MIME_READING_H_
