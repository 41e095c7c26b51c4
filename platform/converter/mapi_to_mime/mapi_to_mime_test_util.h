// Helpers of the MapiToMime tests: messages built through IMessage, and the MIME text read
// back with GMime into plain values.
#ifndef ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_UTIL_H_
#define ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_UTIL_H_

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/common/utf.h"
#include "platform/kernel32/paths.h"
#include "platform/mapi32/tags.h"

namespace m2xtest {

// One property to set; strings and binaries own their bytes.
struct Prop {
  // Decides which other field SetProps reads: wide for PT_UNICODE, bytes for PT_STRING8 and
  // PT_BINARY, number for PT_SYSTIME and any other type.
  ULONG tag;
  // SetProps points the SPropValue straight into this buffer, so a Prop must live until that
  // SetProps call returns.
  std::u16string wide;
  std::string bytes;
  // Holds a LONG or 64-bit FILETIME ticks alike; SetProps narrows it to 32 bits unless the tag is
  // PT_SYSTIME.
  int64_t number = 0;
};

// Retypes the tag to PT_UNICODE whatever type it had, and turns the UTF-8 into UTF-16, so tests
// write their text as UTF-8 literals.
inline Prop Text(ULONG tag, const std::string& utf8) {
  return {CHANGE_PROP_TYPE(tag, PT_UNICODE), utf::Utf8ToUtf16(utf8), "", 0};
}
// The bytes go in unconverted, so how they are decoded is left to the converter and the message's
// code page.
inline Prop Text8(ULONG tag, const std::string& bytes) {
  return {CHANGE_PROP_TYPE(tag, PT_STRING8), u"", bytes, 0};
}
// The tag keeps its own type; SetProps reads bytes as a binary only when that type is PT_BINARY,
// and the length comes from size(), so NULs inside the string are kept.
inline Prop Binary(ULONG tag, const std::string& bytes) {
  return {tag, u"", bytes, 0};
}
// Widened here and narrowed back to LONG in SetProps' default case.
inline Prop Long(ULONG tag, LONG value) {
  return {tag, u"", "", value};
}
// Ticks are 100-nanosecond FILETIME units; the tag must be PT_SYSTIME for SetProps to split them.
inline Prop TimeTicks(ULONG tag, int64_t ticks) {
  return {tag, u"", "", ticks};
}
inline Prop Time(ULONG tag, int64_t unixSeconds) {
  // 11644473600 is the count of seconds between the FILETIME epoch and the Unix epoch; for
  // example, 1700000000 becomes (1700000000 + 11644473600) * 10^7 = 133444736000000000 ticks.
  return TimeTicks(tag, (unixSeconds + 11644473600ll) * 10000000ll);
}

// Builds one SPropValue per Prop, each pointing into that Prop's own buffers rather than copying
// them, and sets them all in one call.
inline void SetProps(IMAPIProp* object, const std::vector<Prop>& props) {
  std::vector<SPropValue> values(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    const Prop& p = props[i];
    SPropValue& v = values[i];
    v.ulPropTag = p.tag;
    // The type comes from the tag; the default case covers PT_LONG and every other type, writing
    // only the low 32 bits of number.
    switch (PROP_TYPE(p.tag)) {
      case PT_UNICODE:
        // Compiles only where WCHAR is char16_t, since const_cast cannot change the pointee type.
        v.Value.lpszW = const_cast<WCHAR*>(p.wide.c_str());
        break;
      case PT_STRING8:
        v.Value.lpszA = const_cast<char*>(p.bytes.c_str());
        break;
      case PT_BINARY:
        v.Value.bin.cb = static_cast<ULONG>(p.bytes.size());
        v.Value.bin.lpb = reinterpret_cast<BYTE*>(const_cast<char*>(p.bytes.data()));
        break;
      case PT_SYSTIME:
        v.Value.ft.dwLowDateTime = static_cast<DWORD>(p.number);
        // Shifts through uint64_t so that a negative tick count does not sign-extend into the high
        // half.
        v.Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(p.number) >> 32);
        break;
      default:
        v.Value.l = static_cast<LONG>(p.number);
    }
  }
  // No problem array is asked for, so only the overall HRESULT is checked; EXPECT lets the test go
  // on after a failure.
  EXPECT_EQ(object->SetProps(static_cast<ULONG>(values.size()), values.data(), nullptr), S_OK);
}

