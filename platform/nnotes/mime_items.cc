// MIME notes: a message's header fields become header items (To as SendTo, Cc as CopyTo,
// Bcc as BlindCopyTo, Date as PostedDate, Message-ID as $MessageID, other names with "-" as
// "_", never as an item the system decides on), its body becomes "Body" MIME part items;
// composing those items gives the message back. And the Notes MIME streams that read and write
// a note this way.
#include <algorithm>
#include <cstring>
#include <deque>

#include "host/notes_api.h"
#include "platform/common/header_text.h"
#include "platform/nnotes/handles.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/note_access.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"

namespace nnotes {
namespace {

constexpr const char* BodyItem = "Body";
constexpr const char* NativeMimeItem = "$NoteHasNativeMIME";
constexpr const char* HeaderEndItem = "$MIMEHeaderEnd";  // only when the blank line is absent
constexpr size_t ItemRoom = 4096;

// Where a header field goes that would land on an item the system decides on.
constexpr const char* HeaderItemPrefix = "$Header_";

}  // namespace

std::string ItemNameOfField(const std::string& rawName) {
  std::string field = TrimmedFieldName(rawName);
  static const struct {
    const char* field;
    const char* item;
  } mapped[] = {{"To", "SendTo"},
                {"Cc", "CopyTo"},
                {"Bcc", "BlindCopyTo"},
                {"Date", "PostedDate"},
                {"Message-ID", "$MessageID"}};
  for (const auto& m : mapped) {
    if (SameName(field, m.field))
      return m.item;
  }
  std::string name = field;
  std::replace(name.begin(), name.end(), '-', '_');
  // Items that the client sets and that the library, the filters and the client read to know
  // what a document is, how to send it and how to show it: its form, its body, the people and
  // the date that only their own fields fill, and every "$" item (the library's own state: the
  // MIME flags, the message ID, attachments, folders).
  static const char* const Reserved[] = {"Form",   BodyItem,      "SendTo",
                                         "CopyTo", "BlindCopyTo", "PostedDate"};
  bool reserved = !name.empty() && name[0] == '$';
  for (const char* item : Reserved)
    reserved = reserved || SameName(name, item);
  return reserved ? HeaderItemPrefix + name : name;
}

const Item* FindItem(const Note& note, const std::string& name) {
  for (const Item& item : note.items) {
    if (!SameName(item.name, name))
      continue;
    HeaderField field;
    if (item.type == ItemType::Rfc822Text && DecodeHeaderField(item.value, &field) &&
        !SameName(ItemNameOfField(field.name), name))
      continue;  // stored before its field was kept off this name
    return &item;
  }
  return nullptr;
}

namespace {

// Composed text kept in blocks of about 1 MB, each given back once it has been read: a large
// message is not held whole beside the note's items while its reader collects it.
class BlockText : public TextSink {
 public:
  void Append(std::string_view piece) override {
    while (!piece.empty()) {
      if (blocks_.empty() || blocks_.back().size() >= BlockSize)
        blocks_.emplace_back();
      std::string& last = blocks_.back();
      if (last.empty() && piece.size() >= BlockSize)
        last.reserve(BlockSize);
      size_t take = std::min(piece.size(), BlockSize - last.size());
      last.append(piece.data(), take);
      piece.remove_prefix(take);
    }
  }

  bool AtEnd() const { return blocks_.empty(); }

  // Copies up to `maximum` bytes into `buffer`, giving back each block read to its end.
  size_t Read(char* buffer, size_t maximum) {
    size_t done = 0;
    while (done < maximum && !blocks_.empty()) {
      const std::string& front = blocks_.front();
      size_t take = std::min(maximum - done, front.size() - position_);
      std::memcpy(buffer + done, front.data() + position_, take);
      done += take;
      position_ += take;
      if (position_ == front.size()) {
        blocks_.pop_front();
        position_ = 0;
      }
    }
    return done;
  }

