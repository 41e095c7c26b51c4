// MAPIToMIMEStm of the converter: one MAPI message, read through IMessage, written as RFC 822
// text. The headers come from the message's properties (a received message's transport
// headers add only its trace and list fields), the body from PR_BODY and PR_HTML (or the HTML or
// text wrapped in PR_RTF_COMPRESSED), the parts from the attachment table; attached messages are
// written the same way, nested.
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/common/address_list.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/converter/mapi_to_mime/message_parts.h"
#include "platform/converter/mime/mime_parts.h"
#include "platform/converter/secure/signed_mail.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace mapi32;

constexpr ULONG PR_SMTP_SENDER = PR_SENDER_SMTP_ADDRESS;
constexpr ULONG PR_SMTP_REPRESENTING = PR_SENT_REPRESENTING_SMTP_ADDRESS;

std::vector<ULONG> MessageTags() {
  std::vector<ULONG> tags = {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME,
                             PR_IMPORTANCE,         PR_INTERNET_CPID,         PR_MESSAGE_CODEPAGE,
                             PR_MESSAGE_LOCALE_ID};
  for (ULONG tag : {PR_SUBJECT, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE,
                    PR_SMTP_SENDER, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                    PR_SENT_REPRESENTING_ADDRTYPE, PR_SMTP_REPRESENTING, PR_INTERNET_MESSAGE_ID,
                    PR_IN_REPLY_TO_ID, PR_INTERNET_REFERENCES, PR_TRANSPORT_MESSAGE_HEADERS}) {
    AddStringTags(tag, &tags);
  }
  return tags;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Whether `text` is a mail address and nothing else: one '@' inside it, no white space, no
// character that would make it a list or a name with an address.
bool IsMailAddress(const std::string& text) {
  size_t at = text.find('@');
  return at != std::string::npos && at > 0 && at + 1 < text.size() &&
         text.find('@', at + 1) == std::string::npos &&
         text.find_first_of(" \t<>()[],;:\"\\") == std::string::npos;
}

// Whether `text` is a mail address without a domain, as old mail has them ("ann", read from
// "Ann Smith <ann>"): one word of the characters a local part holds unquoted, nothing else.
bool IsLocalAddress(const std::string& text) {
  static const char Atext[] = "!#$%&'*+-/=?^_`{|}~.";
  return !text.empty() && text.front() != '.' && text.back() != '.' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(Atext, c) != nullptr;
         });
}

// A person as their name, address type, address and SMTP address give them. The address is
// the address field when it holds an '@' and is not of Exchange (EX), else the SMTP address:
// an Exchange address is a directory name ("/O=...") that means nothing outside its
// organization. Without an '@' in either, an SMTP address that is one word is an address
// without a domain ("ann"), and so is such an address field of type SMTP. Any other address
// field without an '@' is a plain name ("Unknown" of type UNKNOWN, "Plain Name"), which names
// the person when nothing else does. A display name that is a mail address and nothing more is
// the address only when `nameMayBeAddress` and the person has no address field at all: a name
// never overrides an address, as anyone can give themselves any name. No address is made up
// for anyone.
Mailbox ChooseMailbox(const std::string& name, const std::string& type, const std::string& address,
                      const std::string& smtp, bool nameMayBeAddress) {
  Mailbox mailbox;
  mailbox.name = name;
  bool exchange = SameText(type, "EX") || StartsWithNoCase(address, "/O=");
  if (!exchange && address.find('@') != std::string::npos)
    mailbox.address = address;
  else if (smtp.find('@') != std::string::npos)
    mailbox.address = smtp;
  else if (IsLocalAddress(OneLine(smtp)))
    mailbox.address = OneLine(smtp);
  else if (!exchange && SameText(type, "SMTP") && IsLocalAddress(OneLine(address)))
    mailbox.address = OneLine(address);
  if (!mailbox.address.empty())
    return mailbox;
  bool addressless = OneLine(address).empty() && OneLine(smtp).empty();
  if (OneLine(mailbox.name).empty() && !exchange)
    mailbox.name = !OneLine(address).empty() ? address : smtp;
  if (nameMayBeAddress && addressless && IsMailAddress(OneLine(mailbox.name))) {
    mailbox.address = OneLine(mailbox.name);
    mailbox.name.clear();
  }
  return mailbox;
}

