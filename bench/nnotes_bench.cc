// How fast the stand-in Notes library stores received messages and reads notes back as MIME:
// notes added per second, and notes opened and read as MIME per second.
//   nnotes_bench [COUNT] [SIZE]     defaults: 10000 messages of 20000 bytes
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "host/notes_api.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/temp_dir.h"

int main(int argc, char** argv) {
  // Without arguments the run is 10,000 messages of 20,000 bytes; the second argument is read as
  // decimal.
  int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  size_t size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  testhost::TempDir dir;
  std::string path = dir.File("bench.db");
  if (nnotes::CreateDatabase(path) != 0)
    return 1;
  DBHANDLE db = 0;
  if (nnotes::OpenDatabase(path, &db) != 0)
    return 1;
  NOTEID inbox = 0;
  nnotes::FindFolder(db, "Inbox", &inbox);

  // Every message is built before the add clock starts, so making the text is not counted in the
  // add rate.
  std::vector<std::string> messages;
  for (int n = 0; n < count; ++n)
    messages.push_back(bench::MessageOfSize(n, size));

  bench::Stopwatch addClock;
  std::vector<NOTEID> ids;
  for (const std::string& message : messages) {
    nnotes::Note note;
    // The Form item is set before ItemizeMessage is given the note.
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    nnotes::ItemizeMessage(message, &note);
    NOTEID id = 0;
    if (nnotes::StoreNewDocument(db, &note, inbox, &id) != 0)
      return 1;
    // The read pass opens exactly these IDs, in the order they were stored.
    ids.push_back(id);
  }
  double addSeconds = addClock.Seconds();

  bench::Stopwatch readClock;
  size_t bytes = 0;
  // One buffer, static so it is off the stack, takes every chunk of every stream.
  static char buffer[16192];
  for (NOTEID id : ids) {
    NOTEHANDLE note = 0;
    if (NotesOpenNote(db, id, OPEN_NOTE_AS_MIME, &note) != 0)
      return 1;
    DHANDLE stream = 0;
    if (NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream) != 0)
      return 1;
    DWORD length = 0;
    // Reads chunks of at most sizeof(buffer) bytes until the call returns non-zero, adding each
    // chunk's length to bytes.
    while (NotesReadMimeStream(buffer, &length, sizeof(buffer), stream) == 0)
      bytes += length;
    NotesCloseMimeStream(stream);
    NotesCloseNote(note);
  }
  double readSeconds = readClock.Seconds();
  nnotes::CloseDatabase(db);

  std::printf("nnotes: %d messages of %zu bytes\n", count, size);
  std::printf("  added:           %8.0f notes/s  (%.2f s)\n", count / addSeconds, addSeconds);
  // bytes / 1e6 gives the decimal megabytes of MIME text read.
  std::printf("  opened and read: %8.0f notes/s  (%.2f s, %.1f MB)\n", count / readSeconds,
              readSeconds, bytes / 1e6);
  std::printf("  peak memory:     %8.1f MiB\n", bench::PeakMemoryMiB());
  return 0;
}
