// Rich text as the client writes it in a memo (not MIME): paragraphs of styled runs, links,
// and references to attached files; and the conversion of a rich-text memo to MIME text.
#ifndef ZARVO_PLATFORM_NNOTES_RICH_TEXT_H_
#define ZARVO_PLATFORM_NNOTES_RICH_TEXT_H_

#include <string>
#include <vector>

#include "platform/nnotes/note_model.h"

namespace nnotes {

enum RunStyle : unsigned {
  StyleBold = 1,
  StyleItalic = 2,
  StyleUnderline = 4,
  StyleMonospace = 8,
};

struct RichRun {
  std::string text;     // UTF-8
  unsigned style = 0;   // RunStyle bits
  std::string linkUrl;  // non-empty: the run is a link to this URL
};

struct RichParagraph {
  std::vector<RichRun> runs;
  std::string attachmentName;  // non-empty: this paragraph shows an attached file
};

struct RichText {
  std::vector<RichParagraph> paragraphs;
};

std::string EncodeRichText(const RichText& text);
// False for a malformed value, and then *text is left as it was.
bool DecodeRichText(const std::string& value, RichText* text);

// Rich text from plain UTF-8 text as a user types it: paragraphs separated by blank lines
// (single line breaks kept inside the paragraph as "\n"), *bold*, _italic_ and `code` marked
// runs, and http(s):// URLs as links.
RichText RichTextFromPlainText(const std::string& text);

// What a rich-text memo holds, as its items give it.
struct MemoContent {
  std::string from;                 // "Name <addr>" or "addr"
  std::vector<std::string> sendTo;  // each "Name <addr>" or "addr"
  std::vector<std::string> copyTo;
  std::vector<std::string> blindCopyTo;
  std::string subject;
  NoteTime postedDate{0, 0};
  bool hasPostedDate = false;
  std::string messageId;  // with its angle brackets, or "" to have one made
  RichText body;
  std::vector<Attachment> attachments;
};

// The conversion settings of a conversion-controls handle.
struct ConversionSettings {
  bool attachmentsBase64 = true;  // else quoted-printable for text attachments
  bool bodyTextAndHtml = true;    // text/plain and text/html alternatives; else text/plain only
};

// The memo as one RFC 822 message with CRLF line endings: headers from the memo's fields
// (non-ASCII encoded per RFC 2047, UTF-8), the body as text/plain and text/html alternatives,
// attachments as base64 parts (quoted-printable for text attachments when the settings
// allow it), named with RFC 2231 file names when the names are not plain ASCII.
std::string ConvertMemoToMime(const MemoContent& memo, const ConversionSettings& settings);

}  // namespace nnotes

#endif  // ZARVO_PLATFORM_NNOTES_RICH_TEXT_H_
