// Moving many mailboxes on one machine as the README shows it: GNU parallel runs one
// independent `zarvo export` per database of a list, and its job log keeps the exit status of
// each, and each run's manifest says what it wrote. One database that is not there, one file
// that is no database and one whose export folder cannot be made must fail on their own, with
// their own status and log, while the others are exported whole.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/import_records.h"
#include "client/manifest.h"
#include "client/run_zarvo.h"
#include "platform/testing/temp_dir.h"

namespace {

using client::Contains;
using client::Lines;
using client::RunZarvo;

// The exit status of each job of a GNU parallel job log, by the argument it ran with (the
// database). A job log is tab-separated: Seq, Host, Starttime, JobRuntime, Send, Receive,
// Exitval, Signal, Command.
std::map<std::string, int> ExitStatuses(const std::string& joblog,
                                        const std::set<std::string>& databases) {
  std::map<std::string, int> statuses;
  std::vector<std::string> lines = Lines(joblog);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream line(lines[i]);
    for (std::string field; std::getline(line, field, '\t');)
      fields.push_back(field);
    if (fields.size() < 9)
      continue;
    for (const std::string& db : databases) {
      if (Contains(fields[8], "zarvo export " + db + " "))
        statuses[db] = std::atoi(fields[6].c_str());
    }
  }
  return statuses;
}

// Checks the export manifest at `path` against the export folder `folder`: valid CSV ending in
// a whole row, the header, then one `exported` row per message file in the folder, each with
// the file's size and SHA-256 and its note's ID.
void ExpectManifestOfFolder(const std::string& path, const std::string& folder) {
  std::string text = testhost::ReadWholeFile(path);
  std::vector<std::vector<std::string>> rows;
  size_t whole = 0;
  ASSERT_TRUE(client::ParseCsv(text, &rows, &whole)) << path << ":\n" << text;
  EXPECT_EQ(whole, text.size()) << path << ": a row is cut short:\n" << text;
  ASSERT_FALSE(rows.empty()) << path << " has no header";
  EXPECT_EQ(client::CsvRow(rows[0]), std::string(client::ExportManifestHeader) + "\r\n");
  std::set<std::string> listed;
  for (size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 7u) << path << ": " << client::CsvRow(row);
    EXPECT_EQ(row[5], client::ResultExported) << path << ": " << client::CsvRow(row);
    EXPECT_FALSE(row[0].empty()) << path << ": no note ID in " << client::CsvRow(row);
    EXPECT_TRUE(listed.insert(row[2]).second) << path << ": two rows for " << row[2];
    client::ImportedFile file;
    std::string error;
    if (!client::IdentifyFile(folder + "/" + row[2], true, &file, &error)) {
      ADD_FAILURE() << path << ": " << row[2] << ": " << error;
      continue;
    }
    EXPECT_EQ(row[3], std::to_string(file.size)) << path << ": " << row[2];
    EXPECT_EQ(row[4], file.sha256) << path << ": " << row[2];
  }
  EXPECT_EQ(listed, client::Names(folder)) << path;
}

TEST(BatchExportTest, ParallelExportsEachDatabaseOnItsOwnAndKeepsEachExitStatus) {
  if (std::system("parallel --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh installs it)";
  testhost::TempDir dir;
  ASSERT_EQ(RunZarvo({"new", dir.File("ada.db")}).exitStatus, 0);
  ASSERT_EQ(RunZarvo({"add", dir.File("ada.db"), ZARVO_SAMPLES "/mail/01-plain.eml",
                      ZARVO_SAMPLES "/mail/05-attachments.eml"})
                .exitStatus,
            0);
  for (const char* db : {"bob.db", "cyd.db"}) {
    ASSERT_EQ(RunZarvo({"new", dir.File(db)}).exitStatus, 0);
    ASSERT_EQ(RunZarvo({"add", dir.File(db), ZARVO_SAMPLES "/mail/10-thread-reply.eml"}).exitStatus,
              0);
  }
  dir.Write("junk.db", "not a mail database, only its name\n");
  std::filesystem::create_directory(dir.File("out"));
  dir.Write("out/cyd", "a file where cyd's export folder would be\n");
  dir.Write("databases.txt", "ada.db\nbob.db\ncyd.db\ngone.db\njunk.db\n");

  // The command line of the README, the client found on the PATH.
  std::string bin = std::filesystem::path(client::ZarvoBinary()).parent_path().string();
  std::string command = "cd '" + dir.Path() + "' && PATH='" + bin +
                        "':\"$PATH\" timeout 300 parallel --will-cite --jobs 2 "
                        "--joblog export.joblog "
                        "'zarvo export {} --to out/{/.} --resume --quiet "
                        "--manifest out/{/.}.csv 2>> out/{/.}.log' "
                        ":::: databases.txt >parallel.out 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  // GNU parallel's own exit status is the number of jobs that failed.
  EXPECT_EQ(WEXITSTATUS(status), 3) << testhost::ReadWholeFile(dir.File("parallel.out"));

  std::string joblog = testhost::ReadWholeFile(dir.File("export.joblog"));
  std::map<std::string, int> expected = {
      {"ada.db", 0}, {"bob.db", 0}, {"cyd.db", 1}, {"gone.db", 2}, {"junk.db", 2}};
  EXPECT_EQ(ExitStatuses(joblog, {"ada.db", "bob.db", "cyd.db", "gone.db", "junk.db"}), expected)
      << joblog;

  // Each database's export folder holds its own mail and nothing else.
  EXPECT_EQ(client::Names(dir.File("out/ada")),
            (std::set<std::string>{"Lunch on Thursday.msg", "Contract and figures.msg"}));
  EXPECT_EQ(client::Names(dir.File("out/bob")),
            (std::set<std::string>{"Re Lunch on Thursday.msg"}));
  // Each manifest has a row for every file written, with its bytes.
  ExpectManifestOfFolder(dir.File("out/ada.csv"), dir.File("out/ada"));
  ExpectManifestOfFolder(dir.File("out/bob.csv"), dir.File("out/bob"));
  // A run that wrote nothing has a manifest of its header alone, or none when the database
  // could not be opened.
  EXPECT_EQ(testhost::ReadWholeFile(dir.File("out/cyd.csv")),
            std::string(client::ExportManifestHeader) + "\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/gone.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/junk.csv")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/gone")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("out/junk")));
  // Each log says how its run went, the failures why.
  struct Said {
    const char* log;
    const char* text;
  };
  for (const Said& said : {Said{"out/ada.log", "Number of Messages Exported: 2"},
                           Said{"out/bob.log", "Number of Messages Exported: 1"},
                           Said{"out/cyd.log", "cannot write message files into this folder"},
                           Said{"out/gone.log", "no such database"},
                           Said{"out/junk.log", "not a zarvo mail database"}}) {
    EXPECT_TRUE(Contains(testhost::ReadWholeFile(dir.File(said.log)), said.text))
        << said.log << ":\n"
        << testhost::ReadWholeFile(dir.File(said.log));
  }
}

}  // namespace