// Whether either address field, `address` or `smtp`, of `values` holds any text.
bool HasAddressField(const PropertyValues& values, UINT codePage, ULONG address, ULONG smtp) {
  return !OneLine(TextOf(values, address, codePage)).empty() ||
         !OneLine(TextOf(values, smtp, codePage)).empty();
}

Mailbox ReadMailbox(const PropertyValues& values, UINT codePage, ULONG name, ULONG address,
                    ULONG type, ULONG smtp, bool nameMayBeAddress = true) {
  return ChooseMailbox(TextOf(values, name, codePage), TextOf(values, type, codePage),
                       TextOf(values, address, codePage), TextOf(values, smtp, codePage),
                       nameMayBeAddress);
}

// The address in header `field` of the message's transport headers, or "".
std::string TransportAddress(const PropertyValues& values, UINT codePage, const char* field) {
  for (const auto& header :
       ParseHeaderBlock(TextOf(values, PR_TRANSPORT_MESSAGE_HEADERS, codePage))) {
    if (!SameText(header.first, field))
      continue;
    std::vector<mail::Mailbox> mailboxes = mail::ParseAddressList(header.second);
    std::string address = mailboxes.empty() ? std::string() : mailboxes.front().address;
    if (address.find('@') == std::string::npos && !IsLocalAddress(address))
      address.clear();  // a name, not an address
    return address;
  }
  return std::string();
}

// From is whom the message was sent for (sent-representing), else its sender; Sender names
// the sender when that is someone else. An Exchange sender without an SMTP address takes the
// address a received message's own From field gives.
void WriteOriginator(GMimeMessage* mime, const PropertyValues& values, UINT codePage) {
  Mailbox sender = ReadMailbox(values, codePage, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS,
                               PR_SENDER_ADDRTYPE, PR_SMTP_SENDER);
  // Whom the message was sent for goes by a name that looks like an address only when the
  // sender has no address either: else that name would stand in for the sender's own address.
  bool senderAddressless =
      !HasAddressField(values, codePage, PR_SENDER_EMAIL_ADDRESS, PR_SMTP_SENDER);
  Mailbox from =
      ReadMailbox(values, codePage, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                  PR_SENT_REPRESENTING_ADDRTYPE, PR_SMTP_REPRESENTING, senderAddressless);
  if (from.address.empty() && (from.name.empty() || SameText(from.name, sender.name))) {
    from.name = sender.name;
    from.address = sender.address;
  }
  if (from.address.empty())
    from.address = TransportAddress(values, codePage, "From");
  if (from.address.empty() && from.name.empty())
    return;
  AppendAddressHeader(GMIME_OBJECT(mime), "From", {from});
  if (!sender.address.empty() && !SameText(sender.address, from.address)) {
    AppendAddressHeader(GMIME_OBJECT(mime), "Sender", {sender});
  }
}

