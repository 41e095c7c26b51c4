// Two readings of a message's values compared; see mail_values.h.
#include "client/mail_values.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace client {
namespace {

// Values a conversion makes for a message that lacks them: plain text rendered from the HTML,
// HTML or RTF from the plain text, a message ID, the file name of an attached message (a message
// file names each of its attachments). Only the document's own are compared.
bool MadeByConversion(const std::string& label) {
  size_t colon = label.rfind(": ");
  std::string own = colon == std::string::npos ? label : label.substr(colon + 2);
  return own == "plain text" || own == "HTML text" || own == "RTF text" || own == "message ID" ||
         own == "name";
}

std::string Named(const MailAttachment& attachment) {
  if (!attachment.name.empty())
    return attachment.owner + "attachment " + attachment.name;
  std::string what = attachment.owner + "unnamed attachment (" + attachment.type;
  if (!attachment.contentId.empty())
    what += " <" + attachment.contentId + ">";
  return what + ")";
}

// Matches the document's attachments with the file's: a named one by name and content, an
// unnamed one by Content-ID and content, or without one by content alone; says each that has
// no match, then each of the file's left over.
void CompareAttachments(const std::vector<MailAttachment>& document,
                        const std::vector<MailAttachment>& file,
                        std::vector<std::string>* differing) {
  std::vector<bool> taken(file.size(), false);
  auto take = [&](const MailAttachment& wanted, bool byName, bool byId) {
    for (size_t i = 0; i < file.size(); ++i) {
      const MailAttachment& candidate = file[i];
      if (!taken[i] && candidate.owner == wanted.owner && candidate.digest == wanted.digest &&
          (!byName || candidate.name == wanted.name) &&
          (!byId || candidate.contentId == wanted.contentId)) {
        taken[i] = true;
        return true;
      }
    }
    return false;
  };
  std::vector<const MailAttachment*> unmatched;
  // Named ones first, so that an unnamed one matched by content alone cannot take the file's
  // part of a named one.
  for (const MailAttachment& attachment : document) {
    if (!attachment.name.empty() && !take(attachment, true, false))
      unmatched.push_back(&attachment);
  }
  for (const MailAttachment& attachment : document) {
    if (attachment.name.empty() && !take(attachment, false, !attachment.contentId.empty()))
      unmatched.push_back(&attachment);
  }
  for (const MailAttachment* attachment : unmatched) {
    // Said once, whether the file holds it with other content (the same name, or for one
    // without a name the same Content-ID) or not at all.
    bool there = false;
    for (size_t i = 0; i < file.size() && !there; ++i) {
      const MailAttachment& candidate = file[i];
      there = !taken[i] && candidate.owner == attachment->owner &&
              (attachment->name.empty()
                   ? !attachment->contentId.empty() && candidate.contentId == attachment->contentId
                   : candidate.name == attachment->name);
      taken[i] = taken[i] || there;
    }
    differing->push_back(Named(*attachment) + (there ? "" : " (not in the file)"));
  }
  for (size_t i = 0; i < file.size(); ++i) {
    if (!taken[i])
      differing->push_back(Named(file[i]) + " (not in the document)");
  }
}

}  // namespace

std::vector<std::string> DifferingValues(const MailValues& document, const MailValues& file) {
  std::map<std::string, const std::string*> inFile;
  for (const auto& value : file.fields)
    inFile.emplace(value.first, &value.second);
  std::vector<std::string> differing;
  std::set<std::string> inDocument;
  for (const auto& value : document.fields) {
    inDocument.insert(value.first);
    auto found = inFile.find(value.first);
    if (found == inFile.end() || *found->second != value.second)
      differing.push_back(value.first);
  }
  for (const auto& value : file.fields) {
    if (inDocument.count(value.first) == 0 && !MadeByConversion(value.first))
      differing.push_back(value.first + " (not in the document)");
  }
  CompareAttachments(document.attachments, file.attachments, &differing);
  return differing;
}

}  // namespace client
