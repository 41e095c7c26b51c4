// zarvo memo: a memo written in the client, stored as the Notes client stores one (rich text
// with its attachments, not MIME).
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/mailbox_args.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/note_model.h"
#include "platform/nnotes/rich_text.h"

namespace client {
namespace {

std::string MakeMessageId() {
  std::random_device random;
  char id[64];
  std::snprintf(id, sizeof(id), "<%08x%08x.%lld@zarvo.invalid>", random(), random(),
                static_cast<long long>(std::time(nullptr)));
  return id;
}

}  // namespace

int CommandMemo(int argc, char** argv) {
  Args args;
  const char* usage =
      "zarvo memo DB [--folder F] --subject S --from ADDR --to ADDR [--to ADDR]... "
      "[--cc ADDR]... [--bcc ADDR]... [--body FILE] [--attach FILE]... [--form FORM] "
      "[--date RFC822-DATE] [--wait SECONDS]";
  // Flags not in this list are refused here with the usage text, before any file or database is
  // touched.
  if (!ParseMailboxArgs(argc, argv,
                        {"--folder", "--subject", "--from", "--to", "--cc", "--bcc", "--body",
                         "--attach", "--form", "--date", "--wait"},
                        {}, 1, &args, usage)) {
    return ExitUsage;
  }
  if (args.Has("--wait") && !ApplyWaitOption(args.Value("--wait")))
    return ExitUsage;
  if (!args.Has("--subject") || !args.Has("--from") || !args.Has("--to")) {
    PrintError("memo needs --subject, --from and --to");
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  // Without --date the memo is dated now, with a zero offset. A --date replaces both the seconds
  // and the offset parsed from it.
  nnotes::NoteTime date{static_cast<int64_t>(std::time(nullptr)), 0};
  if (args.Has("--date")) {
    long long seconds;
    int offset;
    if (!nnotes::ParseRfc822Date(args.Value("--date"), &seconds, &offset)) {
      PrintError("--date: not an RFC 822 date: " + args.Value("--date"));
      return ExitUsage;
    }
    date = {seconds, offset};
  }
  std::string body, error;
  // Without --body the body stays empty. A body or attachment file that cannot be read ends the
  // command with ExitFailed before the database is opened.
  if (args.Has("--body") && !ReadFile(args.Value("--body"), &body, &error)) {
    PrintError(error);
    return ExitFailed;
  }
  std::vector<nnotes::Attachment> attachments;
  for (const std::string& path : args.Values("--attach")) {
    nnotes::Attachment attachment;
    if (!ReadFile(path, &attachment.content, &error)) {
      PrintError(error);
      return ExitFailed;
    }
    // The attachment keeps only the last path component: "/tmp/a/report.pdf" becomes "report.pdf",
    // and "report.pdf" stays as it is.
    size_t slash = path.rfind('/');
    attachment.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    attachments.push_back(std::move(attachment));
  }

  // Starts as ExitUsage; OpenDatabaseOrSay gives the exit code to return when no handle comes
  // back.
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Write, &failure)};
  if (db.handle == 0)
    return failure;
  NOTEID folder;
  if (!ResolveFolder(db.handle, args, "Inbox", &folder))
    return ExitUsage;

  // One paragraph naming each attachment is added after the body's paragraphs, in the order of
  // --attach. Each name matches a $FILE item stored below.
  nnotes::RichText text = nnotes::RichTextFromPlainText(body);
  for (const nnotes::Attachment& attachment : attachments) {
    nnotes::RichParagraph paragraph;
    paragraph.attachmentName = attachment.fileName;
    text.paragraphs.push_back(paragraph);
  }
  nnotes::Note note;
  // The form defaults to "Memo", and an empty --form leaves the Form item out entirely.
  std::string form = args.Value("--form", "Memo");
  if (!form.empty())
    note.items.push_back({"Form", nnotes::ItemType::Text, form});
  note.items.push_back({"From", nnotes::ItemType::Text, args.Value("--from")});
  note.items.push_back(
      {"SendTo", nnotes::ItemType::TextList, nnotes::EncodeTextList(args.Values("--to"))});
  // CopyTo and BlindCopyTo are written only when their flags were given, so a memo without them
  // has no such items.
  if (args.Has("--cc")) {
    note.items.push_back(
        {"CopyTo", nnotes::ItemType::TextList, nnotes::EncodeTextList(args.Values("--cc"))});
  }
  if (args.Has("--bcc")) {
    note.items.push_back(
        {"BlindCopyTo", nnotes::ItemType::TextList, nnotes::EncodeTextList(args.Values("--bcc"))});
  }
  note.items.push_back({"Subject", nnotes::ItemType::Text, args.Value("--subject")});
  note.items.push_back({"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime(date)});
  note.items.push_back({"$MessageID", nnotes::ItemType::Text, MakeMessageId()});
  note.items.push_back({"Body", nnotes::ItemType::RichText, nnotes::EncodeRichText(text)});
  for (const nnotes::Attachment& attachment : attachments) {
    note.items.push_back(
        {"$FILE", nnotes::ItemType::Attachment, nnotes::EncodeAttachment(attachment)});
  }
  NOTEID id = 0;
  // On success `id` receives the new note's id, which is printed alone on standard output.
  STATUS status = nnotes::StoreNewDocument(db.handle, &note, folder, &id);
  if (status != 0) {
    PrintError("the memo was not stored: " + DatabaseTrouble(status));
    // After a failed store the database is also checked and any damage reported.
    SayDamage(db.handle, args.positional[0]);
    return ExitFailed;
  }
  std::printf("%d\n", static_cast<int>(id));
  return ExitOk;
}

}  // namespace client
