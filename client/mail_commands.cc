// The client's commands that show a mailbox: list, show, folders, log. (new and check are in
// client/database_commands.cc, memo in client/memo_command.cc, add in client/add_command.cc.)

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/exported_note.h"
#include "client/mailbox_args.h"
#include "client/visible_text.h"
#include "host/notes_api.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"

namespace client {
namespace {

// Accepts only a whole decimal number, with nothing after it, from INT32_MIN to UINT32_MAX, and
// converts it to NOTEID. Both a negative form (list prints IDs with %d) and an unsigned form are
// taken. An empty text or one like "12x" fails, and *id is then left as it was.
bool ParseNoteId(const std::string& text, NOTEID* id) {
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
    return false;
  *id = static_cast<NOTEID>(value);
  return true;
}

std::string ItemTextOf(NOTEHANDLE note, const char* name) {
  // The value comes back through a fixed 1024-byte buffer, the size passed to NotesGetItemText, so
  // the returned string holds no more than that buffer.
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
  // Reached only for a value of the enum that no case names.
  return "unknown";
}

}  // namespace

int CommandList(int argc, char** argv) {
  Args args;
  // One positional argument, the database, and --folder as an option that takes a value; the last
  // argument is the usage line.
  if (!ParseMailboxArgs(argc, argv, {"--folder"}, {}, 1, &args, "zarvo list DB [--folder F]")) {
    return ExitUsage;
  }
  // failure is passed to OpenDatabaseOrSay and returned when no handle comes back; ExitUsage is
  // only its value before the call.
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
      // Damage is not said per note here: SayDamage at the end reports the damaged database once,
      // while any other failure names its note.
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
  // Flushed before anything goes to standard error, so that in a combined output the listed lines
  // come before the message about what could not be listed.
  std::fflush(stdout);
  if (status != 0) {
    // ids.back() is the last note gathered before the listing stopped; with none gathered, the
    // message names no note.
    PrintError("cannot list the documents" +
               std::string(ids.empty() ? "" : " past note " + std::to_string(ids.back())) + ": " +
               DatabaseTrouble(status));
    result = ExitFailed;
  }
  // Checked even after a full listing, so a damaged database makes the status 1 even when the
  // listing and every note succeeded.
  if (SayDamage(db.handle, args.positional[0]))
    result = ExitFailed;
  return result;
}

int CommandShow(int argc, char** argv) {
  Args args;
  if (!ParseMailboxArgs(argc, argv, {}, {"--mime"}, 2, &args, "zarvo show DB ID [--mime]")) {
    return ExitUsage;
  }
  NOTEID id;
  // The ID is checked before the database is opened, so a malformed ID is a usage error (status 2)
  // whatever the database.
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
  // A missing note is not a read failure: it falls through to the no-document message below, as
  // does a note that is not a document, both with status 2.
  if (status != 0 && status != nnotes::ErrNoteNotFound) {
    // The generic message is printed only when SayDamage returns false, so a damaged database is
    // not reported twice.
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
    // The MIME form is read as the exporter reads it, into a string that may hold any bytes, NULs
    // included, which fwrite below writes whole.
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
    // A MIME part's value is not shown, only its length in bytes.
    if (item.type == nnotes::ItemType::MimePart) {
      std::printf("%s (%s): %zu bytes\n", Visible(item.name).c_str(), TypeName(item.type),
                  item.value.size());
      continue;
    }
    std::string text = nnotes::ItemText(item, &note);
    // An attachment's decoded content size is added after its text, as in "plan.pdf (10 bytes)".
    if (item.type == nnotes::ItemType::Attachment) {
      nnotes::Attachment attachment;
      nnotes::DecodeAttachment(item.value, &attachment);
      text += " (" + std::to_string(attachment.content.size()) + " bytes)";
    }
    // Line breaks in a value are kept while its other control characters are escaped, so a
    // multi-line value prints across lines.
    std::printf("%s (%s): %s\n", Visible(item.name).c_str(), TypeName(item.type),
                Visible(text, Layout::kLineBreaks).c_str());
  }
  return ExitOk;
}

int CommandFolders(int argc, char** argv) {
  Args args;
  if (!ParseMailboxArgs(argc, argv, {}, {}, 1, &args, "zarvo folders DB"))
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
    // One line per folder: its ID, its name and how many documents it holds, apart by tabs.
    std::printf("%d\t%s\t%zu\n", static_cast<int>(folder.id), Visible(folder.name).c_str(),
                folder.documents);
  }
  return ExitOk;
}

int CommandLog(int argc, char** argv) {
  Args args;
  if (!ParseMailboxArgs(argc, argv, {}, {}, 1, &args, "zarvo log DB"))
    return ExitUsage;
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Read, &failure)};
  if (db.handle == 0)
    return failure;
  std::vector<nnotes::LogEntry> entries;
  // Entries read before a failure are still printed, and the failure is said after them.
  STATUS status = nnotes::ReadLog(db.handle, &entries);
  for (const nnotes::LogEntry& entry : entries) {
    std::string text = entry.text;
    // One trailing line end is dropped so that each entry takes one output line; any other line
    // end in it is escaped by Visible.
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    std::printf("%s  %s\n", Visible(entry.time).c_str(), Visible(text).c_str());
  }
  if (status != 0) {
    // Flushed so that the printed entries come before the error in a shared output.
    std::fflush(stdout);
    if (!SayDamage(db.handle, args.positional[0]))
      PrintError("cannot read the log: " + StatusLine(status));
    return ExitFailed;
  }
  return ExitOk;
}

}  // namespace client
