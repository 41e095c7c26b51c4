// Databases and notes: the host's database calls, and the Notes operations on notes and
// items (open, create, update, delete, close, note info, item presence and text).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "host/notes_api.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace {

// Shifts the seconds by the offset and formats them as UTC, which gives the wall clock of the
// note's zone. For example, seconds 0 with offset 90 becomes 5400, printed as "1970-01-01 01:30:00
// +0130".
std::string TimeText(const NoteTime& time) {
  std::time_t local = static_cast<std::time_t>(time.seconds + time.offsetMinutes * 60);
  std::tm parts{};
  gmtime_r(&local, &parts);
  char text[48];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  int offset = time.offsetMinutes < 0 ? -time.offsetMinutes : time.offsetMinutes;
  char zone[16];
  std::snprintf(zone, sizeof(zone), " %c%02d%02d", time.offsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return std::string(text) + zone;
}

// Matched after TrimmedFieldName and without regard to case, so "cc" counts as "Cc".
bool IsAddressField(const std::string& rawName) {
  std::string name = TrimmedFieldName(rawName);
  for (const char* field :
       {"From", "To", "Cc", "Bcc", "Reply-To", "Sender", "Resent-To", "Resent-Cc", "Resent-From"}) {
    if (SameName(name, field))
      return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty())
      text += ", ";
    text += entry;
  }
  return text;
}

}  // namespace

// Callers here read a null result as ErrInvalidHandle.
std::shared_ptr<Database> DatabaseOf(DBHANDLE handle) {
  return Lookup<Database>(HandleKind::Database, handle);
}

std::shared_ptr<OpenNote> NoteOf(NOTEHANDLE handle) {
  return Lookup<OpenNote>(HandleKind::Note, handle);
}

