// The MIME pieces the MAPI -> MIME writer builds with GMime: text bodies, attachment parts,
// mailboxes and header text, and the final CRLF text of a message.
#ifndef ZARVO_PLATFORM_CONVERTER_MIME_MIME_PARTS_H_
#define ZARVO_PLATFORM_CONVERTER_MIME_MIME_PARTS_H_

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/gobject_ptr.h"
#include "platform/common/shared_bytes.h"

namespace converter {

// The GObject pointer every converter file holds GMime's objects through.
using glib::GCharPtr;
using glib::GPtr;

// Initializes GMime once for the process.
void InitGMime();

// While one lives, the messages GMime builds on this thread (parsed, attached ones included,
// or written) keep their address fields (From, Sender, Reply-To, To, Cc, Bcc) as plain header
// fields with their raw values, and GMime's address lists of those messages stay empty. GMime
// reads an address field into its lists as the field is added, and its reader takes time
// with the square of a list's entries that have no address ("Ann Lee", as written for a
// recipient known only by name): each reads on through all that follow for an address. The
// converter reads those fields with mail::ParseAddressList instead.
class RawAddressFields {
 public:
  RawAddressFields();
  ~RawAddressFields();
  RawAddressFields(const RawAddressFields&) = delete;
  RawAddressFields& operator=(const RawAddressFields&) = delete;
};

// `text` with every line break (CR, LF or CRLF) as CRLF, the canonical form of text parts.
std::string CanonicalLines(const std::string& text);

// A text/`subtype` part of UTF-8 `text` in charset utf-8, in the transfer encoding that
// `encoding` (IET_*) asks for: IET_BASE64 base64; IET_7BIT and IET_8BIT send the text as is
// when it is 7-bit (or, for IET_8BIT, 8-bit) with lines of at most 998 bytes; anything else
// quoted-printable.
GPtr<GMimePart> NewTextPart(const char* subtype, const std::string& text, DWORD encoding);

// A part of `mimeType` ("type/subtype" and its parameters, as PR_ATTACH_MIME_TAG holds it;
// application/octet-stream when malformed or a multipart or message type) holding `data`, with
// Content-Disposition `disposition` and the UTF-8 `fileName` (RFC 2231 when not ASCII; no name
// when empty), and Content-ID <contentId> when it is not empty. Base64, but for the typed parts
// of a message's structure (message/delivery-status and the like, text/rfc822-headers), which
// keep their type and go as they are when their bytes allow.
GPtr<GMimePart> NewDataPart(const std::string& mimeType, const buffer::SharedBytes& data,
                            const char* disposition, const std::string& fileName,
                            const std::string& contentId);

// Sets the disposition and file name of a part as NewDataPart does.
void SetDisposition(GMimeObject* part, const char* disposition, const std::string& fileName);

struct Mailbox {
  std::string name;     // UTF-8
  std::string address;  // written as given; empty gives the name alone, or "<>" without one
};

// `text` on one line: line breaks, tabs and other control characters become spaces, and
// leading and trailing white space goes.
std::string OneLine(const std::string& text);

// Appends header `name` with the UTF-8 `text` made OneLine: as it is when ASCII, else as
// RFC 2047 UTF-8 encoded words; folded at 78 columns where spaces allow.
void AppendTextHeader(GMimeObject* object, const char* name, const std::string& text);

// Appends header `name` with the UTF-8 `text` as it is, but for line breaks and other control
// characters, which become one space each: spaces at its ends and runs of spaces stay. ASCII
// goes as it is, but for a word at either end that has spaces beyond it: readers drop white
// space there, so that word and its spaces go as encoded words. Other text goes as RFC 2047
// UTF-8 encoded words. Folded as AppendTextHeader folds.
void AppendExactTextHeader(GMimeObject* object, const char* name, const std::string& text);

// Appends header `name` with `text` made OneLine, folded at its spaces and never encoded,
// whatever bytes it holds: identifiers (message IDs) must reach readers byte for byte.
void AppendRawHeader(GMimeObject* object, const char* name, const std::string& text);

// Appends address header `name` listing `mailboxes`, names encoded as AppendTextHeader does.
// A mailbox without an address is its name alone as a quoted string (encoded words inside
// when it is not ASCII): no address form fits it, and this one readers show as the name.
// Such mailboxes go last, so that no reader takes them for part of a later one's name.
void AppendAddressHeader(GMimeObject* object, const char* name,
                         const std::vector<Mailbox>& mailboxes);

// The header fields of a header block (unfolded), in their order: name and value. A line that
// is no field, and its continuation lines, are left out, as GMime leaves them.
std::vector<std::pair<std::string, std::string>> ParseHeaderBlock(const std::string& block);

// `object` written as MIME text with CRLF line endings: whole, or appended to `pieces` (of
// bytes_stream.h's PieceSize), which a long text fills without ever being moved as it grows.
std::string WriteMime(GMimeObject* object);
void WriteMime(GMimeObject* object, std::vector<std::string>* pieces);
// The pieces joined into one text; each is emptied once the text holds it.
std::string JoinPieces(std::vector<std::string>* pieces);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_MIME_MIME_PARTS_H_
