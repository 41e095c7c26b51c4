// Holders for what the export of one note takes: the open note, the COM objects of its message
// file, and the file itself until the note is known to be exported. Each gives back what it
// holds when it goes out of scope, so every way out of a note's export gives back the same
// things in the same order.
#ifndef ZARVO_EXPORT_NOTE_HOLDERS_H_
#define ZARVO_EXPORT_NOTE_HOLDERS_H_

#include <string>

#include "host/holders.h"
#include "host/mapi_api.h"
#include "host/win32_api.h"

// A file that this export created: deleted when the holder goes, unless Keep() was called,
// so that a note that failed leaves no file that looks exported. The holder only ever names a
// file that the export itself created; one that existed before is never handed to it.
class CreatedFile {
 public:
  CreatedFile() = default;
  CreatedFile(const CreatedFile&) = delete;
  CreatedFile& operator=(const CreatedFile&) = delete;
  ~CreatedFile() {
    if (!path_.empty())
      DeleteFileW(path_.c_str());  // nothing to report if it fails: the note is failed anyway
  }

  // Takes charge of the file just created at `path`.
  void Hold(const std::u16string& path) { path_ = path; }
  // The file holds an exported note: it stays.
  void Keep() { path_.clear(); }

 private:
  std::u16string path_;
};

// What a note's message file takes. The members go in the reverse of their order here: the
// stream, the storage and the message are released in that order, and only then, when
// nothing holds the file any more, a file that is not kept is deleted.
struct MessageFileObjects {
  CreatedFile created;
  HeldInterface<IMessage> message;
  HeldInterface<IStorage> storage;
  HeldInterface<IStream> stream;
};

#endif  // ZARVO_EXPORT_NOTE_HOLDERS_H_