 private:
  static constexpr size_t BlockSize = size_t{1} << 20;
  std::deque<std::string> blocks_;
  size_t position_ = 0;
};

struct MimeStream {
  std::shared_ptr<OpenNote> note;  // the note read from; null for a stream opened to write
  bool writing = false;
  bool itemized = false;  // the note took the text: the stream can give it no more
  std::string text;       // what is written
  BlockText composed;     // what is read
};

}  // namespace

void ItemizeMime(const std::string& mimeText, Note* note) {
  std::string text;
  text.reserve(mimeText.size() + ItemRoom);
  text.append(mimeText);
  ItemizeMime(std::move(text), note);
}

void ItemizeMime(std::string&& mimeText, Note* note) {
  // Text with CRLF line ends already (as the filters write it) is parsed as it stands.
  bool loneLineFeed = false;
  for (size_t at = mimeText.find('\n'); at != std::string::npos && !loneLineFeed;
       at = mimeText.find('\n', at + 1)) {
    loneLineFeed = at == 0 || mimeText[at - 1] != '\r';
  }
  if (loneLineFeed)
    mimeText = NormalizeLineEndings(mimeText);
  // The largest body part keeps the text's own block, and its item then keeps that block.
  MimeMessage message = ParseMessage(std::move(mimeText));
  // Header items of an earlier body go, as do items the new header fields replace.
  std::vector<Item> kept;
  for (Item& item : note->items) {
    bool replaced = item.type == ItemType::Rfc822Text || item.type == ItemType::MimePart ||
                    SameName(item.name, BodyItem) || SameName(item.name, HeaderEndItem) ||
                    SameName(item.name, NativeMimeItem);
    for (const HeaderField& field : message.fields) {
      replaced = replaced || SameName(item.name, ItemNameOfField(field.name));
    }
    if (!replaced)
      kept.push_back(std::move(item));
  }
  note->items = std::move(kept);
  note->items.reserve(note->items.size() + message.fields.size() + message.segments.size() + 2);
  for (HeaderField& field : message.fields) {
    note->items.push_back(
        Item{ItemNameOfField(field.name), ItemType::Rfc822Text, EncodeHeaderField(field)});
    field = HeaderField();  // its item holds it now
  }
  if (message.headerEnd != "\r\n") {
    note->items.push_back(Item{HeaderEndItem, ItemType::Text, message.headerEnd});
  }
  // Each segment goes once its item holds it.
  for (; !message.segments.empty(); message.segments.pop_front()) {
    note->items.push_back(
        Item{BodyItem, ItemType::MimePart, EncodeMimeSegment(std::move(message.segments.front()))});
  }
  note->items.push_back(Item{NativeMimeItem, ItemType::Text, "1"});
}

namespace {

// The charset parameter of the Content-Type among `fields`, when it is a text type (or any
// type, with `anyType`); "" otherwise.
std::string CharsetOfFields(const std::vector<HeaderField>& fields, bool anyType) {
  for (const HeaderField& field : fields) {
    if (!SameName(TrimmedFieldName(field.name), "Content-Type"))
      continue;
    std::string type = mail::DecodeHeaderText(field.rawValue.substr(0, field.rawValue.find(';')));
    if (!anyType && !SameName(type.substr(0, 5), "text/"))
      return "";
    return mail::HeaderParameter(field.rawValue, "charset").value_or("");
  }
  return "";
}

}  // namespace

std::string DeclaredCharset(const Note& note) {
  std::vector<HeaderField> top;
  for (const Item& item : note.items) {
    HeaderField field;
    if (item.type == ItemType::Rfc822Text && DecodeHeaderField(item.value, &field))
      top.push_back(std::move(field));
  }
  std::string charset = CharsetOfFields(top, true);
  for (const Item& item : note.items) {
    if (!charset.empty())
      break;
    if (item.type != ItemType::MimePart)
      continue;
    WithValue(item, [&charset](std::string_view value) {
      MimeSegmentView segment;
      if (DecodeMimeSegment(value, &segment) && !segment.header.empty())
        charset = CharsetOfFields(ParseMessage(std::string(segment.header)).fields, false);
    });
  }
  return charset;
}

STATUS ComposeMime(const Note& note, TextSink* out) {
  if (!HasMime(note))
    return ErrNoMime;
  // The fields and the header end first, wherever their items stand; then the segments, each
  // read in place from its item, so that no body is copied before it goes out.
  MessageComposer composer(out);
  std::string_view headerEnd = "\r\n";
  for (const Item& item : note.items) {
    if (item.type == ItemType::Rfc822Text) {
      HeaderField field;
      if (DecodeHeaderField(item.value, &field))
        composer.AddField(field.name, field.rawValue, field.stray);
    } else if (item.type != ItemType::MimePart && SameName(item.name, HeaderEndItem)) {
      headerEnd = item.value;
    }
  }
  composer.AddHeaderEnd(headerEnd);
  for (const Item& item : note.items) {
    if (item.type != ItemType::MimePart)
      continue;
    STATUS status = WithValue(item, [&composer](std::string_view value) {
      MimeSegmentView segment;
      if (DecodeMimeSegment(value, &segment))
        composer.AddSegment(segment);
    });
    if (status != 0)
      return status;
  }
  composer.Finish();
  return 0;
}

}  // namespace nnotes