// To, Cc and Bcc from the recipient table, in its order; the failure to read the table.
HRESULT WriteRecipients(IMessage* message, GMimeMessage* mime, UINT codePage) {
  com::ComPtr<IMAPITable> table;
  HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.put());
  if (FAILED(hr = Opened(hr, table.get())))
    return hr;
  std::vector<ULONG> tags = {PR_RECIPIENT_TYPE};
  for (ULONG tag : {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SMTP_ADDRESS}) {
    AddStringTags(tag, &tags);
  }
  constexpr ULONG P1 = 0x10000000, Submitted = 0x80000000;
  std::vector<Mailbox> lists[4];  // by MAPI_TO, MAPI_CC, MAPI_BCC
  hr = ReadRows(table.get(), tags, [&](const PropertyValues& row) {
    ULONG type = static_cast<ULONG>(row.Number(PR_RECIPIENT_TYPE, MAPI_TO));
    if (type & P1)
      return;  // a copy of a recipient kept for resending, not an addressee
    type &= ~Submitted;
    if (type != MAPI_TO && type != MAPI_CC && type != MAPI_BCC)
      return;
    Mailbox mailbox =
        ReadMailbox(row, codePage, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SMTP_ADDRESS);
    if (!mailbox.address.empty() || !mailbox.name.empty())
      lists[type].push_back(mailbox);
  });
  table.reset();  // its rows are not kept while the headers are made
  if (FAILED(hr))
    return hr;
  const char* names[4] = {nullptr, "To", "Cc", "Bcc"};
  for (ULONG type = MAPI_TO; type <= MAPI_BCC; ++type) {
    if (!lists[type].empty())
      AppendAddressHeader(GMIME_OBJECT(mime), names[type], lists[type]);
  }
  return S_OK;
}

// The submit time, else the delivery time, else the creation time; a time GLib cannot
// represent counts as absent.
void WriteDate(GMimeMessage* mime, const PropertyValues& values) {
  constexpr int64_t TicksPerSecond = 10000000;
  constexpr int64_t UnixEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01
  for (ULONG tag : {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME}) {
    if (!values.Has(tag))
      continue;
    int64_t seconds = values.Number(tag, 0) / TicksPerSecond - UnixEpochSeconds;
    glib::GDateTimePtr date(g_date_time_new_from_unix_utc(seconds));
    if (date == nullptr)
      continue;
    g_mime_message_set_date(mime, date.get());
    return;
  }
}

// A message ID without its angle brackets, or "" when it is not one.
std::string BareMessageId(const std::string& id) {
  std::string bare = OneLine(id);
  if (!bare.empty() && bare.front() == '<')
    bare.erase(0, 1);
  if (!bare.empty() && bare.back() == '>')
    bare.pop_back();
  bool plain = std::all_of(bare.begin(), bare.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > ' ' && u != 0x7F && c != '<' && c != '>';
  });
  return plain ? bare : std::string();
}

// Message IDs are identifiers: written raw, never as encoded words, which would make them
// other IDs (GMime's own setters encode 8-bit values, so they are not used).
void WriteThreadHeaders(GMimeMessage* mime, const PropertyValues& values, ULONG flags) {
  std::string id = BareMessageId(TextOf(values, PR_INTERNET_MESSAGE_ID, 65001));
  if (!id.empty() && !(flags & CCSF_NO_MSGID))
    AppendRawHeader(GMIME_OBJECT(mime), "Message-ID", "<" + id + ">");
  std::string inReplyTo = OneLine(TextOf(values, PR_IN_REPLY_TO_ID, 65001));
  if (!inReplyTo.empty())
    AppendRawHeader(GMIME_OBJECT(mime), "In-Reply-To", inReplyTo);
  std::string references = OneLine(TextOf(values, PR_INTERNET_REFERENCES, 65001));
  if (!references.empty())
    AppendRawHeader(GMIME_OBJECT(mime), "References", references);
}

void WriteImportance(GMimeMessage* mime, const PropertyValues& values) {
  int64_t importance = values.Number(PR_IMPORTANCE, 1);
  if (importance == 0) {
    AppendTextHeader(GMIME_OBJECT(mime), "Importance", "low");
    AppendTextHeader(GMIME_OBJECT(mime), "X-Priority", "5 (Lowest)");
  } else if (importance == 2) {
    AppendTextHeader(GMIME_OBJECT(mime), "Importance", "high");
    AppendTextHeader(GMIME_OBJECT(mime), "X-Priority", "1 (Highest)");
  }
}