// A new, empty message kept in a new compound file at `posixPath`, whose storage *storage
// holds; the message is to be released before the storage.
inline com::ComPtr<IMessage> NewMessage(const std::string& posixPath,
                                        com::ComPtr<IStorage>* storage) {
  // The POSIX path is mapped to its DOS form, then widened for the UTF-16 storage API.
  std::u16string dos = utf::Utf8ToUtf16(kernel32::DosPath(posixPath));
  // STGM_CREATE replaces any file already at the path, so a loop reusing one name starts from an
  // empty message each time.
  EXPECT_EQ(StgCreateDocfile(dos.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE, 0,
                             storage->put()),
            S_OK);
  com::ComPtr<IMessage> message;
  // On failure message stays null, which callers must check before use.
  EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                           MAPIGetDefaultMalloc(), nullptr, storage->get(), nullptr, 0,
                           MAPI_UNICODE, message.put()),
            S_OK);
  return message;
}

// Adds a recipient with the properties that are not empty.
inline void AddRecipient(IMessage* message, const std::string& name, const std::string& address,
                         const std::string& type, const std::string& smtp, ULONG kind) {
  // The recipient type always goes first; kind passes through unchanged, high flag bits included.
  std::vector<Prop> props = {Long(mapi32::PR_RECIPIENT_TYPE, static_cast<LONG>(kind))};
  // An empty argument leaves its property out entirely, so a test can build a recipient that
  // lacks, say, an SMTP address.
  if (!name.empty())
    props.push_back(Text(mapi32::PR_DISPLAY_NAME, name));
  if (!address.empty())
    props.push_back(Text(mapi32::PR_EMAIL_ADDRESS, address));
  if (!type.empty())
    props.push_back(Text(mapi32::PR_ADDRTYPE, type));
  if (!smtp.empty())
    props.push_back(Text(mapi32::PR_SMTP_ADDRESS, smtp));
  std::vector<SPropValue> values(props.size());
  // keep owns a copy of each string for values to point into, alive until ModifyRecipients
  // returns.
  std::vector<std::u16string> keep(props.size());
  for (size_t i = 0; i < props.size(); ++i) {
    values[i].ulPropTag = props[i].tag;
    // Only PT_UNICODE and the PT_LONG recipient type occur here, so every other entry is written
    // as Value.l.
    if (PROP_TYPE(props[i].tag) == PT_UNICODE) {
      keep[i] = props[i].wide;
      values[i].Value.lpszW = const_cast<WCHAR*>(keep[i].c_str());
    } else {
      values[i].Value.l = static_cast<LONG>(props[i].number);
    }
  }
  // Zero-initialised; ADRLIST holds one entry inline, which covers a cEntries of 1 without an
  // allocation.
  ADRLIST list{};
  list.cEntries = 1;
  list.aEntries[0].cValues = static_cast<ULONG>(values.size());
  list.aEntries[0].rgPropVals = values.data();
  // Each call adds one new recipient row.
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, &list), S_OK);
}

// Adds an attachment by value; empty strings leave their property out.
inline void AddAttachment(IMessage* message, const std::string& name, const std::string& data,
                          const std::string& contentId, const std::string& mimeTag) {
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  // ASSERT in a void helper returns from the helper only, leaving no attachment while the calling
  // test goes on.
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, attach.put()), S_OK);
  // The attach method is always set, even when every other argument is empty.
  std::vector<Prop> props = {Long(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_BY_VALUE)};
  if (!data.empty())
    props.push_back(Binary(mapi32::PR_ATTACH_DATA_BIN, data));
  if (!name.empty())
    props.push_back(Text(mapi32::PR_ATTACH_LONG_FILENAME, name));
  if (!contentId.empty())
    props.push_back(Text(mapi32::PR_ATTACH_CONTENT_ID, contentId));
  if (!mimeTag.empty())
    props.push_back(Text(mapi32::PR_ATTACH_MIME_TAG, mimeTag));
  SetProps(attach.get(), props);
}