using nnotes::ErrInvalidArgument;
using nnotes::ErrInvalidHandle;

extern "C" STATUS LNPUBLIC NotesOpenMimeStream(NOTEHANDLE note, const char* itemName,
                                               WORD nameLength, DWORD flags, DHANDLE* stream) {
  if (stream == nullptr)
    return ErrInvalidArgument;
  *stream = 0;
  NOTES_FAULT_POINT("NotesOpenMimeStream");
  auto stateful = std::make_shared<nnotes::MimeStream>();
  if (flags & MIME_STREAM_OPEN_WRITE) {
    stateful->writing = true;
  } else {
    auto open = nnotes::NoteOf(note);
    if (!open)
      return ErrInvalidHandle;
    if (itemName != nullptr && !nnotes::SameName(std::string(itemName, nameLength), "Body")) {
      return nnotes::ErrItemNotFound;
    }
    STATUS status = nnotes::ComposeMime(open->note, &stateful->composed);
    if (status != 0)
      return status;
    stateful->note = open;
  }
  *stream = nnotes::AddHandle(nnotes::HandleKind::MimeStream, stateful);
  return *stream != 0 ? 0 : nnotes::ErrNoMemory;
}

extern "C" STATUS LNPUBLIC NotesReadMimeStream(char* buffer, DWORD* length, DWORD maximum,
                                               DHANDLE stream) {
  if (length == nullptr)
    return ErrInvalidArgument;
  *length = 0;
  NOTES_FAULT_POINT("NotesReadMimeStream");
  auto s = nnotes::Lookup<nnotes::MimeStream>(nnotes::HandleKind::MimeStream, stream);
  if (!s || s->writing)
    return ErrInvalidHandle;
  if (buffer == nullptr)
    return ErrInvalidArgument;
  if (s->composed.AtEnd())
    return MIME_STREAM_END;
  size_t chunk = s->composed.Read(buffer, maximum);
  *length = static_cast<DWORD>(chunk);
  return 0;
}

extern "C" STATUS LNPUBLIC NotesWriteMimeStream(const char* data, DWORD length, DHANDLE stream) {
  NOTES_FAULT_POINT("NotesWriteMimeStream");
  auto s = nnotes::Lookup<nnotes::MimeStream>(nnotes::HandleKind::MimeStream, stream);
  if (!s || !s->writing)
    return ErrInvalidHandle;
  if (data == nullptr && length != 0)
    return ErrInvalidArgument;
  if (s->itemized)
    return ErrInvalidArgument;  // what was written before went to the note
  // A first piece gets room beyond it for what the items of its largest part add around that
  // part's content, which is built in this block (ItemizeMime).
  if (s->text.empty())
    s->text.reserve(static_cast<size_t>(length) + nnotes::ItemRoom);
  s->text.append(data, length);
  return 0;
}

extern "C" STATUS LNPUBLIC NotesItemizeMimeStream(NOTEHANDLE note, const char* itemName,
                                                  WORD nameLength, DWORD /*flags*/,
                                                  DHANDLE stream) {
  NOTES_FAULT_POINT("NotesItemizeMimeStream");
  auto s = nnotes::Lookup<nnotes::MimeStream>(nnotes::HandleKind::MimeStream, stream);
  auto open = nnotes::NoteOf(note);
  if (!s || !s->writing || !open)
    return ErrInvalidHandle;
  if (itemName == nullptr || !nnotes::SameName(std::string(itemName, nameLength), "Body")) {
    return ErrInvalidArgument;
  }
  // The note takes the text, so that a message of many MB is not held twice; the stream holds
  // nothing after it, and refuses a second itemize or write rather than storing what is left.
  if (s->itemized)
    return ErrInvalidArgument;
  nnotes::ItemizeMime(std::move(s->text), &open->note);
  s->text.clear();
  s->itemized = true;
  return 0;
}

extern "C" STATUS LNPUBLIC NotesCloseMimeStream(DHANDLE stream) {
  NOTES_FAULT_POINT("NotesCloseMimeStream");
  return nnotes::RemoveHandle(nnotes::HandleKind::MimeStream, stream) ? 0 : ErrInvalidHandle;
}
