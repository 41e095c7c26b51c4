#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "client/run_zarvo.h"
#include "platform/nnotes/mime_tree.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::RunZarvo;

std::vector<std::string> SampleMessages() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(ZARVO_SAMPLES "/mail")) {
    if (entry.path().extension() == ".eml")
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class MailCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.File("mail.db");
    ASSERT_EQ(RunZarvo({"new", db_}).exitStatus, 0);
  }
  std::string Add(const std::string& file, const std::string& folder = "Inbox") {
    client::RunResult r = RunZarvo({"add", db_, "--folder", folder, file});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }
  testhost::TempDir dir_;
  std::string db_;
};

TEST_F(MailCommandsTest, EveryMessageAddedReadsBackUnchangedButForLineEndings) {
  std::vector<std::string> files = SampleMessages();
  ASSERT_GE(files.size(), 10u);
  std::vector<std::string> args = {"add", db_};
  args.insert(args.end(), files.begin(), files.end());
  client::RunResult added = RunZarvo(args);
  ASSERT_EQ(added.exitStatus, 0) << added.err;
  std::vector<std::string> ids = Lines(added.out);
  ASSERT_EQ(ids.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    client::RunResult shown = RunZarvo({"show", db_, ids[i], "--mime"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_EQ(shown.out, nnotes::NormalizeLineEndings(testhost::ReadWholeFile(files[i])));
  }
}

// A file saved with a byte-order mark, a header that ends in a line of blanks and a body of
// arbitrary bytes is stored whole: the exporter reads back every byte of it, NULs and all,
// and the list shows its subject.
TEST_F(MailCommandsTest, OddFilesAreStoredWhole) {
  std::string body = std::string("bytes \0\x01\xFF\0 after NULs\n", 22) + "last line, no newline";
  std::string message = "Subject: Odd one\nFrom: a@example.org\n \t\n" + body;
  std::string id = Add(dir_.Write("odd.eml", "\xEF\xBB\xBF" + message));
  ASSERT_FALSE(id.empty());
  client::RunResult shown = RunZarvo({"show", db_, id, "--mime"});
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out, nnotes::NormalizeLineEndings(message));
  EXPECT_EQ(Lines(RunZarvo({"list", db_}).out), std::vector<std::string>{id + "\tMemo\tOdd one"});
}

TEST_F(MailCommandsTest, ListShowsFormAndDecodedSubjectAndFoldersCountDocuments) {
  std::string plain = Add(ZARVO_SAMPLES "/mail/01-plain.eml");
  std::string cyrillic = Add(ZARVO_SAMPLES "/mail/08-cyrillic.eml", "Sent");
  client::RunResult list = RunZarvo({"list", db_});
  ASSERT_EQ(list.exitStatus, 0);
  EXPECT_EQ(Lines(list.out),
            (std::vector<std::string>{plain + "\tMemo\tLunch on Thursday",
                                      cyrillic +
                                          "\tMemo\t\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"
                                          " \xD0\xB2\xD1\x81\xD0\xB5\xD0\xBC"}));
  EXPECT_EQ(Lines(RunZarvo({"list", db_, "--folder", "sent"}).out).size(), 1u);
  std::vector<std::string> folders = Lines(RunZarvo({"folders", db_}).out);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_NE(folders[0].find("\tInbox\t1"), std::string::npos);
  EXPECT_NE(folders[1].find("\tSent\t1"), std::string::npos);
  EXPECT_NE(folders[2].find("\tDrafts\t0"), std::string::npos);
  client::RunResult show = RunZarvo({"show", db_, plain});
  EXPECT_NE(show.out.find("Subject (RFC822 text): Lunch on Thursday"), std::string::npos)
      << show.out;
}

TEST_F(MailCommandsTest, AMemoIsRichTextAndReadsAsMimeLikeReceivedMail) {
  std::string body = dir_.Write("body.txt", "Dear all,\n\nthe *plan* is at https://example.org.\n");
  std::string attachment = dir_.Write("plan.pdf", std::string("%PDF-1.4\x00\x01", 10));
  client::RunResult memo = RunZarvo(
      {"memo", db_, "--subject", "Plan", "--from", "Ada <ada@example.org>", "--to",
       "bob@example.org", "--to", "Carol <carol@example.org>", "--bcc", "dan@example.org", "--body",
       body, "--attach", attachment, "--date", "Tue, 01 Dec 2026 09:15:00 +0100"});
  ASSERT_EQ(memo.exitStatus, 0) << memo.err;
  std::string id = Lines(memo.out).at(0);
  client::RunResult show = RunZarvo({"show", db_, id});
  EXPECT_NE(show.out.find("Body (rich text)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("$FILE (attached file): plan.pdf (10 bytes)"), std::string::npos);
  client::RunResult mime = RunZarvo({"show", db_, id, "--mime"});
  ASSERT_EQ(mime.exitStatus, 0) << mime.err;
  for (const char* expected : {"Subject: Plan", "carol@example.org", "Bcc: dan@example.org",
                               "plan.pdf", "text/html", "text/plain"}) {
    EXPECT_NE(mime.out.find(expected), std::string::npos) << expected << "\n" << mime.out;
  }
  // Reading it as MIME did not change the stored memo.
  EXPECT_EQ(RunZarvo({"show", db_, id}).out, show.out);

  client::RunResult formless = RunZarvo({"memo", db_, "--subject", "No form", "--from",
                                         "a@example.org", "--to", "b@example.org", "--form", ""});
  ASSERT_EQ(formless.exitStatus, 0) << formless.err;
  EXPECT_NE(RunZarvo({"list", db_}).out.find(Lines(formless.out).at(0) + "\t\tNo form"),
            std::string::npos);
}

TEST_F(MailCommandsTest, BadInputIsRefusedClearlyAndLosesNothing) {
  std::string kept = Add(ZARVO_SAMPLES "/mail/01-plain.eml");
  std::string dbBefore = RunZarvo({"list", db_}).out;
  std::string foreign = dir_.Write("foreign.db", "just some text\n");
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    const char* message;
  };
  const Case cases[] = {
      {{"add", dir_.File("missing.db"), ZARVO_SAMPLES "/mail/01-plain.eml"}, 2, "no such database"},
      {{"list", foreign}, 2, "not a zarvo mail database"},
      {{"add", db_, "--folder", "Nope", ZARVO_SAMPLES "/mail/01-plain.eml"},
       2,
       "no folder named \"Nope\""},
      {{"show", db_, "999999"}, 2, "no document with note ID 999999"},
      {{"show", db_, "abc"}, 2, "not a note ID"},
      {{"add", db_, dir_.Write("bad.eml", std::string("\x89PNG\r\n\x1a\n\0\0", 10))},
       1,
       "not an RFC 822 message"},
      {{"add", db_, dir_.Write("empty.eml", "")}, 1, "the file is empty"},
      {{"add", db_, "--mbox", dir_.Write("broken.mbox", "Subject: x\n\nno separator\n")},
       1,
       "not an mbox file"},
      {{"add", db_, dir_.File("no-such-file.eml")}, 1, "No such file"},
      {{"add", db_, dir_.Path()}, 1, "is a folder"},
      {{"new", db_}, 1, "already exists"},
      {{"memo", db_, "--subject", "x"}, 2, "memo needs --subject, --from and --to"},
      {{"memo", db_, "--subject", "x", "--from", "a@b", "--to", "c@d", "--date", "yesterday"},
       2,
       "not an RFC 822 date"},
      {{"list", db_, "--bogus"}, 2, "unknown option --bogus"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    client::RunResult r = RunZarvo(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunZarvo({"list", db_}).out, dbBefore);
  EXPECT_EQ(RunZarvo({"--help"}).exitStatus, 0);
  EXPECT_EQ(RunZarvo({"add", "--help"}).exitStatus, 0);
}

}  // namespace
