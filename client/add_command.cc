// zarvo add: stores received mail (.eml files, or every message of an mbox file) as MIME mail
// documents, one transaction per message, and prints each new note ID. An mbox is read
// message by message (client/mbox.h) and each message stored as it comes, so that a mailbox
// exported from another system, tens of GB of it, takes the memory of its largest message;
// the bytes read and messages stored show on a terminal, and an interrupt stops the run
// between two messages, keeping what was stored.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/args.h"
#include "client/client_host.h"
#include "client/commands.h"
#include "client/interrupt.h"
#include "client/mbox.h"
#include "client/progress.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/status.h"

namespace client {
namespace {

// Closes a file descriptor at scope exit.
struct OpenedFile {
  int fd;
  ~OpenedFile() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The bytes of the file open at `fd`, at most `size` of them: a file that grows while it is
// read (a mailbox another program appends to) ends where it ended when it was opened, and one
// cut short since ends where it ends now.
MboxReader::Source FileSource(int fd, size_t size, const std::string& path) {
  return [fd, left = size, path](char* buffer, size_t want, std::string* error) mutable -> long {
    while (left > 0) {
      ssize_t n = ::read(fd, buffer, std::min(want, left));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        *error = path + ": read error: " + std::strerror(errno);
        return -1;
      }
      left = n == 0 ? 0 : left - static_cast<size_t>(n);
      return static_cast<long>(n);
    }
    return 0;
  };
}

// One run of add: where it stores, and what came of it so far.
class Adder {
 public:
  Adder(DBHANDLE db, const std::string& dbPath, NOTEID folder)
      : db_(db), dbPath_(dbPath), folder_(folder) {}

  // Stores `text`, received mail known to the user as `where`, and prints its note ID. A
  // message that is no RFC 822 text, or whose header is over the limit, is said and left
  // out; the run goes on. False, after saying so, when the database can take no more
  // messages (full, locked past the wait, damaged): the run stops.
  bool Store(std::string text, const std::string& where) {
    std::string why;
    if (!LooksLikeMessage(text, &why)) {
      Fail(where + ": not an RFC 822 message: " + why);
      return true;
    }
    if (!HeaderWithinLimit(text, &why)) {
      Fail(where + ": not stored: " + why);
      return true;
    }
    nnotes::Note note;
    note.items.push_back(nnotes::Item{"Form", nnotes::ItemType::Text, "Memo"});
    nnotes::ItemizeMessage(text, &note);
    std::string().swap(text);  // the note's items hold it now
    NOTEID id = 0;
    STATUS status = nnotes::StoreNewDocument(db_, &note, folder_, &id);
    if (StopsTheCommand(status) || status == nnotes::ErrDatabaseDamaged) {
      // The messages after this one would fail alike: said once, and the command stops.
      Fail(where + ": not stored: " + DatabaseTrouble(status));
      SayDamage(db_, dbPath_);
      PrintError("stopped: " + std::to_string(stored_) +
                 " messages were stored before it; it and the messages after it were not");
      stopped_ = true;
      return false;
    }
    if (status != 0) {
      Fail(where + ": not stored: " + StatusLine(status));
      return true;
    }
    ++stored_;
    SetByteProgress(bytesRead_, stored_);
    PrintOutputAboveProgress(std::to_string(static_cast<int>(id)));
    return true;
  }

  // Stores every message of the mbox file at `path`. False when the run stops: the database
  // can take no more, or an interrupt came.
  bool StoreMbox(const std::string& path) {
    size_t size = 0;
    std::string error;
    OpenedFile file{OpenRegularFile(path, &size, &error)};
    if (file.fd < 0) {
      Fail(path + ": " + error);
      return true;
    }
    MboxReader reader(FileSource(file.fd, size, path));
    size_t before = bytesRead_;
    while (!Interrupted()) {
      std::string message;
      MboxReader::Step step = reader.Next(&message, &error);
      bytesRead_ = before + reader.BytesRead();
      if (step == MboxReader::Step::End)
        return true;
      std::string where = path + " message " + std::to_string(reader.Number());
      if (step == MboxReader::Step::Failed) {
        Fail(reader.Number() == 0 ? path + ": " + error + "; nothing of this file was added"
                                  : error + "; message " + std::to_string(reader.Number()) +
                                        " and the rest of the file were not added");
        return true;
      }
      last_ = where;
      if (step == MboxReader::Step::Odd)
        Fail(where + " " + error);
      else if (!Store(std::move(message), where))
        return false;
      SetByteProgress(bytesRead_, stored_);
    }
    return false;
  }

