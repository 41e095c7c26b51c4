// The pieces MimeToMapi is built from, shared by its source files: text in any charset made
// into UTF-8, property lists handed to SetProps in one call, the plan of which MIME parts
// become bodies and which attachments, and the writing of the envelope, people and attachments.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_

#include <gmime/gmime.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/address_list.h"
#include "platform/common/gobject_ptr.h"
#include "platform/common/shared_bytes.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {

struct SecureEntity;  // signed_mail.h

namespace m2m {

// Deeper MIME nesting than this is refused: real mail never comes near it, and it bounds the
// recursion on hostile input.
constexpr int MaxMimeDepth = 160;
// Message files are read back with at most 32 levels of embedded messages (each level is
// two nested storages); messages attached deeper are kept as .eml files instead.
constexpr int MaxEmbeddedDepth = 32;

// A message may hold any number of recipients and attachments: each costs time and memory
// in proportion to its own size (GMime's part, the recipient's or attachment's storage in the
// message file), so a message costs in proportion to its text.

// Property values gathered for one SetProps call. Strings are kept here (a NUL in one becomes
// U+FFFD: a MAPI string would end there); binary values given by pointer are not copied and
// must outlive Apply. A long text (a body of megabytes) is not made into one UTF-16 string
// that SetProps copies twice over: Apply writes it through the property's stream instead, a
// piece at a time, into the value's own buffer.
class PropList {
 public:
  void Text(ULONG tag, const std::string& utf8);
  void Text(ULONG tag, std::string&& utf8);
  void Text(ULONG tag, const char* utf8) { Text(tag, std::string(utf8)); }
  void Long(ULONG tag, LONG value);
  void Bool(ULONG tag, bool value);
  void Time(ULONG tag, GDateTime* time);
  void Binary(ULONG tag, const void* data, size_t size);
  void OwnedBinary(ULONG tag, std::string bytes);
  ULONG size() const { return static_cast<ULONG>(values_.size()); }
  SPropValue* data() { return values_.data(); }
  // SetProps with every value gathered, then the long texts; S_OK when there is none.
  HRESULT Apply(IMAPIProp* object);

 private:
  // Texts from this size on are written through a stream.
  static constexpr size_t StreamedTextSize = 1 << 20;
  struct LongText {
    ULONG tag;
    std::string utf8;
  };

  void ShortText(ULONG tag, const std::string& utf8);
  // Writes `text` as the UTF-16 value of `text.tag` through its property stream.
  static HRESULT WriteLongText(IMAPIProp* object, const LongText& text);

