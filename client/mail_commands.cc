// The client's mailbox commands: new, memo, list, show, folders, log, check (add has a file
// of its own: client/add_command.cc).

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/exported_note.h"
#include "client/visible_text.h"
#include "host/notes_api.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"

namespace client {
namespace {

bool Parse(int argc, char** argv, const std::set<std::string>& valueOptions,
           const std::set<std::string>& flags, size_t minPositional, Args* args,
           const char* usage) {
  std::string error;
  if (!ParseArgs(argc, argv, 0, valueOptions, flags, args, &error)) {
    PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return false;
  }
  if (args->positional.size() < minPositional) {
    PrintError(std::string("usage: ") + usage);
    return false;
  }
  return true;
}

// The folder named by --folder (default `fallback`, "" for none); false after saying why.
bool ResolveFolder(DBHANDLE db, const Args& args, const std::string& fallback, NOTEID* folder) {
  std::string name = args.Value("--folder", fallback);
  *folder = 0;
  if (name.empty())
    return true;
  if (nnotes::FindFolder(db, name, folder) == 0)
    return true;
  PrintError("no folder named \"" + name + "\" (see: zarvo folders DB)");
  return false;
}

bool ParseNoteId(const std::string& text, NOTEID* id) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
    return false;
  *id = static_cast<NOTEID>(value);
  return true;
}

std::string MakeMessageId() {
  std::random_device random;
  char id[64];
  std::snprintf(id, sizeof(id), "<%08x%08x.%lld@zarvo.invalid>", random(), random(),
                static_cast<long long>(std::time(nullptr)));
  return id;
}

std::string ItemTextOf(NOTEHANDLE note, const char* name) {
  char buffer[1024];
  NotesGetItemText(note, name, buffer, sizeof(buffer));
  return buffer;
}

const char* TypeName(nnotes::ItemType type) {
  switch (type) {
    case nnotes::ItemType::Text:
      return "text";
    case nnotes::ItemType::TextList:
      return "text list";
    case nnotes::ItemType::Time:
      return "time";
    case nnotes::ItemType::Number:
      return "number";
    case nnotes::ItemType::RichText:
      return "rich text";
    case nnotes::ItemType::MimePart:
      return "MIME part";
    case nnotes::ItemType::Rfc822Text:
      return "RFC822 text";
    case nnotes::ItemType::Attachment:
      return "attached file";
  }
  return "unknown";
}

}  // namespace

int CommandNew(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {}, {}, 1, &args, "zarvo new DB"))
    return ExitUsage;
  const std::string& path = args.positional[0];
  int failure = ExitUsage;
  if (!CanCreateDatabaseOrSay(path, &failure))
    return failure;
  STATUS status = nnotes::CreateDatabase(path);
  if (status != 0) {
    PrintError(path + ": cannot create the database: " + StatusLine(status));
    return ExitUsage;
  }
  return ExitOk;
}

int CommandMemo(int argc, char** argv) {
  Args args;
  const char* usage =
      "zarvo memo DB [--folder F] --subject S --from ADDR --to ADDR [--to ADDR]... "
      "[--cc ADDR]... [--bcc ADDR]... [--body FILE] [--attach FILE]... [--form FORM] "
      "[--date RFC822-DATE] [--wait SECONDS]";
  if (!Parse(argc, argv,
             {"--folder", "--subject", "--from", "--to", "--cc", "--bcc", "--body", "--attach",
              "--form", "--date", "--wait"},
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
    size_t slash = path.rfind('/');
    attachment.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    attachments.push_back(std::move(attachment));
  }

  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Write, &failure)};
  if (db.handle == 0)
    return failure;
  NOTEID folder;
  if (!ResolveFolder(db.handle, args, "Inbox", &folder))
    return ExitUsage;

  nnotes::RichText text = nnotes::RichTextFromPlainText(body);
  for (const nnotes::Attachment& attachment : attachments) {
    nnotes::RichParagraph paragraph;
    paragraph.attachmentName = attachment.fileName;
    text.paragraphs.push_back(paragraph);
  }
  nnotes::Note note;
  std::string form = args.Value("--form", "Memo");
  if (!form.empty())
    note.items.push_back({"Form", nnotes::ItemType::Text, form});
  note.items.push_back({"From", nnotes::ItemType::Text, args.Value("--from")});
  note.items.push_back(
      {"SendTo", nnotes::ItemType::TextList, nnotes::EncodeTextList(args.Values("--to"))});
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
  STATUS status = nnotes::StoreNewDocument(db.handle, &note, folder, &id);
  if (status != 0) {
    PrintError("the memo was not stored: " + DatabaseTrouble(status));
    SayDamage(db.handle, args.positional[0]);
    return ExitFailed;
  }
  std::printf("%d\n", static_cast<int>(id));
  return ExitOk;
}

