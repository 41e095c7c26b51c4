// Tests of the manifest file: its CSV, read back as RFC 4180 reads it, and what becomes of a
// file that is already there.
#include "client/manifest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"

namespace client {
namespace {

using Row = std::vector<std::string>;

TEST(ManifestTest, FieldsAreQuotedWhereCsvNeedsItAndReadBackAsWritten) {
  struct Case {
    Row fields;
    const char* row;
  } cases[] = {
      {{"2302", "Inbox", "Inbox/Lunch.msg"}, "2302,Inbox,Inbox/Lunch.msg\r\n"},
      {{"", "", ""}, ",,\r\n"},
      {{"a,b", "say \"hi\"", "x"}, "\"a,b\",\"say \"\"hi\"\"\",x\r\n"},
      {{"line\r\nbreak", "lf\nonly", "cr\ronly"},
       "\"line\r\nbreak\",\"lf\nonly\",\"cr\ronly\"\r\n"},
      {{"\"", "Projects\\2024", " blank "}, "\"\"\"\",Projects\\2024, blank \r\n"},
  };
  std::string text;
  std::vector<Row> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(c.row, CsvRow(c.fields));
    text += CsvRow(c.fields);
    expected.push_back(c.fields);
  }
  std::vector<Row> rows;
  size_t whole = 0;
  ASSERT_TRUE(ParseCsv(text, &rows, &whole));
  EXPECT_EQ(expected, rows);
  EXPECT_EQ(text.size(), whole);
  // A row cut anywhere (inside a quoted line end too) is not returned, and the whole rows
  // before it end where they did.
  std::string last = CsvRow(cases[3].fields);
  for (size_t cut = 1; cut < last.size(); ++cut) {
    std::string shorter = CsvRow(cases[0].fields) + last.substr(0, cut);
    ASSERT_TRUE(ParseCsv(shorter, &rows, &whole)) << cut;
    EXPECT_EQ(std::vector<Row>{cases[0].fields}, rows) << cut;
    EXPECT_EQ(CsvRow(cases[0].fields).size(), whole) << cut;
  }
  EXPECT_FALSE(ParseCsv("a,\"b\"c\r\n", &rows));
  EXPECT_FALSE(ParseCsv("a,b\"c\r\n", &rows));
}

// A manifest is never overwritten: rows already there are refused without --resume and
// continued with it; a last row cut short is taken off; another command's file is refused.
TEST(ManifestTest, AFileThereAlreadyIsContinuedOnlyWithResume) {
  testhost::TempDir dir;
  std::string header = std::string(ExportManifestHeader) + "\r\n";
  std::string row = CsvRow({"2302", "", "a.msg", "10", "ab", ResultExported, ""});
  struct Case {
    const char* what;
    std::string content;  // none: no file
    bool append;
    bool opens;
    bool exists;        // refused for what it holds
    std::string after;  // the file after one more row was added ("" when refused)
    bool said;          // a cut row taken off is said
  } cases[] = {
      {"new", "", false, true, false, header + row, false},
      {"header only", header, false, true, false, header + row, false},
      {"rows", header + row, false, false, true, "", false},
      {"rows, --resume", header + row, true, true, false, header + row + row, false},
      {"cut row, --resume", header + row + "2306,\"x", true, true, false, header + row + row, true},
      {"import manifest", std::string(ImportManifestHeader) + "\r\n", true, false, true, "", false},
      {"not a manifest", "hello \"world\r\n", true, false, true, "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir.File("manifest" + std::to_string(n++) + ".csv");
    if (!c.content.empty())
      dir.Write(path.substr(path.rfind('/') + 1), c.content);
    Manifest manifest;
    std::string said, error;
    bool exists = false;
    ASSERT_EQ(c.opens, manifest.Open(path, ExportManifestHeader, c.append, &said, &error, &exists))
        << error;
    EXPECT_EQ(c.exists, exists);
    EXPECT_EQ(c.said, !said.empty()) << said;
    if (!c.opens) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(c.content, testhost::ReadWholeFile(path)) << "a refused file was changed";
      continue;
    }
    manifest.Add({"2302", "", "a.msg", "10", "ab", ResultExported, ""});
    EXPECT_TRUE(manifest.Close()) << manifest.Failure();
    EXPECT_EQ(c.after, testhost::ReadWholeFile(path));
  }
}

// A row that does not fit (here past the largest file the process may write, as on a full
// disk) is taken off again whole: the file keeps only whole rows, and the manifest says how
// many rows it lacks.
TEST(ManifestTest, ARowThatDoesNotFitIsTakenOffWhole) {
  testhost::TempDir dir;
  std::string path = dir.File("manifest.csv");
  Row row = {"2302", "Inbox", "Inbox/a.msg", "8192", std::string(64, 'a'), ResultExported, ""};
  std::string header = std::string(ExportManifestHeader) + "\r\n";
  Manifest manifest;
  std::string said, error;
  bool exists = false;
  ASSERT_TRUE(manifest.Open(path, ExportManifestHeader, false, &said, &error, &exists)) << error;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limit = before;
  limit.rlim_cur = header.size() + CsvRow(row).size() + CsvRow(row).size() / 2;
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  manifest.Add(row);
  EXPECT_EQ(manifest.Failure(), "");
  manifest.Add(row);
  manifest.Add(row);
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(manifest.Close());
  EXPECT_NE(manifest.Failure().find("2 rows are not in it"), std::string::npos)
      << manifest.Failure();
  EXPECT_EQ(header + CsvRow(row), testhost::ReadWholeFile(path));
}

// A FIFO that no program reads is refused at once, not waited on.
TEST(ManifestTest, AFifoNoOneReadsIsRefusedAtOnce) {
  testhost::TempDir dir;
  std::string fifo = dir.File("manifest.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Manifest manifest;
  std::string said, error;
  bool exists = true;
  EXPECT_FALSE(manifest.Open(fifo, ImportManifestHeader, false, &said, &error, &exists));
  EXPECT_FALSE(exists);
  EXPECT_NE(error.find("no program reads"), std::string::npos) << error;
}

}  // namespace
}  // namespace client