// Adds an attached message and returns it.
inline com::ComPtr<IMessage> AddEmbedded(IMessage* message, const std::string& displayName) {
  com::ComPtr<IMessage> inner;
  com::ComPtr<IAttach> attach;
  ULONG number = 0;
  EXPECT_EQ(message->CreateAttach(nullptr, 0, &number, attach.put()), S_OK);
  // The attach method must be set to ATTACH_EMBEDDED_MSG on the attachment before its data object
  // is opened as a message.
  std::vector<Prop> props = {Long(mapi32::PR_ATTACH_METHOD, mapi32::ATTACH_EMBEDDED_MSG)};
  if (!displayName.empty())
    props.push_back(Text(mapi32::PR_DISPLAY_NAME_ATTACH, displayName));
  SetProps(attach.get(), props);
  // MAPI_CREATE | MAPI_MODIFY makes a new writable IMessage inside the attachment; on failure
  // inner comes back null, since EXPECT does not stop the helper.
  EXPECT_EQ(
      attach->OpenProperty(mapi32::PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_CREATE | MAPI_MODIFY,
                           reinterpret_cast<IUnknown**>(inner.put())),
      S_OK);
  return inner;
}

struct ParsedAttachment {
  std::string fileName, contentId, disposition, data;
};

// A message as GMime reads it.
struct Parsed {
  // Stays false when GMime cannot parse the text, because Parse then returns a default Parsed;
  // ParseMessage sets it true.
  bool ok = false;
  std::string subject, from, fromName, sender, to, cc, bcc, messageId;
  // -1 when the message has no Date GMime can read.
  int64_t date = -1;
  std::map<std::string, std::string> headers;  // the first value of each field
  std::string structure;                       // e.g. multipart/mixed(text/plain,image/png)
  std::string plain, html, plainTransfer;      // the first text bodies without a file name
  std::string rtf;                             // a text/rtf alternative, when there is one
  std::string calendar;                        // a meeting's text/calendar alternative
  std::vector<ParsedAttachment> attachments;   // parts with a file name or a Content-ID
  std::vector<Parsed> embedded;                // message/rfc822 parts
  std::vector<std::string> embeddedNames;      // their file names
  // A bare prefix such as "to:" marks a recipient written by name alone.
  std::vector<std::string> recipients;         // "to:address", "cc:...", "bcc:..."
};

inline void InitGMimeForTests() {
  static std::once_flag once;
  // call_once initialises GMime once for the whole process, whichever test first parses.
  std::call_once(once, [] { g_mime_init(); });
}

// The decoded content of a leaf part.
inline std::string Content(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  // A part with no content reads as empty.
  if (wrapper == nullptr)
    return std::string();
  GMimeStream* out = g_mime_stream_mem_new();
  // The data wrapper decodes the transfer encoding, so content holds the decoded bytes.
  g_mime_data_wrapper_write_to_stream(wrapper, out);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
  // Copied out before the stream is released, since the byte array belongs to the stream.
  std::string content(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(out);
  return content;
}

// The addresses of header `type`, joined by commas; also added to *each (when set) behind
// `prefix`. *name gets the first display name.
inline std::string Addresses(GMimeMessage* message, GMimeAddressType type, std::string* name,
                             const std::string& prefix = "",
                             std::vector<std::string>* each = nullptr) {
  InternetAddressList* list = g_mime_message_get_addresses(message, type);
  std::string joined;
  // A field that is absent gives a null list, which ends the loop at once.
  for (int i = 0; list != nullptr && i < internet_address_list_length(list); ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    // A group with no members is how a name-only recipient may be written ("Name:;"), so it counts
    // as one in the list.
    if (INTERNET_ADDRESS_IS_GROUP(address) &&
        internet_address_list_length(
            internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))) == 0) {
      if (each != nullptr)
        each->push_back(prefix);  // someone known only by name
      continue;
    }
    // Groups with members are skipped whole; their members are not listed.
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
      continue;
    std::string addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    // GMime reads a name alone as an address without an '@'; an address without a domain
    // ("Ann <ann>") is told from one by the display name beside it.
    const char* shown = internet_address_get_name(address);
    // "<ann>" beside a display name stays an address; an '@'-less address with no name is taken as
    // a bare name, as is an empty address.
    if (addr.empty() || (addr.find('@') == std::string::npos && (shown == nullptr || !*shown))) {
      if (each != nullptr)
        each->push_back(prefix);  // a name alone
      continue;
    }
    if (!joined.empty())
      joined += ",";
    joined += addr;
    if (each != nullptr)
      each->push_back(prefix + addr);
    // Only the first entry can give the name; if that entry was skipped above, *name stays as it
    // was.
    if (name != nullptr && i == 0 && internet_address_get_name(address) != nullptr) {
      *name = internet_address_get_name(address);
    }
  }
  return joined;
}

