// Reading a TNEF stream (the winmail.dat that Outlook and Exchange attach to mail) into plain
// values: the message's attributes and MAPI properties, and each attachment with its bytes,
// names and properties, embedded messages unpacked in turn. Nothing here knows MAPI objects:
// libytnef, which reads the attribute layer, brings its own definitions of the MAPI names,
// so it is kept to tnef_read.cc and the writer (tnef_unpack.cc) sees only these values.
#ifndef ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_READ_H_
#define ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_READ_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace converter {
namespace tnef {

// The stream's first four bytes, little-endian.
constexpr uint32_t Signature = 0x223E9F78;
constexpr uint32_t MultiValued = 0x1000;

// One MAPI property of an attMAPIProps or attAttachment list. Named properties (IDs from
// 0x8000) carry their name instead of a usable ID.
struct Property {
  uint32_t type = 0;  // PT_*, with MultiValued for a multi-valued one
  uint32_t id = 0;    // the property ID; for a named property the ID in the stream
  bool named = false;
  uint8_t guid[16] = {};
  bool stringName = false;
  uint32_t lid = 0;     // the name's number, for !stringName
  std::u16string name;  // the name, for stringName
  // Each value as stored, little-endian: fixed-size values in their own size (PT_I2 and
  // PT_BOOLEAN two bytes), strings and binaries as their bytes (PT_UNICODE as UTF-16LE with
  // any terminating NUL, PT_STRING8 in the stream's code page).
  std::vector<std::string> values;
};

struct Message;

struct Attachment {
  std::string title;  // attAttachTitle: the short file name, 8-bit
  std::string data;   // attAttachData: the bytes of a file, or an OLE object's storage
  // An OLE object's storage as the bytes of a compound file, "" for an attachment that holds
  // none: PR_ATTACH_DATA_OBJ given as a storage, or else the data of an attachment rendered
  // as an OLE object, when it is a compound file.
  std::string object;
  uint64_t created = 0;   // FILETIME ticks, 0 when not given
  uint64_t modified = 0;  // FILETIME ticks, 0 when not given
  std::vector<Property> props;
  std::unique_ptr<Message> embedded;  // an attached message (PR_ATTACH_DATA_OBJ), unpacked
};

struct Message {
  std::vector<Property> props;  // attMAPIProps
  // The attributes that TNEF writers give besides (or instead of) MAPI properties; 8-bit
  // text is in `codePage`.
  std::string subject;
  std::string messageClass;
  std::string body;
  int priority = 0;  // attPriority: 1 low, 2 normal, 3 high; 0 when not given
  uint64_t sent = 0, received = 0, modified = 0;  // FILETIME ticks, 0 when not given
  uint32_t codePage = 0;                          // attOemCodepage, 0 when not given
  std::vector<Attachment> attachments;
};

// Whether `size` bytes at `data` start with the TNEF signature.
bool HasSignature(const char* data, size_t size);

// Reads the TNEF stream `bytes` into `out`. Attachments nested more than `maxDepth` levels of
// embedded messages deep, or more than `maxAttachments` in one message, make the stream
// unreadable as well. False, with `out` unspecified, for a stream that is damaged anywhere:
// cut short, a checksum or a length that does not agree with the bytes, a property list that
// does not parse; such a stream is better kept whole than read in part. What follows the last
// attribute without being one, as tnef(1) reads a stream (NUL padding, or fewer than eight
// bytes such as a CRLF that mail transport added, unless they start as an attribute does), is
// no damage: it is left unread.
bool ReadTnef(const std::string& bytes, int maxDepth, size_t maxAttachments, Message* out);

}  // namespace tnef
}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_TNEF_TNEF_READ_H_