int CommandList(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {"--folder"}, {}, 1, &args, "zarvo list DB [--folder F]")) {
    return ExitUsage;
  }
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  NOTEID folder;
  if (!ResolveFolder(db.handle, args, "", &folder))
    return ExitUsage;
  // What can be read is listed even where the database is damaged; what cannot is said
  // after it, and the status is 1.
  std::vector<NOTEID> ids;
  STATUS status = nnotes::ListDocuments(db.handle, folder, &ids);
  int result = ExitOk;
  for (NOTEID id : ids) {
    NOTEHANDLE note = 0;
    if (STATUS opened = NotesOpenNote(db.handle, id, OPEN_NOTE_AS_MIME, &note); opened != 0) {
      if (opened != nnotes::ErrDatabaseDamaged)
        PrintError("note " + std::to_string(static_cast<int>(id)) +
                   " cannot be read: " + StatusLine(opened));
      result = ExitFailed;
      continue;
    }
    // One line per document, its fields apart by tabs: a tab or line end in a value is
    // escaped as every control character is.
    std::printf("%d\t%s\t%s\n", static_cast<int>(id), Visible(ItemTextOf(note, "Form")).c_str(),
                Visible(ItemTextOf(note, "Subject")).c_str());
    NotesCloseNote(note);
  }
  std::fflush(stdout);
  if (status != 0) {
    PrintError("cannot list the documents" +
               std::string(ids.empty() ? "" : " past note " + std::to_string(ids.back())) + ": " +
               DatabaseTrouble(status));
    result = ExitFailed;
  }
  if (SayDamage(db.handle, args.positional[0]))
    result = ExitFailed;
  return result;
}

int CommandShow(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {}, {"--mime"}, 2, &args, "zarvo show DB ID [--mime]")) {
    return ExitUsage;
  }
  NOTEID id;
  if (!ParseNoteId(args.positional[1], &id)) {
    PrintError("not a note ID: " + args.positional[1]);
    return ExitUsage;
  }
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  nnotes::Note note;
  STATUS status = nnotes::ReadNote(db.handle, id, &note);
  if (status != 0 && status != nnotes::ErrNoteNotFound) {
    if (!SayDamage(db.handle, args.positional[0]))
      PrintError("cannot read note " + args.positional[1] + ": " + StatusLine(status));
    return ExitFailed;
  }
  if (status == nnotes::ErrNoteNotFound || note.noteClass != nnotes::NoteClassDocument) {
    PrintError("no document with note ID " + args.positional[1]);
    return ExitUsage;
  }
  if (args.Has("--mime")) {
    std::string mime;
    status = ReadAsExporter(db.handle, id, &mime);
    if (status != 0) {
      if (!SayDamage(db.handle, args.positional[0]))
        PrintError("cannot read note " + args.positional[1] + " as MIME: " + StatusLine(status));
      return ExitFailed;
    }
    // The text as stored, byte for byte, into a pipe or a file: it is data for another
    // program. Shown on a terminal, its control characters are escaped (line breaks and tabs
    // kept), so that a message cannot drive the terminal.
    if (::isatty(STDOUT_FILENO))
      mime = Visible(mime, Layout::kLineBreaks);
    std::fwrite(mime.data(), 1, mime.size(), stdout);
    return ExitOk;
  }
  std::printf("Note ID: %d\n", static_cast<int>(id));
  for (const nnotes::Item& item : note.items) {
    if (item.type == nnotes::ItemType::MimePart) {
      std::printf("%s (%s): %zu bytes\n", Visible(item.name).c_str(), TypeName(item.type),
                  item.value.size());
      continue;
    }
    std::string text = nnotes::ItemText(item, &note);
    if (item.type == nnotes::ItemType::Attachment) {
      nnotes::Attachment attachment;
      nnotes::DecodeAttachment(item.value, &attachment);
      text += " (" + std::to_string(attachment.content.size()) + " bytes)";
    }
    std::printf("%s (%s): %s\n", Visible(item.name).c_str(), TypeName(item.type),
                Visible(text, Layout::kLineBreaks).c_str());
  }
  return ExitOk;
}