// Declared ahead because ParsePart reaches ParseMessage through message/rfc822 parts, and the two
// recurse.
Parsed ParseMessage(GMimeMessage* message);

inline void ParsePart(GMimeObject* object, Parsed* out) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  // The string is newly allocated by GMime and freed with g_free.
  char* mimeType = g_mime_content_type_get_mime_type(type);
  // structure is built in depth-first order: type, then children in parentheses or an embedded
  // message in brackets, e.g. message/rfc822[text/plain].
  out->structure += mimeType;
  g_free(mimeType);
  if (GMIME_IS_MULTIPART(object)) {
    out->structure += "(";
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
      if (i > 0)
        out->structure += ",";
      ParsePart(g_mime_multipart_get_part(multipart, i), out);
    }
    out->structure += ")";
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    // A message part without a message adds only its type to structure.
    if (inner == nullptr)
      return;
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    out->embeddedNames.push_back(name != nullptr ? name : "");
    out->embedded.push_back(ParseMessage(inner));
    out->structure += "[" + out->embedded.back().structure + "]";
  } else if (GMIME_IS_PART(object)) {
    GMimePart* part = GMIME_PART(object);
    const char* fileName = g_mime_part_get_filename(part);
    const char* contentId = g_mime_object_get_content_id(object);
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
    bool html = g_mime_content_type_is_type(type, "text", "html");
    // Picks a body slot for the four text types; any other type gets null and becomes an
    // attachment.
    std::string* body = g_mime_content_type_is_type(type, "text", "plain")      ? &out->plain
                        : html                                                  ? &out->html
                        : g_mime_content_type_is_type(type, "text", "rtf")      ? &out->rtf
                        : g_mime_content_type_is_type(type, "text", "calendar") ? &out->calendar
                                                                                : nullptr;
    // Only the first unnamed part of each text type becomes a body; a second text/plain without a
    // name or Content-ID falls through to attachments with an empty fileName.
    if (fileName == nullptr && contentId == nullptr && body != nullptr && body->empty()) {
      *body = Content(part);
      // A body that does not end a line gets one when it is the last thing in the message.
      if (body->size() >= 2 && body->compare(body->size() - 2, 2, "\r\n") == 0) {
        body->resize(body->size() - 2);
      }
      if (body == &out->plain) {
        // The transfer encoding name of the plain body, e.g. "quoted-printable", for tests of the
        // chosen encoding.
        out->plainTransfer =
            g_mime_content_encoding_to_string(g_mime_part_get_content_encoding(part));
      }
      return;
    }
    ParsedAttachment attachment;
    attachment.fileName = fileName != nullptr ? fileName : "";
    attachment.contentId = contentId != nullptr ? contentId : "";
    if (disposition != nullptr) {
      // The disposition as written, e.g. "attachment" or "inline"; empty when the part has none.
      attachment.disposition = g_mime_content_disposition_get_disposition(disposition);
    }
    attachment.data = Content(part);
    out->attachments.push_back(attachment);
  }
}

