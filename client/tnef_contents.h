// What a winmail.dat (TNEF, application/ms-tnef) holds, read with libytnef for `zarvo verify`:
// the files attached to it, the messages attached to it, and its body. The exporter unpacks
// such a part into the message file's own attachments and body, so verify compares the
// document's winmail.dat by what it holds. This reading is verify's own, apart from the
// converter's unpacking, so that a fault there cannot hide itself.
#ifndef ZARVO_CLIENT_TNEF_CONTENTS_H_
#define ZARVO_CLIENT_TNEF_CONTENTS_H_

#include <memory>
#include <string>
#include <vector>

namespace client {

struct TnefContents;

// One attachment of a TNEF stream: a file with its name and data, or an attached message.
struct TnefAttachment {
  std::string name;                       // UTF-8; "" when the stream gives none
  std::string data;                       // a file's bytes
  std::unique_ptr<TnefContents> message;  // an attached message, else null
  bool object = false;  // an OLE object, whose file is what it packages, not these bytes
};

struct TnefContents {
  std::string subject;  // UTF-8; "" when the stream gives none
  std::string plain;    // UTF-8, from PR_BODY or attBody
  std::string html;     // UTF-8, from PR_HTML
  std::string rtf;      // the RTF PR_RTF_COMPRESSED unpacks to, as written
  std::vector<TnefAttachment> attachments;
};

// Whether `bytes` start with the TNEF signature.
bool HasTnefSignature(const std::string& bytes);

// Reads the TNEF stream `bytes` into *contents; messages attached to it are read down to
// `depth` more levels. False when libytnef cannot read it.
bool ReadTnefContents(const std::string& bytes, int depth, TnefContents* contents);

}  // namespace client

#endif  // ZARVO_CLIENT_TNEF_CONTENTS_H_
