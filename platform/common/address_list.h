// Address-list headers (From, To, Cc, ...) read as a mail client reads them: each mailbox's
// display name decoded and its address, group syntax opened up into its members, obsolete
// and careless forms taken as their writers meant them.
#ifndef ZARVO_PLATFORM_COMMON_ADDRESS_LIST_H_
#define ZARVO_PLATFORM_COMMON_ADDRESS_LIST_H_

#include <string>
#include <string_view>
#include <vector>

namespace mail {

struct Mailbox {
  std::string name;     // UTF-8, "" when none was written
  std::string address;  // "user@host" (or a bare local "postmaster") as UTF-8; "" for a
                        // name that is no address ("\"Unknown\"", "Ann Lee")
};

// The mailboxes of a raw address-list value (as after the colon, folding and all), in order;
// members of groups included, empty groups giving nothing. Raw 8-bit bytes are read in
// `declared` (the message's charset, may be ""), then UTF-8, then Windows-1252. Forms read:
// "Name <addr>", "addr (Name)", a bare "addr", an encoded display name with the address
// after it and no angle brackets ("=?...?= user@host"), source routes, quoted local parts.
std::vector<Mailbox> ParseAddressList(std::string_view rawValue, std::string_view declared = {});

// One mailbox as shown: "Name <addr>", or whichever of the two there is.
std::string ShowMailbox(const Mailbox& mailbox);

}  // namespace mail

#endif  // ZARVO_PLATFORM_COMMON_ADDRESS_LIST_H_
