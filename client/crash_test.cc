// Tests of a mail database whose writer was killed outright: what the writer reported as
// stored is there, whole, and the database stays sound.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "host/notes_api.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/nnotes/nnotes.h"
#include "platform/testing/temp_dir.h"

namespace {

std::string NumberedMessage(int n) {
  std::string text = "From: sender" + std::to_string(n) +
                     "@example.org\nTo: x@example.org\nSubject: Message " + std::to_string(n) +
                     "\nMessage-ID: <" + std::to_string(n) + "@example.org>\n\n";
  for (int line = 0; line < 40; ++line) {
    text += "Line " + std::to_string(line) + " of message " + std::to_string(n) +
            " with some text to give it weight.\n";
  }
  return text;
}

// A process killed in the middle of adding messages leaves a sound database in which every
// note it reported as stored reads back whole. It is killed as it makes its 5000th write to
// the database file or its log, some 300 messages in: in the middle of storing one.
TEST(CrashTest, KilledWhileAddingLeavesEveryStoredNoteWhole) {
  if (!client::CanTrace())
    GTEST_SKIP() << "strace cannot trace processes here (not installed, or ptrace not permitted)";
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(client::RunZarvo({"new", db}).exitStatus, 0);
  std::vector<std::string> args = {"add", db};
  for (int n = 0; n < 1000; ++n) {
    args.push_back(dir.Write("m" + std::to_string(n) + ".eml", NumberedMessage(n)));
  }

  client::RunResult added = client::RunZarvoSignalled({"pwrite64", 5000, SIGKILL}, args);
  ASSERT_EQ(added.exitStatus, -1) << "the add finished before it could be killed";
  const std::string& printed = added.out;
  char buffer[4096];

  DBHANDLE handle = 0;
  ASSERT_EQ(nnotes::OpenDatabase(db, &handle), 0);
  EXPECT_EQ(nnotes::CheckDatabase(handle), "ok");
  std::vector<std::string> ids = client::Lines(printed);
  if (!printed.empty() && printed.back() != '\n')
    ids.pop_back();  // cut mid-line
  ASSERT_GE(ids.size(), 200u);
  std::vector<NOTEID> stored;
  ASSERT_EQ(nnotes::ListDocuments(handle, 0, &stored), 0);
  ASSERT_GE(stored.size(), ids.size());
  // Notes were stored in file order, so the k-th note holds message k.
  for (size_t k = 0; k < stored.size(); ++k) {
    SCOPED_TRACE(k);
    if (k < ids.size()) {
      EXPECT_EQ(std::to_string(stored[k]), ids[k]);
    }
    NOTEHANDLE note = 0;
    ASSERT_EQ(NotesOpenNote(handle, stored[k], OPEN_NOTE_AS_MIME, &note), 0);
    DHANDLE stream = 0;
    ASSERT_EQ(NotesOpenMimeStream(note, "Body", 4, MIME_STREAM_OPEN_READ, &stream), 0);
    std::string mime;
    DWORD length = 0;
    while (NotesReadMimeStream(buffer, &length, sizeof(buffer), stream) == 0) {
      mime.append(buffer, length);
    }
    NotesCloseMimeStream(stream);
    NotesCloseNote(note);
    EXPECT_EQ(mime, nnotes::NormalizeLineEndings(NumberedMessage(static_cast<int>(k))));
  }
  nnotes::CloseDatabase(handle);
}

}  // namespace
