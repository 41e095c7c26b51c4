#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunZarvo;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ExportCommandTest, ExportsTheSelectionAndReportsTheCounts) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  client::RunResult added = RunZarvo({"add", db, ZARVO_SAMPLES "/mail/01-plain.eml",
                                      ZARVO_SAMPLES "/mail/05-attachments.eml",
                                      ZARVO_SAMPLES "/mail/10-thread-reply.eml"});
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::string out = dir.File("out");

  client::RunResult exported = RunZarvo({"export", db, "--to", out});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  for (const char* line :
       {"  Halvenby Dunmarrow Version 1.0 Started", "  Number of Messages Processed: 3",
        "  Number of Messages Exported: 3", "  Number of Skipped Messages Exported: 0"}) {
    EXPECT_TRUE(Contains(exported.err, line)) << line << "\n" << exported.err;
  }
  for (const char* name :
       {"Lunch on Thursday.msg", "Contract and figures.msg", "Re Lunch on Thursday.msg"}) {
    EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;
  }
  // The log keeps what was shown.
  EXPECT_TRUE(Contains(RunZarvo({"log", db}).out, "Number of Messages Exported: 3"));

  // Only the given IDs, into a folder that already holds their names.
  client::RunResult again = RunZarvo({"export", db, "--id", Lines(added.out)[0], "--to", out});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(std::filesystem::exists(out + "/Lunch on Thursday_1.msg"));
  EXPECT_TRUE(Contains(again.err, "Number of Messages Processed: 1"));

  // An empty folder is an empty selection.
  client::RunResult empty = RunZarvo({"export", db, "--folder", "Drafts", "--to", out});
  EXPECT_EQ(empty.exitStatus, 0) << empty.err;
  EXPECT_TRUE(Contains(empty.err, "Number of Messages Processed: 0"));
}

TEST(ExportCommandTest, RefusesWhatItCannotDo) {
  testhost::TempDir dir;
  std::string db = dir.File("mail.db");
  ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
  std::string readOnly = dir.File("read-only");
  ::mkdir(readOnly.c_str(), 0500);
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char* message;
  };
  const Case cases[] = {
      {{"export", db, "--id", "12345", "--to", dir.File("o")}, 2, "no document with note ID"},
      {{"export", db, "--folder", "Nope", "--to", dir.File("o")}, 2, "no folder named"},
      {{"export", db}, 2, "usage:"},
      {{"export", dir.File("missing.db"), "--to", dir.File("o")}, 2, "no such database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    client::RunResult r = RunZarvo(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
  }
  if (::geteuid() != 0) {  // root writes anywhere
    client::RunResult r = RunZarvo({"export", db, "--to", readOnly});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "cannot write message files")) << r.err;
  }
}

}  // namespace
