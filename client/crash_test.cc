#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
// note it reported as stored reads back whole.
TEST(CrashTest, KilledWhileAddingLeavesEveryStoredNoteWhole) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(client::RunZarvo({"new", db}).exitStatus, 0);
  std::vector<std::string> files;
  for (int n = 0; n < 3000; ++n) {
    files.push_back(dir.Write("m" + std::to_string(n) + ".eml", NumberedMessage(n)));
  }

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    std::string binary = client::ZarvoBinary();
    std::vector<std::string> args = {binary, "add", db};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string printed;
  char buffer[4096];
  while (std::count(printed.begin(), printed.end(), '\n') < 200) {
    ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0)
      break;
    printed.append(buffer, n);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  while (true) {  // what was printed before the kill
    ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n <= 0)
      break;
    printed.append(buffer, n);
  }
  close(out[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the add finished before it could be killed";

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
