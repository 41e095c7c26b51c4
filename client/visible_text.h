// Text from a mail database or a message, made safe to print. A subject, a sender or a folder
// name may hold control characters: ESC [ 2 J clears the screen, ESC ] 0 ; ... BEL retitles
// the window, CSI (U+009B) starts a sequence on its own. Printed raw they would drive the
// terminal of whoever lists the mailbox, or break a line of `zarvo list` into fields that are
// not there. Every printer of the client passes such text through Visible, whether the output
// goes to a terminal, a pipe or a file; what is stored is never changed.
#ifndef ZARVO_CLIENT_VISIBLE_TEXT_H_
#define ZARVO_CLIENT_VISIBLE_TEXT_H_

#include <string>

namespace client {

// What Visible leaves as it is.
enum class Layout {
  kOneLine,    // nothing: tabs and line ends are escaped too (a field of one line)
  kLineBreaks  // tabs, line feeds, and carriage returns just before a line feed (a text)
};

// `text` with each control character shown as \xHH, one per byte, in lower-case hex: the C0
// controls (0x00 to 0x1F), DEL (0x7F), the C1 controls U+0080 to U+009F as UTF-8
// ("\xc2\x9b"), and a byte 0x80 to 0x9F that is not part of a UTF-8 character (a terminal
// that reads 8-bit text takes it for a C1 control). Everything else is kept, backslashes
// included: the result is for reading, not to be decoded again.
std::string Visible(const std::string& text, Layout layout = Layout::kOneLine);

}  // namespace client

#endif  // ZARVO_CLIENT_VISIBLE_TEXT_H_