int CommandFolders(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {}, {}, 1, &args, "zarvo folders DB"))
    return ExitUsage;
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  std::vector<nnotes::FolderInfo> folders;
  STATUS status = nnotes::ListFolders(db.handle, &folders);
  if (status != 0) {
    if (!SayDamage(db.handle, args.positional[0]))
      PrintError("cannot list the folders: " + StatusLine(status));
    return ExitFailed;
  }
  for (const nnotes::FolderInfo& folder : folders) {
    std::printf("%d\t%s\t%zu\n", static_cast<int>(folder.id), Visible(folder.name).c_str(),
                folder.documents);
  }
  return ExitOk;
}

int CommandLog(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {}, {}, 1, &args, "zarvo log DB"))
    return ExitUsage;
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  std::vector<nnotes::LogEntry> entries;
  STATUS status = nnotes::ReadLog(db.handle, &entries);
  for (const nnotes::LogEntry& entry : entries) {
    std::string text = entry.text;
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    std::printf("%s  %s\n", Visible(entry.time).c_str(), Visible(text).c_str());
  }
  if (status != 0) {
    std::fflush(stdout);
    if (!SayDamage(db.handle, args.positional[0]))
      PrintError("cannot read the log: " + StatusLine(status));
    return ExitFailed;
  }
  return ExitOk;
}

int CommandCheck(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, {}, {}, 1, &args, "zarvo check DB"))
    return ExitUsage;
  const std::string& path = args.positional[0];
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(path, DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  nnotes::CheckReport report;
  STATUS status = nnotes::CheckDatabase(db.handle, &report);
  if (status != 0) {
    PrintError("cannot check the database: " + StatusLine(status));
    return ExitFailed;
  }
  if (report.integrity == std::vector<std::string>{"ok"}) {
    std::printf("integrity: ok\n");
  } else {
    std::printf("integrity: %zu problems found by SQLite's integrity check\n",
                report.integrity.size());
    for (const std::string& line : report.integrity)
      std::printf("  %s\n", Visible(line).c_str());
  }
  size_t read = report.documents + report.folders + report.otherNotes;
  std::printf("notes: %zu of %zu read (%zu documents, %zu folders, %zu others)%s\n", read,
              read + report.unreadable.size(), report.documents, report.folders, report.otherNotes,
              report.notesListed ? "" : "; the list of notes ends early");
  if (!report.unreadable.empty()) {
    std::printf("not readable:");
    for (NOTEID id : report.unreadable)
      std::printf(" %d", static_cast<int>(id));
    std::printf("\n");
  }
  std::printf("folder memberships: %zu read%s\n", report.memberships,
              report.membershipsRead ? "" : "; the rest cannot be read");
  std::printf("log: %zu lines read%s\n", report.logLines,
              report.logRead ? "" : "; the rest cannot be read");
  std::fflush(stdout);
  if (report.Whole())
    return ExitOk;
  PrintError(path + ": the database is damaged" +
             (report.unreadable.empty()
                  ? std::string()
                  : ": " + std::to_string(report.unreadable.size()) + " notes cannot be read") +
             "; what is readable is listed above");
  return ExitFailed;
}

}  // namespace client
