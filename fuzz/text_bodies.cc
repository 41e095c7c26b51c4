// The text bodies of the fuzz targets: compressed RTF and RTF bodies, and mail stored as the
// client's `add` stores it, read back as the exporter reads it. Also the table of every body.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/mbox.h"
#include "fuzz/fuzz_bodies.h"
#include "host/notes_api.h"
#include "platform/converter/rtf/rtf_compressed.h"
#include "platform/converter/rtf/rtf_html.h"
#include "platform/nnotes/nnotes.h"

namespace fuzzing {
namespace {

// An mbox file can split into very many messages; the rest adds no new paths.
constexpr size_t MaxMessages = 16;
// The block an mbox is read in: small, as a fuzz input is.
constexpr size_t MboxBlock = 61;
// The database is made afresh after this many inputs, so it does not grow through a run.
constexpr int InputsPerDatabase = 500;
constexpr DWORD MimeChunk = 16192;

// A mail database of this process, made on first use and again every InputsPerDatabase
// inputs.
class ScratchDatabase {
 public:
  ~ScratchDatabase() { Drop(); }

  DBHANDLE Get() {
    if (handle_ != 0 && ++uses_ < InputsPerDatabase)
      return handle_;
    Drop();
    const char* folder = std::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && *folder ? folder : "/tmp") + "/zarvo-fuzz-" +
            std::to_string(getpid()) + ".db";
    std::remove(path_.c_str());
    if (nnotes::CreateDatabase(path_) != 0 || nnotes::OpenDatabase(path_, &handle_) != 0)
      handle_ = 0;
    uses_ = 0;
    return handle_;
  }

 private:
  void Drop() {
    if (handle_ != 0)
      nnotes::CloseDatabase(handle_);
    handle_ = 0;
    if (!path_.empty())
      std::remove(path_.c_str());
  }

  DBHANDLE handle_ = 0;
  int uses_ = 0;
  std::string path_;
};

// The MIME text of a stored note, read as the exporter reads it.
void ReadBack(DBHANDLE database, NOTEID id) {
  NOTEHANDLE note = 0;
  if (NotesOpenNote(database, id, OPEN_NOTE_AS_MIME, &note) != 0)
    return;
  DHANDLE stream = 0;
  if (NotesNoteHasMime(note) &&
      NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream) == 0) {
    std::string buffer(MimeChunk, '\0');
    while (true) {
      DWORD length = 0;
      if (NotesReadMimeStream(&buffer[0], &length, MimeChunk, stream) != 0 || length == 0)
        break;
    }
    NotesCloseMimeStream(stream);
  }
  NotesCloseNote(note);
}

}  // namespace

Reach ReadRtf(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string rtf;
  bool unpacked = converter::DecompressRtf(input, &rtf);
  if (unpacked)
    converter::ExtractRtfBody(rtf);
  converter::ExtractRtfBody(input);
  return unpacked ? Reach::Taken : Reach::Refused;
}

Reach StoreMail(const uint8_t* data, size_t size) {
  static ScratchDatabase database;
  DBHANDLE db = database.Get();
  if (db == 0)
    return Reach::Refused;
  std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> messages;
  std::string error;
  if (content.compare(0, 5, "From ") == 0) {
    // Read in small blocks, so that lines and separators fall across them.
    size_t at = 0;
    client::MboxReader reader(
        [&content, &at](char* buffer, size_t want, std::string*) -> long {
          size_t n = std::min(want, content.size() - at);
          std::memcpy(buffer, content.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        MboxBlock);
    std::string message;
    client::MboxReader::Step step;
    while (messages.size() < MaxMessages &&
           (step = reader.Next(&message, &error)) != client::MboxReader::Step::End &&
           step != client::MboxReader::Step::Failed) {
      if (step == client::MboxReader::Step::Message)
        messages.push_back(std::move(message));
    }
  } else {
    messages.push_back(client::WithoutEnvelopeLine(content));
  }
  Reach reach = Reach::Refused;
  for (size_t m = 0; m < messages.size() && m < MaxMessages; ++m) {
    if (!client::LooksLikeMessage(messages[m], &error) ||
        !client::HeaderWithinLimit(messages[m], &error)) {
      continue;
    }
    nnotes::Note note;
    note.items.push_back(nnotes::Item{"Form", nnotes::ItemType::Text, "Memo"});
    nnotes::ItemizeMessage(messages[m], &note);
    NOTEID id = 0;
    if (nnotes::StoreNewDocument(db, &note, 0, &id) == 0) {
      ReadBack(db, id);
      reach = Reach::Taken;
    }
  }
  return reach;
}

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"msg_read", ReadMessageFile},
      {"msg_to_mime", MessageFileToMime},
      {"mime_to_msg", MimeToMessageFile},
      {"rtf", ReadRtf},
      {"mail_store", StoreMail},
      {"msg_struct", MessageFileToMime},
      {"tnef", ReadTnef},
      {"ical", ReadCalendar},
  };
  return targets;
}

}  // namespace fuzzing
