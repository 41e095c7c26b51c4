// The client's export and import under a failure of each platform call in turn, run as the
// user runs them: the real zarvo binary, then its real --resume. For every N, zarvo runs with
// ZARVO_TEST_FAIL_CALL=N, which fails the Nth call the filter makes into the stand-in
// platform; the sweep ends with the first run that says it never reached its Nth call. After
// every failed run: the run said that something failed (exit status 1, or a failure on
// standard error) and its counts are true; the export folder holds nothing but whole message
// files, with no hidden temporary file, placeholder or numbered copy; the importer left no
// temporary file; every document of the database is in a folder. Then --resume, with nothing
// failing, completes the job with each note or file exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Lines;
using client::Names;
using client::RunResult;
using client::RunZarvo;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr char AlphaMail[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Subject: Alpha\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "Message-ID: <alpha@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Lunch on Thursday?\r\n";

constexpr char BravoMail[] =
    "From: Carol Clerk <carol@example.org>\r\n"
    "To: Dan Drum <dan@example.org>\r\n"
    "Subject: Bravo\r\n"
    "Date: Wed, 02 Dec 2026 10:00:00 +0100\r\n"
    "Message-ID: <bravo@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "See the sheet.\r\n"
    "--b\r\n"
    "Content-Type: text/csv; name=\"figures.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"figures.csv\"\r\n"
    "\r\n"
    "a,b\r\n1,2\r\n"
    "--b--\r\n";

constexpr char CharlieMail[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Subject: Charlie\r\n"
    "Date: Thu, 03 Dec 2026 11:30:00 +0100\r\n"
    "Message-ID: <charlie@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Agreed.\r\n";

// Copies the database and its write-ahead log, if any, from `from` to `to`.
void CopyDatabase(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(to + suffix, ignored);
    if (std::filesystem::exists(from + suffix))
      std::filesystem::copy_file(from + suffix, to + suffix);
  }
}

// Runs zarvo with `args` and the Nth platform call of its filter failing, its temporary
// files in `tmp`. *failed is the operation that failed, "" when the run never reached it.
RunResult RunFailing(int nth, const std::string& tmp, const std::vector<std::string>& args,
                     std::string* failed) {
  ::setenv("ZARVO_TEST_FAIL_CALL", std::to_string(nth).c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  RunResult run = RunZarvo(args);
  ::unsetenv("ZARVO_TEST_FAIL_CALL");
  failed->clear();
  std::smatch match;
  std::string said = "zarvo: test: call " + std::to_string(nth);
  static const std::regex reached(": test: call [0-9]+ failed \\(([^)]+)\\)");
  if (std::regex_search(run.err, match, reached) && Contains(run.err, said + " failed"))
    *failed = match[1];
  else
    EXPECT_TRUE(Contains(run.err, said + " not reached")) << "the run did not say\n" << run.err;
  return run;
}

// Whether a run's standard error says that something failed: a line beyond the run's log
// lines (other than those of failed notes), its summary and the test's own line.
bool SaysFailure(const std::string& err) {
  static const std::regex said(
      "^(zarvo: (?!exported |message files in |test: |[0-9]+ of [0-9]+ message files imported)|"
      "[0-9-]+ [0-9:]+  Failed)");
  for (const std::string& line : Lines(err)) {
    if (std::regex_search(line, said))
      return true;
  }
  return false;
}

// The note IDs of the documents of `folder` ("" for the whole database), by `zarvo list`.
std::multiset<std::string> Documents(const std::string& db, const std::string& folder) {
  std::vector<std::string> args = {"list", db};
  if (!folder.empty())
    args.insert(args.end(), {"--folder", folder});
  RunResult listed = RunZarvo(args);
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  std::multiset<std::string> ids;
  for (const std::string& line : Lines(listed.out))
    ids.insert(line.substr(0, line.find('\t')));
  return ids;
}

// The subjects of the documents of `folder`, by `zarvo list`.
std::multiset<std::string> Subjects(const std::string& db, const std::string& folder) {
  RunResult listed = RunZarvo({"list", db, "--folder", folder});
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  std::multiset<std::string> subjects;
  for (const std::string& line : Lines(listed.out))
    subjects.insert(line.substr(line.rfind('\t') + 1));
  return subjects;
}

// The documents of the database that no folder holds: `zarvo list` of each folder that
// `zarvo folders` counts documents in, against `zarvo list` of the whole database.
std::multiset<std::string> OutsideEveryFolder(const std::string& db) {
  RunResult folders = RunZarvo({"folders", db});
  EXPECT_EQ(folders.exitStatus, 0) << folders.err;
  std::multiset<std::string> outside = Documents(db, "");
  for (const std::string& line : Lines(folders.out)) {
    size_t name = line.find('\t') + 1, count = line.rfind('\t');
    if (line.substr(count + 1) == "0")
      continue;
    for (const std::string& id : Documents(db, line.substr(name, count - name)))
      outside.erase(id);
  }
  return outside;
}

// A count from a summary line: the number before `label` (" of " for the imported files), or
// -1 when the line does not say it.
long Count(const std::string& err, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(err, match, std::regex(pattern)))
    return -1;
  return std::stol(match[1]);
}

class ClientFaultSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("TMPDIR"))
      previousTmp_ = previous;
    std::string db = dir_.File("mail.db");
    ASSERT_EQ(RunZarvo({"new", db}).exitStatus, 0);
    RunResult added =
        RunZarvo({"add", db, dir_.Write("alpha.eml", AlphaMail), dir_.Write("bravo.eml", BravoMail),
                  dir_.Write("charlie.eml", CharlieMail)});
    ASSERT_EQ(added.exitStatus, 0) << added.err;
    // The files a run with nothing failing writes, byte for byte.
    clean_ = dir_.File("clean");
    RunResult exported = RunZarvo({"export", db, "--to", clean_, "--quiet"});
    ASSERT_EQ(exported.exitStatus, 0) << exported.err;
    for (const std::string& name : Names(clean_))
      cleanFiles_[name] = testhost::ReadWholeFile(clean_ + "/" + name);
    ASSERT_EQ(cleanFiles_.size(), 3u);
    db_ = db;
  }
  void TearDown() override {
    if (previousTmp_)
      ::setenv("TMPDIR", previousTmp_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // What is wrong with the export folder `out` after a run: "" when it holds only whole files
  // of a clean export (all of them with `complete`), and nothing else.
  std::string CheckExportFolder(const std::string& out, bool complete) {
    std::string wrong;
    std::set<std::string> names = Names(out);
    for (const std::string& name : names) {
      auto clean = cleanFiles_.find(name);
      if (clean == cleanFiles_.end())
        wrong += name + " is no file of a clean export\n";
      else if (testhost::ReadWholeFile(out + "/" + name) != clean->second)
        wrong += name + " is not the whole file a clean export writes\n";
    }
    if (complete && names.size() < cleanFiles_.size())
      wrong += std::to_string(cleanFiles_.size() - names.size()) + " files missing\n";
    return wrong;
  }

  testhost::TempDir dir_;
  std::string db_;
  std::string clean_;
  std::map<std::string, std::string> cleanFiles_;
  std::optional<std::string> previousTmp_;
};

TEST_F(ClientFaultSweepTest, EveryFailedCallOfAnExportIsSaidAndResumedToOneWholeFilePerNote) {
  auto start = std::chrono::steady_clock::now();
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("export, call " + std::to_string(nth) + " fails");
    std::string run = dir_.File("export." + std::to_string(nth));
    std::string db = run + "/mail.db", out = run + "/out", tmp = run + "/tmp";
    std::filesystem::create_directories(tmp);
    CopyDatabase(db_, db);
    std::string failed;
    RunResult failing = RunFailing(nth, tmp, {"export", db, "--to", out, "--quiet"}, &failed);
    SCOPED_TRACE("the failed call: " + (failed.empty() ? "none" : failed) + "\n" + failing.err);
    if (failed.empty()) {
      // The Nth call was never reached: the run did the whole job with nothing failing.
      EXPECT_EQ(failing.exitStatus, 0);
      EXPECT_EQ(CheckExportFolder(out, true), "");
      break;
    }
    EXPECT_EQ(CheckExportFolder(out, false), "");
    EXPECT_EQ(Names(tmp), std::set<std::string>{}) << "left in the temporary folder";
    long exported = Count(failing.err, "exported ([0-9]+), skipped");
    long failedNotes = Count(failing.err, "skipped [0-9]+, failed ([0-9]+);");
    auto files = static_cast<long>(Names(out).size());
    // A note counted exported has its whole file.
    EXPECT_LE(exported, files);
    if (failing.exitStatus == 0) {
      // A run that says it went well did the whole job.
      EXPECT_EQ(exported, 3);
      EXPECT_EQ(failedNotes, 0);
      EXPECT_EQ(CheckExportFolder(out, true), "") << "exit status 0, yet not every file";
    } else {
      EXPECT_EQ(failing.exitStatus, 1);
      EXPECT_TRUE(SaysFailure(failing.err)) << "exit status 1, and nothing said";
    }
    EXPECT_EQ(OutsideEveryFolder(db), std::multiset<std::string>{});

    RunResult resumed = RunZarvo({"export", db, "--to", out, "--resume", "--quiet"});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_EQ(CheckExportFolder(out, true), "") << "after --resume\n" << resumed.err;
    EXPECT_EQ(Names(tmp), std::set<std::string>{}) << "left in the temporary folder";
    std::filesystem::remove_all(run);
    if (HasFatalFailure() || nth > 5000)
      break;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The sweep's size and time, for whoever keeps it fast.
  std::printf("export: %d runs, the last one whole, in %lld ms\n", nth,
              static_cast<long long>(took.count()));
  EXPECT_GT(nth, 1);
}

TEST_F(ClientFaultSweepTest, EveryFailedCallOfAnImportIsSaidAndResumedToOneDocumentPerFile) {
  std::vector<std::string> files;
  std::multiset<std::string> all;
  for (const auto& [name, content] : cleanFiles_) {
    files.push_back(clean_ + "/" + name);
    all.insert(name.substr(0, name.size() - 4));
  }
  std::string empty = dir_.File("empty.db");
  ASSERT_EQ(RunZarvo({"new", empty}).exitStatus, 0);
  auto start = std::chrono::steady_clock::now();
  int nth = 1;
  for (;; ++nth) {
    SCOPED_TRACE("import, call " + std::to_string(nth) + " fails");
    std::string run = dir_.File("import." + std::to_string(nth));
    std::string db = run + "/mail.db", tmp = run + "/tmp";
    std::filesystem::create_directories(tmp);
    CopyDatabase(empty, db);
    std::vector<std::string> args = {"import", db, "--quiet"};
    args.insert(args.end(), files.begin(), files.end());
    std::string failed;
    RunResult failing = RunFailing(nth, tmp, args, &failed);
    SCOPED_TRACE("the failed call: " + (failed.empty() ? "none" : failed) + "\n" + failing.err);
    std::multiset<std::string> filed = Subjects(db, "Inbox");
    if (failed.empty()) {
      EXPECT_EQ(failing.exitStatus, 0);
      EXPECT_EQ(filed, all);
      break;
    }
    EXPECT_EQ(Names(tmp), std::set<std::string>{}) << "left in the temporary folder";
    // The summary is true: the files it counts imported are the documents in the folder, and
    // a document outside every folder is one it counts and says so.
    std::multiset<std::string> outside = OutsideEveryFolder(db);
    long imported = Count(failing.err, "zarvo: ([0-9]+) of [0-9]+ message files imported");
    long storedOutside = std::max(0L, Count(failing.err, "; ([0-9]+) stored outside every"));
    EXPECT_EQ(imported, static_cast<long>(filed.size()));
    EXPECT_EQ(storedOutside, static_cast<long>(outside.size()))
        << "a document outside every folder";
    for (const std::string& subject : all)
      EXPECT_LE(filed.count(subject), 1u) << subject;
    if (failing.exitStatus == 0) {
      EXPECT_EQ(filed, all) << "exit status 0, yet not every file imported";
    } else {
      EXPECT_EQ(failing.exitStatus, 1);
      EXPECT_TRUE(SaysFailure(failing.err)) << "exit status 1, and nothing said";
    }

    std::vector<std::string> again = {"import", db, "--quiet", "--resume"};
    again.insert(again.end(), files.begin(), files.end());
    RunResult resumed = RunZarvo(again);
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.err;
    EXPECT_EQ(Subjects(db, "Inbox"), all) << "after --resume\n" << resumed.err;
    EXPECT_EQ(OutsideEveryFolder(db), std::multiset<std::string>{}) << "after --resume";
    EXPECT_EQ(Names(tmp), std::set<std::string>{}) << "left in the temporary folder";
    std::filesystem::remove_all(run);
    if (HasFatalFailure() || nth > 5000)
      break;
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("import: %d runs, the last one whole, in %lld ms\n", nth,
              static_cast<long long>(took.count()));
  EXPECT_GT(nth, 1);
}

}  // namespace
