// Splitting an mbox file into its messages.
#ifndef ZARVO_CLIENT_MBOX_H_
#define ZARVO_CLIENT_MBOX_H_

#include <string>
#include <vector>

namespace client {

// The messages of an mbox file: each starts at a "From " separator line at the start of the
// file or after an empty line; the separator is dropped, as is the empty line that ends each
// message (the last one too, when there is one), and ">From " quoting (any number of '>')
// loses one '>'. Returns false with *error when the file does not start with a
// separator or holds an empty message.
bool SplitMbox(const std::string& content, std::vector<std::string>* messages, std::string* error);

// Whether `text` starts like an RFC 822 message: a header field "Name: value" (blanks may
// stand before the colon) on its first line, after a UTF-8 byte-order mark and an mbox "From "
// line if there are. Lines after it that are no field do not matter: the header runs to the
// empty line. *reason says why not.
bool LooksLikeMessage(const std::string& text, std::string* reason);

// Whether the header block of `text` (up to its first empty line) is at most
// mail::MaxHeaderBlock (6 MB), the bound the exporter holds to too. A larger header is crafted;
// keeping each of its fields as an item would take several times its size. *reason says why
// not.
bool HeaderWithinLimit(const std::string& text, std::string* reason);

// `text` without a leading mbox "From " line.
std::string WithoutEnvelopeLine(std::string text);

}  // namespace client

#endif  // ZARVO_CLIENT_MBOX_H_