// Undecodable values read as "" rather than as a status, and MIME parts read as "". `note` is used
// only to find the charset for raw header fields and may be null.
std::string ItemText(const Item& item, const Note* note) {
  switch (item.type) {
    case ItemType::Text:
    case ItemType::Number:
      return item.value;
    case ItemType::TextList:
      return Join(DecodeTextList(item.value));
    case ItemType::Time: {
      NoteTime time;
      return DecodeTime(item.value, &time) ? TimeText(time) : std::string();
    }
    case ItemType::Rfc822Text: {
      HeaderField field;
      if (!DecodeHeaderField(item.value, &field))
        return std::string();
      // Finding the message's charset reads its parts: only raw 8-bit bytes need it.
      bool eightBit = std::any_of(field.rawValue.begin(), field.rawValue.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      // Without a note or 8-bit bytes, the declared charset is "".
      std::string declared = eightBit && note != nullptr ? DeclaredCharset(*note) : "";
      // Address fields decode as a list and come back joined with ", ".
      if (IsAddressField(field.name))
        return Join(DecodeAddressList(field.rawValue, declared));
      return DecodeHeaderText(field.rawValue, declared);
    }
    case ItemType::RichText: {
      RichText text;
      if (!DecodeRichText(item.value, &text))
        return std::string();
      std::string plain;
      // Paragraphs are joined by "\n", and the runs within each paragraph are joined with nothing
      // between them.
      for (const RichParagraph& paragraph : text.paragraphs) {
        if (!plain.empty())
          plain += "\n";
        for (const RichRun& run : paragraph.runs)
          plain += run.text;
      }
      return plain;
    }
    case ItemType::Attachment: {
      Attachment attachment;
      return DecodeAttachment(item.value, &attachment) ? attachment.fileName : std::string();
    }
    case ItemType::MimePart:
      return std::string();
  }
  return std::string();
}

// A note counts as MIME when it has the $NoteHasNativeMIME item or any MIME part item.
bool HasMime(const Note& note) {
  if (note.Find("$NoteHasNativeMIME") != nullptr)
    return true;
  for (const Item& item : note.items) {
    if (item.type == ItemType::MimePart)
      return true;
  }
  return false;
}

// The database is opened only to create it. It is dropped on return and no handle is made.
STATUS CreateDatabase(const std::string& path) {
  STATUS status;
  std::unique_ptr<Database> database = Database::Open(path, OpenMode::Create, &status);
  return database ? 0 : status;
}

STATUS OpenDatabase(const std::string& path, DBHANDLE* handle) {
  return OpenDatabase(path, /*readOnly=*/false, handle);
}

STATUS OpenDatabase(const std::string& path, bool readOnly, DBHANDLE* handle) {
  *handle = 0;
  STATUS status;
  std::shared_ptr<Database> database =
      Database::Open(path, readOnly ? OpenMode::ReadOnly : OpenMode::ReadWrite, &status);
  if (!database)
    return status;
  *handle = AddHandle(HandleKind::Database, database);
  return *handle != 0 ? 0 : ErrNoMemory;
}

STATUS CloseDatabase(DBHANDLE handle) {
  return RemoveHandle(HandleKind::Database, handle) ? 0 : ErrInvalidHandle;
}

STATUS ListFolders(DBHANDLE handle, std::vector<FolderInfo>* folders) {
  auto database = DatabaseOf(handle);
  return database ? database->ListFolders(folders) : ErrInvalidHandle;
}

STATUS FindFolder(DBHANDLE handle, const std::string& name, NOTEID* folder) {
  auto database = DatabaseOf(handle);
  return database ? database->FindFolder(name, folder) : ErrInvalidHandle;
}

STATUS CreateFolder(DBHANDLE handle, const std::string& name, NOTEID* folder) {
  auto database = DatabaseOf(handle);
  return database ? database->CreateFolder(name, folder) : ErrInvalidHandle;
}

STATUS ListDocuments(DBHANDLE handle, NOTEID folder, std::vector<NOTEID>* ids) {
  auto database = DatabaseOf(handle);
  return database ? database->ListDocuments(folder, ids) : ErrInvalidHandle;
}

STATUS StoreNewDocument(DBHANDLE handle, Note* note, NOTEID folder, NOTEID* id) {
  auto database = DatabaseOf(handle);
  if (!database)
    return ErrInvalidHandle;
  // Clearing the ID makes StoreNote store a new note even when `note` was read from a database.
  // The new-note listener is not told here.
  note->id = 0;
  STATUS status = database->StoreNote(note, folder);
  if (status == 0 && id != nullptr)
    *id = note->id;
  return status;
}

STATUS ReadNote(DBHANDLE handle, NOTEID id, Note* note) {
  auto database = DatabaseOf(handle);
  return database ? database->LoadNote(id, note) : ErrInvalidHandle;
}

void ItemizeMessage(const std::string& mimeText, Note* note) {
  ItemizeMime(mimeText, note);
}

std::string CheckDatabase(DBHANDLE handle) {
  auto database = DatabaseOf(handle);
  return database ? database->IntegrityCheck() : "invalid handle";
}

// Unlike the string form, a bad handle here gives a status and leaves `report` untouched.
STATUS CheckDatabase(DBHANDLE handle, CheckReport* report) {
  auto database = DatabaseOf(handle);
  if (!database)
    return ErrInvalidHandle;
  database->Check(report);
  return 0;
}

STATUS WaitUntilWritable(DBHANDLE handle) {
  auto database = DatabaseOf(handle);
  return database ? database->ProbeWrite() : ErrInvalidHandle;
}

DamageSeen DamageFound(DBHANDLE handle) {
  auto database = DatabaseOf(handle);
  return database ? database->Damage() : DamageSeen();
}

void SetNewNoteListener(std::function<void(NOTEID id)> listener) {
  State().newNoteListener = std::move(listener);
}

STATUS TakeFailure(DBHANDLE handle) {
  auto database = DatabaseOf(handle);
  return database ? database->TakeFailure() : ErrInvalidHandle;
}

STATUS AppendLog(DBHANDLE handle, const LogEntry& entry) {
  auto database = DatabaseOf(handle);
  return database ? database->AppendLog(entry) : ErrInvalidHandle;
}

STATUS ReadLog(DBHANDLE handle, std::vector<LogEntry>* entries) {
  auto database = DatabaseOf(handle);
  return database ? database->ReadLog(entries) : ErrInvalidHandle;
}

}  // namespace nnotes

using nnotes::ErrInvalidArgument;
using nnotes::ErrInvalidHandle;
using nnotes::ErrItemNotFound;
using nnotes::ErrNoMemory;

extern "C" STATUS LNPUBLIC NotesOpenNote(DBHANDLE database, NOTEID id, DWORD /*flags*/,
                                         NOTEHANDLE* note) {
  if (note == nullptr)
    return ErrInvalidArgument;
  *note = 0;
  NOTES_FAULT_POINT("NotesOpenNote");
  auto db = nnotes::DatabaseOf(database);
  if (!db)
    return ErrInvalidHandle;
  // The open note holds its own reference to the database object, which therefore lives as long as
  // the note.
  auto open = std::make_shared<nnotes::OpenNote>();
  open->database = db;
  STATUS status = db->LoadNote(id, &open->note, db);
  if (status != 0)
    return status;
  // MIME notes are stored as MIME, so every open hands them over as MIME.
  *note = nnotes::AddHandle(nnotes::HandleKind::Note, open);
  return *note != 0 ? 0 : ErrNoMemory;
}

extern "C" STATUS LNPUBLIC NotesCloseNote(NOTEHANDLE note) {
  NOTES_FAULT_POINT("NotesCloseNote");
  return nnotes::RemoveHandle(nnotes::HandleKind::Note, note) ? 0 : ErrInvalidHandle;
}

