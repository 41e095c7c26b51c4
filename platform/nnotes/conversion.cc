// Conversion of rich-text memos to MIME: the conversion-controls handles and
// MIMEConvertCDParts, which turns the open note into a MIME note in memory. The stored note
// stays as it was until someone updates it.
#include "host/notes_api.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"

namespace nnotes {
namespace {

constexpr const char* AttachmentItem = "$FILE";

std::vector<std::string> ListOf(const Note& note, const char* name) {
  const Item* item = note.Find(name);
  if (item == nullptr)
    return {};
  if (item->type == ItemType::TextList)
    return DecodeTextList(item->value);
  std::string text = ItemText(*item, &note);
  return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
}

std::string TextOf(const Note& note, const char* name) {
  const Item* item = note.Find(name);
  return item == nullptr ? std::string() : ItemText(*item, &note);
}

MemoContent MemoOf(const Note& note) {
  MemoContent memo;
  memo.from = TextOf(note, "From");
  memo.sendTo = ListOf(note, "SendTo");
  memo.copyTo = ListOf(note, "CopyTo");
  memo.blindCopyTo = ListOf(note, "BlindCopyTo");
  memo.subject = TextOf(note, "Subject");
  memo.messageId = TextOf(note, "$MessageID");
  if (const Item* date = note.Find("PostedDate")) {
    memo.hasPostedDate = date->type == ItemType::Time && DecodeTime(date->value, &memo.postedDate);
  }
  if (const Item* body = note.Find("Body")) {
    if (body->type == ItemType::RichText) {
      DecodeRichText(body->value, &memo.body);
    } else if (body->type == ItemType::Text) {
      memo.body = RichTextFromPlainText(body->value);
    }
  }
  for (const Item& item : note.items) {
    Attachment attachment;
    if (item.type == ItemType::Attachment && DecodeAttachment(item.value, &attachment)) {
      memo.attachments.push_back(std::move(attachment));
    }
  }
  return memo;
}

}  // namespace
}  // namespace nnotes

extern "C" STATUS LNPUBLIC NotesCreateConversionControls(DHANDLE* controls) {
  if (controls == nullptr)
    return nnotes::ErrInvalidArgument;
  *controls = 0;
  NOTES_FAULT_POINT("NotesCreateConversionControls");
  *controls = nnotes::AddHandle(nnotes::HandleKind::ConversionControls,
                                std::make_shared<nnotes::ConversionSettings>());
  return *controls != 0 ? 0 : nnotes::ErrNoMemory;
}

extern "C" STATUS LNPUBLIC NotesConversionDefaults(DHANDLE controls) {
  NOTES_FAULT_POINT("NotesConversionDefaults");
  auto settings =
      nnotes::Lookup<nnotes::ConversionSettings>(nnotes::HandleKind::ConversionControls, controls);
  if (!settings)
    return nnotes::ErrInvalidHandle;
  *settings = nnotes::ConversionSettings();
  return 0;
}

// 1: attachments in base64; 0: text attachments may go quoted-printable.
extern "C" STATUS LNPUBLIC NotesConversionSetterA(DHANDLE controls, DWORD setting) {
  NOTES_FAULT_POINT("NotesConversionSetterA");
  auto settings =
      nnotes::Lookup<nnotes::ConversionSettings>(nnotes::HandleKind::ConversionControls, controls);
  if (!settings)
    return nnotes::ErrInvalidHandle;
  settings->attachmentsBase64 = setting == CONVERSION_ATTACHMENTS_BASE64;
  return 0;
}

// 3: the body as text/plain and text/html alternatives; anything else: text/plain only.
extern "C" STATUS LNPUBLIC NotesConversionSetterB(DHANDLE controls, DWORD setting) {
  NOTES_FAULT_POINT("NotesConversionSetterB");
  auto settings =
      nnotes::Lookup<nnotes::ConversionSettings>(nnotes::HandleKind::ConversionControls, controls);
  if (!settings)
    return nnotes::ErrInvalidHandle;
  settings->bodyTextAndHtml = setting == CONVERSION_BODY_TEXT_AND_HTML;
  return 0;
}

extern "C" STATUS LNPUBLIC NotesDestroyConversionControls(DHANDLE controls) {
  NOTES_FAULT_POINT("NotesDestroyConversionControls");
  return nnotes::RemoveHandle(nnotes::HandleKind::ConversionControls, controls)
             ? 0
             : nnotes::ErrInvalidHandle;
}

extern "C" STATUS LNPUBLIC MIMEConvertCDParts(NOTEHANDLE note, BOOL /*canonical*/,
                                              DWORD /*reserved*/, DHANDLE controls) {
  NOTES_FAULT_POINT("MIMEConvertCDParts");
  auto open = nnotes::NoteOf(note);
  auto settings =
      nnotes::Lookup<nnotes::ConversionSettings>(nnotes::HandleKind::ConversionControls, controls);
  if (!open || !settings)
    return nnotes::ErrInvalidHandle;
  if (nnotes::HasMime(open->note))
    return 0;  // nothing to convert
  std::string mime = nnotes::ConvertMemoToMime(nnotes::MemoOf(open->note), *settings);
  open->note.Remove(nnotes::AttachmentItem);
  nnotes::ItemizeMime(std::move(mime), &open->note);
  return 0;
}
