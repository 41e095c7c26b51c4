// The values of a mail message that moving a mailbox must keep, read from its MIME text with
// GMime, for `zarvo verify`: subject, sender, recipients, date, message ID, plain and HTML
// text, every attachment's name and the SHA-256 of its decoded content, and the same of each
// attached message. Two readings of one message compare as values, not as text: each value is
// brought to one form where a faithful conversion may legitimately write it otherwise (a date
// in another time zone, an address quoted differently, text in another charset or with other
// line ends), so that what differs after that is a value that was lost or changed.
#ifndef ZARVO_CLIENT_MAIL_VALUES_H_
#define ZARVO_CLIENT_MAIL_VALUES_H_

#include <string>
#include <utility>
#include <vector>

namespace client {

// An attachment of a message, or of a message attached to it.
struct MailAttachment {
  std::string owner;      // "" for the message's own, "attached message N: " for another's
  std::string name;       // its file name; "" for a part that has none
  std::string contentId;  // its Content-ID, without the angle brackets
  std::string type;       // its MIME type, in lower case ("image/png")
  std::string digest;     // the SHA-256 of its decoded content, in hexadecimal
};

// A message's values, in the order the message holds them.
struct MailValues {
  // Each as (label, value): "subject", "from", "to", "cc", "bcc", "date", "message ID",
  // "plain text", "HTML text", "RTF text", and for an attached message its values labelled
  // "attached message N: LABEL" (with its file name as "attached message N: name"). A value the
  // message does not have is left out.
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<MailAttachment> attachments;
};

// Reads the values of the MIME message `mime` into *values. False when GMime finds no
// message in it.
bool ReadMailValues(const std::string& mime, MailValues* values);

// The values in which `file` (a message read back from its message file) differs from
// `document` (the message as the exporter read it), named for the user ("subject",
// "attachment report.pdf"), in the document's order, then those only the file has.
//
// A value only the file has counts when it is one that a conversion does not make up on its
// own: plain text rendered from the HTML, HTML from the plain text, or a message ID made for a
// message without one do not; an attachment or a recipient does. An attachment with a name
// must come back with that name and content; one without a name (an inline image, say) is
// found by its Content-ID, or else by its content, whatever name the message file gave it.
std::vector<std::string> DifferingValues(const MailValues& document, const MailValues& file);

}  // namespace client

#endif  // ZARVO_CLIENT_MAIL_VALUES_H_