inline Parsed ParseMessage(GMimeMessage* message) {
  Parsed out;
  // True for any message GMime built, however few fields it has.
  out.ok = true;
  auto text = [](const char* value) { return value != nullptr ? std::string(value) : ""; };
  out.subject = text(g_mime_message_get_subject(message));
  out.from = Addresses(message, GMIME_ADDRESS_TYPE_FROM, &out.fromName);
  out.sender = Addresses(message, GMIME_ADDRESS_TYPE_SENDER, nullptr);
  // recipients gathers To, then CC, then BCC, each in field order.
  out.to = Addresses(message, GMIME_ADDRESS_TYPE_TO, nullptr, "to:", &out.recipients);
  out.cc = Addresses(message, GMIME_ADDRESS_TYPE_CC, nullptr, "cc:", &out.recipients);
  out.bcc = Addresses(message, GMIME_ADDRESS_TYPE_BCC, nullptr, "bcc:", &out.recipients);
  out.messageId = text(g_mime_message_get_message_id(message));
  if (GDateTime* date = g_mime_message_get_date(message))
    out.date = g_date_time_to_unix(date);
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    // emplace never replaces a key, so of two Received fields the first one's value is kept.
    out.headers.emplace(g_mime_header_get_name(header), text(g_mime_header_get_value(header)));
  }
  GMimeObject* body = g_mime_message_get_mime_part(message);
  // A message with no MIME part leaves structure and bodies empty.
  if (body != nullptr)
    ParsePart(body, &out);
  return out;
}

// `mime` parsed by GMime: a new reference the caller gives back, or null.
inline GMimeMessage* ParseWithGMime(const std::string& mime) {
  // GMime must be initialised before the stream and parser are made.
  InitGMimeForTests();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  // Parser and stream are released once the message is built; only the message goes back to the
  // caller.
  g_object_unref(parser);
  g_object_unref(stream);
  return message;
}

inline Parsed Parse(const std::string& mime) {
  GMimeMessage* message = ParseWithGMime(mime);
  // A failed parse reads as Parsed with ok false.
  if (message == nullptr)
    return Parsed();
  Parsed parsed = ParseMessage(message);
  // Parsed holds only copied values, so the message can be released here.
  g_object_unref(message);
  return parsed;
}

// CRLF line endings throughout; a header block of ASCII folded to 78 columns; base64 lines of
// at most 76 characters.
inline void ExpectWellFormed(const std::string& mime) {
  // Turns false at the first empty line and never back, so only the top header block is checked
  // for width and ASCII; later lines are checked for CRLF and base64 width only.
  bool inHeader = true;
  size_t pos = 0;
  while (pos < mime.size()) {
    size_t end = mime.find('\n', pos);
    // The text must end with a line break; a last line without one fails here.
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    // end > pos also rejects a line that is a lone "\n".
    ASSERT_TRUE(end > pos && mime[end - 1] == '\r') << "bare LF at " << end;
    std::string line = mime.substr(pos, end - 1 - pos);
    ASSERT_EQ(line.find('\r'), std::string::npos) << "bare CR in: " << line;
    if (line.empty())
      inHeader = false;
    if (inHeader) {
      // Longer only when it is one word that cannot be folded.
      size_t start = line[0] == ' ' || line[0] == '\t' ? 1 : line.find(": ") + 2;
      // Only a header line with a space after its start, one that could have been folded, is held
      // to 78 columns.
      if (start != std::string::npos + 2 && line.find(' ', start) != std::string::npos) {
        EXPECT_LE(line.size(), 78u) << line;
      }
      // Every header byte must be ASCII, so 8-bit text has to arrive as encoded words.
      for (char c : line)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << line;
    }
    // Any line made only of these characters counts as base64, so a text line of letters alone
    // with no spaces is held to 76 as well.
    bool base64 = !line.empty() && line.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789+/=") == std::string::npos;
    if (base64) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    pos = end + 1;
  }
}

}  // namespace m2xtest

#endif  // ZARVO_PLATFORM_CONVERTER_MAPI_TO_MIME_MAPI_TO_MIME_TEST_UTIL_H_