// The trace fields (Return-Path, Received) of a received message go first, as a transport
// put them; its list fields (List-*) after the message's own.
void WriteTransportFields(GMimeMessage* mime, const PropertyValues& values, UINT codePage,
                          bool trace) {
  std::string block = TextOf(values, PR_TRANSPORT_MESSAGE_HEADERS, codePage);
  if (block.empty())
    return;
  for (const auto& field : ParseHeaderBlock(block)) {
    bool isTrace = SameText(field.first, "Return-Path") || SameText(field.first, "Received");
    bool isList = StartsWithNoCase(field.first, "List-");
    if (trace ? isTrace : isList) {
      AppendTextHeader(GMIME_OBJECT(mime), field.first.c_str(), field.second);
    }
  }
}

// The headers of `message` into `mime`; the failure to read its recipients.
HRESULT WriteHeaders(IMessage* message, GMimeMessage* mime, const PropertyValues& values,
                     ULONG flags) {
  UINT codePage = MessageCodePage(values);
  WriteTransportFields(mime, values, codePage, true);
  WriteOriginator(mime, values, codePage);
  HRESULT hr = WriteRecipients(message, mime, codePage);
  if (FAILED(hr))
    return hr;
  std::string subject = TextOf(values, PR_SUBJECT, codePage);
  if (!subject.empty())
    AppendExactTextHeader(GMIME_OBJECT(mime), "Subject", subject);
  WriteDate(mime, values);
  WriteThreadHeaders(mime, values, flags);
  WriteImportance(mime, values);
  WriteTransportFields(mime, values, codePage, false);
  return S_OK;
}

// A message with the headers of `message` and no content yet; `values` its properties.
HRESULT BuildHeaders(IMessage* message, ULONG flags, PropertyValues* values,
                     GPtr<GMimeMessage>* out) {
  HRESULT hr = ReadProps(message, MessageTags(), values);
  if (FAILED(hr))
    return hr;
  GPtr<GMimeMessage> mime(g_mime_message_new(FALSE));
  hr = WriteHeaders(message, mime.get(), *values, flags);
  if (FAILED(hr))
    return hr;
  *out = std::move(mime);
  return S_OK;
}

}  // namespace

HRESULT BuildMessage(IMessage* message, ULONG flags, const MimeWriteSettings& settings, int depth,
                     GPtr<GMimeMessage>* out) {
  PropertyValues values;
  GPtr<GMimeMessage> mime;
  HRESULT hr = BuildHeaders(message, flags, &values, &mime);
  if (FAILED(hr))
    return hr;
  GPtr<GMimeObject> body;
  hr = BuildContent(message, flags, settings, depth, MessageCodePage(values), &body);
  if (FAILED(hr))
    return hr;
  g_mime_message_set_mime_part(mime.get(), body.get());
  *out = std::move(mime);
  return S_OK;
}

HRESULT MapiToMime(IMessage* message, ULONG flags, const MimeWriteSettings& settings,
                   std::string* mime) {
  if (mime == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  std::vector<std::string> pieces;
  HRESULT hr = MapiToMimePieces(message, flags, settings, &pieces);
  if (SUCCEEDED(hr))
    *mime = JoinPieces(&pieces);
  return hr;
}

HRESULT MapiToMimePieces(IMessage* message, ULONG flags, const MimeWriteSettings& settings,
                         std::vector<std::string>* pieces) {
  if (message == nullptr || pieces == nullptr)
    return MAPI_E_INVALID_PARAMETER;
  InitGMime();
  GPtr<GMimeMessage> built;
  // A signed or encrypted message goes out as the entity it keeps, after its own headers.
  std::string entity;
  HRESULT hr = ReadSecureEntity(message, &entity);
  if (FAILED(hr))
    return hr;
  if (hr == S_OK) {
    PropertyValues values;
    hr = BuildHeaders(message, flags, &values, &built);
    if (SUCCEEDED(hr))
      pieces->push_back(JoinSecureMessage(WriteMime(GMIME_OBJECT(built.get())), entity));
    return hr;
  }
  hr = BuildMessage(message, flags, settings, 0, &built);
  if (FAILED(hr))
    return hr;
  WriteMime(GMIME_OBJECT(built.get()), pieces);
  return S_OK;
}

}  // namespace converter