extern "C" STATUS LNPUBLIC NotesCreateNote(DBHANDLE database, NOTEHANDLE* note) {
  if (note == nullptr)
    return ErrInvalidArgument;
  *note = 0;
  NOTES_FAULT_POINT("NotesCreateNote");
  auto db = nnotes::DatabaseOf(database);
  if (!db)
    return ErrInvalidHandle;
  // A new note keeps ID 0 until NotesUpdateNote stores it.
  auto open = std::make_shared<nnotes::OpenNote>();
  open->database = db;
  *note = nnotes::AddHandle(nnotes::HandleKind::Note, open);
  return *note != 0 ? 0 : ErrNoMemory;
}

extern "C" STATUS LNPUBLIC NotesUpdateNote(NOTEHANDLE note, WORD /*flags*/) {
  NOTES_FAULT_POINT("NotesUpdateNote");
  auto open = nnotes::NoteOf(note);
  if (!open)
    return ErrInvalidHandle;
  // Taken before storing, since StoreNote gives the note its ID. Only a note's first store reaches
  // the listener, and it is called with no lock held here.
  bool created = open->note.id == 0;
  STATUS status = open->database->StoreNote(&open->note);
  if (status == 0 && created && nnotes::State().newNoteListener)
    nnotes::State().newNoteListener(open->note.id);
  return status;
}

extern "C" STATUS LNPUBLIC NotesDeleteNote(DBHANDLE database, NOTEID id, WORD /*flags*/) {
  NOTES_FAULT_POINT("NotesDeleteNote");
  auto db = nnotes::DatabaseOf(database);
  if (!db)
    return ErrInvalidHandle;
  return db->DeleteNote(id);
}

extern "C" void LNPUBLIC NotesGetNoteInfo(NOTEHANDLE note, WORD what, void* value) {
  // The call returns nothing, so a fault or a null `value` is not reported. A bad handle writes 0,
  // and an unknown `what` writes nothing.
  if (fault::Check("NotesGetNoteInfo", nullptr) || value == nullptr)
    return;
  auto open = nnotes::NoteOf(note);
  switch (what) {
    case NOTE_INFO_ID: {
      NOTEID id = open ? open->note.id : 0;
      std::memcpy(value, &id, sizeof(id));
      break;
    }
    case NOTE_INFO_FLAGS: {
      WORD flags = open ? open->note.flags : 0;
      std::memcpy(value, &flags, sizeof(flags));
      break;
    }
    default:
      break;
  }
}

extern "C" STATUS LNPUBLIC NotesItemPresent(NOTEHANDLE note, const char* name, WORD nameLength,
                                            void* /*itemBlock*/, WORD* dataType,
                                            void* /*valueBlock*/, DWORD* valueLength) {
  NOTES_FAULT_POINT("NotesItemPresent");
  auto open = nnotes::NoteOf(note);
  if (!open)
    return ErrInvalidHandle;
  if (name == nullptr)
    return ErrInvalidArgument;
  // The name is nameLength bytes and need not end with a NUL. NotesGetItemText instead takes a
  // NUL-ended name.
  const nnotes::Item* item = nnotes::FindItem(open->note, std::string(name, nameLength));
  if (item == nullptr)
    return ErrItemNotFound;
  if (dataType != nullptr)
    *dataType = static_cast<WORD>(item->type);
  if (valueLength != nullptr)
    *valueLength = static_cast<DWORD>(nnotes::ValueSize(*item));
  return 0;
}

extern "C" WORD LNPUBLIC NotesGetItemText(NOTEHANDLE note, const char* name, char* buffer,
                                          WORD limit) {
  if (buffer == nullptr || limit == 0)
    return 0;
  // Cleared first, so every early return leaves an empty string.
  buffer[0] = '\0';
  if (fault::Check("NotesGetItemText", nullptr))
    return 0;
  auto open = nnotes::NoteOf(note);
  if (!open || name == nullptr)
    return 0;
  const nnotes::Item* item = nnotes::FindItem(open->note, name);
  if (item == nullptr)
    return 0;
  std::string text = nnotes::ItemText(*item, &open->note);
  // The limit holds the terminating NUL; cut at a character boundary before it.
  size_t length = text.size();
  // For example, with limit 4 and text "abé" (bytes 61 62 C3 A9), length becomes 3. text[3] is a
  // continuation byte, so it backs up to 2 and copies "ab".
  if (length > static_cast<size_t>(limit) - 1) {
    length = static_cast<size_t>(limit) - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

extern "C" BOOL LNPUBLIC NotesNoteHasMime(NOTEHANDLE note) {
  if (fault::Check("NotesNoteHasMime", nullptr))
    return FALSE;
  auto open = nnotes::NoteOf(note);
  // A bad handle reads as no MIME, as an injected fault does.
  return open && nnotes::HasMime(open->note) ? TRUE : FALSE;
}