  std::deque<std::u16string> strings_;
  std::deque<std::string> bytes_;
  std::vector<SPropValue> values_;
  std::vector<LongText> longTexts_;
};

// Text of `size` bytes in `charset` (a label as mail writes it, may be null) as valid UTF-8,
// as charset::ToUtf8 reads it.
std::string TextToUtf8(const char* data, size_t size, const char* charset);
// 8-bit header bytes: UTF-8 when valid, else Windows-1252.
std::string HeaderBytesToUtf8(const std::string& bytes);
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
// `text` (null: "") with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(const char* text);
// Bare LF line ends made CRLF, as Outlook keeps its text. Text given to be moved that has no
// bare LF is moved through, not copied.
std::string WithCrlf(const std::string& text);
std::string WithCrlf(std::string&& text);

// The readable text of an HTML document: tags dropped, block ends as line breaks, entities
// decoded, runs of blanks collapsed; CRLF line ends.
std::string HtmlToText(const std::string& html);
// `html` (UTF-8) with every meta charset saying utf-8, and one added to a <head> without one.
std::string HtmlDeclaredUtf8(const std::string& html);
// The charset a meta tag near the start of the HTML in `data` declares, or "".
std::string HtmlMetaCharset(const char* data, size_t size);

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

// `mime` as GMime should see it: without a leading byte-order mark, header blocks that end in a
// line of blanks ending in an empty line instead, and a line break after a close delimiter that
// ends the text without one (see mime_to_mapi_repair.cc for why). Text that needs none of
// that comes back as it is, shared, not copied.
buffer::SharedBytes RepairedForGMime(buffer::SharedBytes mime);
// The bytes of uuencoded text (its "begin" and "end" lines optional), lines that lost their
// trailing blanks padded back.
std::string DecodeUuencode(const std::string& encoded);
// `mime` repaired and parsed leniently; null when GMime finds no message in it.
GPtr<GMimeMessage> ParseMime(const std::string& mime);

// Which parts of a message become its bodies and which its attachments, in document order.
struct PartPlan {
  std::string charset;  // the message's declared charset (MessageCharset)
  GMimePart* plain = nullptr;
  GMimePart* html = nullptr;
  GMimePart* rtf = nullptr;               // a text/rtf body: alone, or an alternative of the others
  std::vector<GMimeObject*> attachments;  // leaf parts and message/rfc822 parts
  std::vector<GPtr<GMimeObject>> made;    // parts made while planning; the plan keeps them
};
// Walks the MIME tree under `root` (may be null) at nesting `depth`. What GMime left unsplit
// is planned as a mail client shows it: a multipart with no parts (no boundary, or one that
// never occurs) as a text part of its whole content; a message/rfc822 part sent in base64 or
// quoted-printable as the message it holds.
void PlanParts(GMimeObject* root, int depth, PartPlan* plan);
// False when the MIME text nests multiparts deeper than MaxMimeDepth allows, as far as its
// boundary parameters and delimiter lines show without parsing it: GMime compares every line
// that starts with "--" with the boundary of each multipart it is inside, so deeper nesting
// would cost time with the square of the text's size; it is refused before it is parsed.
// Boundary parameters in body text count too, so the bound is twice what a message needs.
bool ShallowEnoughNesting(const std::string& mime);
// "type/subtype" of `part`, with its parameters but the file name when `withParameters`.
std::string MimeTypeOf(GMimeObject* part, bool withParameters);

// Every mailbox of the header fields `name` of `mime` (a message may carry a field twice),
// members of groups included, in order, read from their raw values with
// mail::ParseAddressList in time linear in their size; raw 8-bit bytes are read in `charset`.
// A name without an address ("\"Unknown\"", as written for a recipient that has none) is a
// person with only a name. GMime's own address lists of parsed messages stay empty
// (RawAddressFields).
std::vector<mail::Mailbox> HeaderMailboxes(GMimeMessage* mime, const char* name,
                                           const std::string& charset);
// The envelope of `mime`: class `messageClass`, read, UTF-8; subject and its prefix; message
// IDs and the conversation index; submit and delivery times; importance and sensitivity; and
// `rawHeaders`, its header block as received, as the transport headers, read in `charset`.
// `rawHeaders` is given up once it is converted: a header of megabytes is not held twice.
void AddEnvelope(GMimeMessage* mime, std::string rawHeaders, const std::string& charset,
                 const char* messageClass, PropList* props);
// Sent-representing properties from From, sender properties from Sender (else From); raw
// 8-bit bytes in names are read in `charset`, the message's declared charset.
void AddSenders(GMimeMessage* mime, const std::string& charset, PropList* props);
// The To and Cc recipients, group members included, and Bcc with CCSF_INCLUDE_BCC in `flags`.
HRESULT WriteRecipients(IMessage* message, GMimeMessage* mime, const std::string& charset,
                        ULONG flags);

// Fills `message` from the parsed `mime` message: envelope, people, bodies and attachments.
// `rawHeaders` is its header block as received; `depth` its nesting. A signed or encrypted
// message (`secure` not null) shows the bodies of its signed content and keeps the entity
// whole as its one attachment instead (signed_mail.h).
HRESULT FillMessage(IMessage* message, GMimeMessage* mime, std::string rawHeaders, ULONG flags,
                    int depth, const SecureEntity* secure = nullptr);

// Adds every attachment of `plan` to `message`; images referenced by cid: in `html` are
// hidden. Embedded messages are filled with FillMessage at `depth` + 1.
HRESULT WriteAttachments(IMessage* message, const PartPlan& plan, const std::string& html,
                         ULONG flags, int depth);

}  // namespace m2m
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_TO_MAPI_MIME_TO_MAPI_INTERNAL_H_
