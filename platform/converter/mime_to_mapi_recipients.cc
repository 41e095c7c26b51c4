// The people of a MIME message as MAPI sees them: who sent it (sender and sent-representing)
// and the recipient table, every address an SMTP mail user, group syntax opened up into its
// members.
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/converter/mime_to_mapi_internal.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace m2m {
namespace {

using namespace mapi32;

struct Mailbox {
  std::string name;     // UTF-8, "" when none was written
  std::string address;  // user@domain
};

// Every mailbox of `list`, members of groups included, in order.
void CollectMailboxes(InternetAddressList* list, int depth, std::vector<Mailbox>* out) {
  if (list == nullptr || depth > 4)
    return;
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      InternetAddressGroup* group = INTERNET_ADDRESS_GROUP(address);
      CollectMailboxes(internet_address_group_get_members(group), depth + 1, out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address))
      continue;
    Mailbox mailbox;
    mailbox.name = ValidUtf8(internet_address_get_name(address));
    mailbox.address =
        ValidUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    if (!mailbox.address.empty())
      out->push_back(std::move(mailbox));
  }
}

std::vector<Mailbox> Mailboxes(InternetAddressList* list) {
  std::vector<Mailbox> out;
  CollectMailboxes(list, 0, &out);
  return out;
}

const std::string& DisplayNameOf(const Mailbox& mailbox) {
  return mailbox.name.empty() ? mailbox.address : mailbox.name;
}

// One person's properties of a message: {NAME, EMAIL_ADDRESS, ADDRTYPE, SMTP_ADDRESS}.
void AddPerson(const Mailbox& mailbox, const ULONG (&tags)[4], PropList* props) {
  props->Text(tags[0], DisplayNameOf(mailbox));
  props->Text(tags[1], mailbox.address);
  props->Text(tags[2], "SMTP");
  props->Text(tags[3], mailbox.address);
}

void AddRecipientRow(const Mailbox& mailbox, ULONG type, PropList* row) {
  row->Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type));
  row->Text(PR_DISPLAY_NAME, DisplayNameOf(mailbox));
  row->Text(PR_EMAIL_ADDRESS, mailbox.address);
  row->Text(PR_ADDRTYPE, "SMTP");
  row->Text(PR_SMTP_ADDRESS, mailbox.address);
  row->Long(PR_OBJECT_TYPE, static_cast<LONG>(MAPI_MAILUSER));
  row->Long(PR_DISPLAY_TYPE, 0);  // DT_MAILUSER
}

}  // namespace

void AddSenders(GMimeMessage* mime, PropList* props) {
  static const ULONG Representing[4] = {
      PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS, PR_SENT_REPRESENTING_ADDRTYPE,
      PR_SENT_REPRESENTING_SMTP_ADDRESS};
  static const ULONG Sender[4] = {PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE,
                                  PR_SENDER_SMTP_ADDRESS};
  std::vector<Mailbox> from = Mailboxes(g_mime_message_get_from(mime));
  std::vector<Mailbox> sender = Mailboxes(g_mime_message_get_sender(mime));
  if (!from.empty())
    AddPerson(from.front(), Representing, props);
  if (!sender.empty()) {
    AddPerson(sender.front(), Sender, props);
  } else if (!from.empty()) {
    AddPerson(from.front(), Sender, props);
  }
}

HRESULT WriteRecipients(IMessage* message, GMimeMessage* mime, ULONG flags) {
  std::vector<std::pair<ULONG, std::vector<Mailbox>>> kinds;
  kinds.emplace_back(MAPI_TO, Mailboxes(g_mime_message_get_to(mime)));
  kinds.emplace_back(MAPI_CC, Mailboxes(g_mime_message_get_cc(mime)));
  if (flags & CCSF_INCLUDE_BCC)
    kinds.emplace_back(MAPI_BCC, Mailboxes(g_mime_message_get_bcc(mime)));
  std::deque<PropList> rows;  // stays put as it grows: the values point into each list
  for (const auto& kind : kinds) {
    for (const Mailbox& mailbox : kind.second) {
      rows.emplace_back();
      AddRecipientRow(mailbox, kind.first, &rows.back());
    }
  }
  if (rows.empty())
    return S_OK;
  // ADRLIST runs its entries on past the declared one.
  std::vector<char> buffer(CbNewADRLIST(rows.size()));
  auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
  list->cEntries = static_cast<ULONG>(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    list->aEntries[i].ulReserved1 = 0;
    list->aEntries[i].cValues = rows[i].size();
    list->aEntries[i].rgPropVals = rows[i].data();
  }
  return message->ModifyRecipients(MODRECIP_ADD, list);
}

}  // namespace m2m
}  // namespace converter