  // Says that something given was not added.
  void Fail(const std::string& line) {
    PrintError(line);
    failed_ = true;
  }
  // Remembers that `where` was handled, the last one so far.
  void Handled(const std::string& where) { last_ = where; }

  size_t Stored() const { return stored_; }
  bool Failed() const { return failed_; }
  // Whether the database could take no more messages (said when it happened).
  bool Stopped() const { return stopped_; }
  // The last message or file handled ("" before the first).
  const std::string& Last() const { return last_; }

 private:
  DBHANDLE db_;
  std::string dbPath_;
  NOTEID folder_;
  size_t stored_ = 0;
  size_t bytesRead_ = 0;  // of all mbox files so far
  bool failed_ = false;
  bool stopped_ = false;
  std::string last_;
};

// The folder named by --folder (default Inbox; "" stores in no folder), made when missing
// with --create-folder. False after saying why, with *exitStatus set.
bool AddFolder(DBHANDLE db, const Args& args, NOTEID* folder, int* exitStatus) {
  std::string name = args.Value("--folder", "Inbox");
  *folder = 0;
  if (name.empty() || nnotes::FindFolder(db, name, folder) == 0)
    return true;
  if (!args.Has("--create-folder")) {
    PrintError("no folder named \"" + name +
               "\" (see: zarvo folders DB; --create-folder makes it)");
    *exitStatus = ExitUsage;
    return false;
  }
  STATUS status = nnotes::CreateFolder(db, name, folder);
  if (status == 0)
    return true;
  PrintError("cannot make the folder \"" + name + "\": " + DatabaseTrouble(status) +
             "; nothing was added");
  SayDamage(db, args.positional[0]);
  *exitStatus = ExitFailed;
  return false;
}

// The bytes of all `paths` (0 for one that cannot be looked at: it is said when it is read).
size_t TotalSize(const std::vector<std::string>& paths) {
  size_t total = 0;
  for (const std::string& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
      total += static_cast<size_t>(info.st_size);
  }
  return total;
}

}  // namespace

int CommandAdd(int argc, char** argv) {
  Args args;
  std::string error;
  const char* usage =
      "zarvo add DB [--folder F [--create-folder]] [--mbox] [--wait SECONDS] FILE...";
  if (!ParseArgs(argc, argv, 0, {"--folder", "--wait"}, {"--create-folder", "--mbox"}, &args,
                 &error) ||
      args.positional.size() < 2) {
    if (!error.empty())
      PrintError(error);
    PrintError(std::string("usage: ") + usage);
    return ExitUsage;
  }
  if (args.Has("--wait") && !ApplyWaitOption(args.Value("--wait")))
    return ExitUsage;
  int failure = ExitUsage;
  OpenedDatabase db{OpenDatabaseOrSay(args.positional[0], DatabaseUse::Write, &failure)};
  if (db.handle == 0)
    return failure;
  NOTEID folder = 0;
  if (!AddFolder(db.handle, args, &folder, &failure))
    return failure;

  std::vector<std::string> files(args.positional.begin() + 1, args.positional.end());
  Adder adder(db.handle, args.positional[0], folder);
  CatchInterrupts();
  bool mbox = args.Has("--mbox");
  if (mbox)
    BeginByteProgress(TotalSize(files));
  bool goOn = true;
  for (size_t f = 0; f < files.size() && goOn && !Interrupted(); ++f) {
    const std::string& path = files[f];
    if (mbox) {
      goOn = adder.StoreMbox(path);
      continue;
    }
    std::string content;
    if (!ReadFile(path, &content, &error)) {
      adder.Fail(error);
    } else {
      goOn = adder.Store(WithoutEnvelopeLine(std::move(content)), path);
    }
    adder.Handled(path);
  }
  EndProgress();
  if (Interrupted() && !adder.Stopped()) {
    PrintError(
        "stopped " +
        (adder.Last().empty() ? std::string("before the first message") : "after " + adder.Last()) +
        ": " + std::to_string(adder.Stored()) +
        " messages were stored; what follows was not added");
    return InterruptedExitStatus();
  }
  return goOn && !adder.Failed() ? ExitOk : ExitFailed;
}

}  // namespace client
