// How the exporter names its files: the subject cut and cleaned, names Windows refuses
// mended, taken names numbered, and the folder taken from the export path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "export/export_test_util.h"
#include "platform/testing/bounded_run.h"

namespace exporttest {
namespace {

// --- Naming ---------------------------------------------------------------------------------

TEST_F(ExportTest, TheFileIsNamedAfterTheCutAndCleanedSubject) {
  struct Case {
    std::optional<std::string> subject;
    std::string name;
  };
  const Case cases[] = {
      {"Re: Budget 2.0 - final", "Re Budget 20  final.msg"},
      {std::nullopt, "No Subject.msg"},
      {"", "No Subject.msg"},
      {"a?bc", "abc.msg"},
      {"....", ".msg"},
      {"<a|b>*\"c\"", "abc.msg"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 - 1.0",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82  10.msg"},
      // Cut to 240 bytes first, then cleaned: the points past byte 240 never count, and the
      // b's after them are gone before the cleaning could pull them forward.
      {Repeat('a', 200) + Repeat('.', 50) + Repeat('b', 50), Repeat('a', 200) + ".msg"},
      {Repeat('x', 300), Repeat('x', 240) + ".msg"},
      // The cut never splits a character: byte 240 would end inside an e-acute, and inside a
      // four-byte character.
      {"a" + Repeat2("\xC3\xA9", 150), "a" + Repeat2("\xC3\xA9", 119) + ".msg"},
      {"ab" + Repeat2("\xF0\x9F\x98\x80", 60), "ab" + Repeat2("\xF0\x9F\x98\x80", 59) + ".msg"},
      {Repeat('a', 240) + "\xC3\xA9", Repeat('a', 240) + ".msg"},
      // Control characters go from stems of every length: a tab left by header unfolding
      // would make every name refused.
      {"Budget\tQ4 - final", "BudgetQ4  final.msg"},
      {"Re: Budget\r\n\tfor Q4\x7F", "Re Budgetfor Q4.msg"},
      {"a\tb", "ab.msg"},
      {"\x01\x1F\x7F", ".msg"},
      // Short stems keep their points and hyphens but lose every character Windows refuses
      // in a name: the ones that leave the folder or name an alternate stream, and the rest.
      {"..\\", "...msg"},
      {"a:b", "ab.msg"},
      {"../", "...msg"},
      {"\\\\\\", ".msg"},
      {"a.b", "a.b.msg"},
      {"a-.", "a-..msg"},
      {"?", ".msg"},
      {"Hi?", "Hi.msg"},
      {"a*", "a.msg"},
      {"A|B", "AB.msg"},
      {"<\">", ".msg"},
      // A device name, in any case, gets an underscore; so does one that Windows would find
      // after dropping trailing spaces or points. Names that only start like one stay.
      {"CON", "CON_.msg"},
      {"nul", "nul_.msg"},
      {"Aux", "Aux_.msg"},
      {"prn", "prn_.msg"},
      {"COM1", "COM1_.msg"},
      {"lpt9", "lpt9_.msg"},
      {"COM0", "COM0_.msg"},
      {"LPT\xC2\xB3", "LPT\xC2\xB3_.msg"},
      {"con.", "con_.msg"},
      {"NUL  ", "NUL_  .msg"},
      {"com1.txt", "com1txt.msg"},
      {"CON?", "CON_.msg"},
      {"console", "console.msg"},
      {"COM10", "COM10.msg"},
      {"LPT", "LPT.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject.value_or("(no Subject item)"));
    std::string folder = dir_.File("case" + std::to_string(&c - cases));
    MakeFolder(folder);
    NOTEID id = AddMime(c.subject);
    Lines lines;
    ASSERT_EQ(Export({id}, &lines, ExportPathIn(folder)), 0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Exported Message NoteID:" + std::to_string(id) +
                            " -- Subject: " + kernel32::DosPath(folder) + "\\" + c.name);
    EXPECT_TRUE(Exists(folder + "/" + c.name));
  }
}

TEST_F(ExportTest, CleanFileNameKeepsShortStemsButNeverWhatWindowsRefuses) {
  EXPECT_EQ(CleanFileName("a?b"), "ab");
  EXPECT_EQ(CleanFileName("<|>"), "");
  EXPECT_EQ(CleanFileName("\"*\""), "");
  EXPECT_EQ(CleanFileName("a-."), "a-.");
  EXPECT_EQ(CleanFileName("..\\"), "..");
  EXPECT_EQ(CleanFileName("C:x"), "Cx");
  EXPECT_EQ(CleanFileName("a/?b"), "ab");
  EXPECT_EQ(CleanFileName("a:?b"), "ab");
  EXPECT_EQ(CleanFileName("...."), "");
  EXPECT_EQ(CleanFileName("a\tb"), "ab");
  EXPECT_EQ(CleanFileName("\x01:\x7F"), "");
  EXPECT_EQ(CleanFileName("Re:\tQ4\x1F-1.0"), "ReQ410");
  EXPECT_EQ(OffDeviceNames(u"CON"), u"CON_");
  EXPECT_EQ(OffDeviceNames(u"com\u00B9 .x"), u"com\u00B9_ .x");
  EXPECT_EQ(OffDeviceNames(u"CONSOLE"), u"CONSOLE");
  EXPECT_EQ(OffDeviceNames(u" CON"), u" CON");
  EXPECT_EQ(OffDeviceNames(u""), u"");
}

TEST_F(ExportTest, TakenNamesAreNumberedFromOneAgainForEveryNote) {
  struct Case {
    std::vector<std::string> present;
    std::string subject;
    int notes;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {{}, "Budget", 3, {"Budget.msg", "Budget_1.msg", "Budget_2.msg"}},
      {{"Budget.msg", "Budget_2.msg"}, "Budget", 1, {"Budget_1.msg"}},
      {{"Budget.msg", "Budget_1.msg"}, "Budget", 1, {"Budget_2.msg"}},
      // Names match as Windows matches them.
      {{"budget.msg"}, "Budget", 1, {"Budget_1.msg"}},
      {{"BUDGET_1.MSG", "budget.msg"}, "Budget", 1, {"Budget_2.msg"}},
      {{}, "....", 2, {".msg", "_1.msg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.present) + " " + c.subject);
    std::string folder = dir_.File("case" + std::to_string(&c - cases));
    MakeFolder(folder);
    for (const std::string& name : c.present)
      Touch(folder + "/" + name);
    std::vector<NOTEID> ids;
    for (int i = 0; i < c.notes; ++i)
      ids.push_back(AddMime(c.subject));
    Lines lines;
    ASSERT_EQ(Export(ids, &lines, ExportPathIn(folder)), 0);
    ASSERT_EQ(lines.size(), c.names.size() + 3);
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(lines[i], "Exported Message NoteID:" + std::to_string(ids[i]) +
                              " -- Subject: " + kernel32::DosPath(folder) + "\\" + c.names[i]);
      EXPECT_TRUE(Exists(folder + "/" + c.names[i])) << c.names[i];
    }
  }
}

// A FIFO that holds a subject's name in the export folder is a name taken: probed without
// waiting on it, never hung on.
TEST_F(ExportTest, AFifoInTheFolderIsANameTakenNotAHang) {
  ASSERT_EQ(::mkfifo((out_ + "/Piped.msg").c_str(), 0600), 0);
  NOTEID id = AddMime(std::string("Piped"));
  std::string first;
  ASSERT_TRUE(testhost::RunWithin(
      30,
      [&] {
        Lines lines;
        Export({id}, &lines);
        return lines.empty() ? std::string() : lines[0];
      },
      &first))
      << "the export did not return";
  EXPECT_EQ(first, "Exported Message NoteID:" + std::to_string(id) +
                       " -- Subject: " + Shown("Piped_1.msg"));
}

TEST_F(ExportTest, TheLastNumberIs9999AndThenTheNoteIsSkipped) {
  Touch(out_ + "/S.msg");
  for (int i = 1; i <= 9998; ++i)
    Touch(out_ + "/S_" + std::to_string(i) + ".msg");
  NOTEID last = AddMime(std::string("S"));
  NOTEID none = AddMime(std::string("S"));
  Lines lines;
  ASSERT_EQ(Export({last, none}, &lines), 0);
  EXPECT_EQ(lines, (Lines{"Exported Message NoteID:" + std::to_string(last) +
                              " -- Subject: " + Shown("S_9999.msg"),
                          ErrorLine("Failed to create " + Shown("S_9999.msg"), none,
                                    "Too many messages with the same subject"),
                          "Number of Messages Processed: 2",
                          "Number of Messages Exported: " + std::to_string(ExportedCount),
                          "Number of Skipped Messages Exported: " + std::to_string(SkippedCount)}));
  EXPECT_EQ(ExportedDelta(), 1);
  EXPECT_EQ(SkippedDelta(), 1);
  EXPECT_FALSE(Exists(out_ + "/S_10000.msg"));
  EXPECT_FALSE(Exists(out_ + "/S_9999_1.msg"));
}

TEST_F(ExportTest, AFolderAndStemLongerThan1024UnitsStillNameTheFile) {
  std::string folder = out_;
  for (int i = 0; i < 4; ++i) {
    folder += "/" + Repeat(static_cast<char>('d' + i), 250);
    MakeFolder(folder);
  }
  std::string stem = Repeat('s', 240);
  std::string shown = kernel32::DosPath(folder) + "\\" + stem + ".msg";
  ASSERT_GT(shown.size(), 1024u + 200u);
  NOTEID id = AddMime(stem);
  Lines lines;
  ASSERT_EQ(Export({id}, &lines, ExportPathIn(folder)), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Exported Message NoteID:" + std::to_string(id) + " -- Subject: " + shown);
  EXPECT_TRUE(OpensExclusively(folder + "/" + stem + ".msg"));
  EXPECT_EQ(ExportedDelta(), 1);
}

// Only the folder of the export path counts; without a backslash at index 2 or later the
// name is relative to the current folder.
TEST_F(ExportTest, TheFolderIsTheExportPathUpToItsLastBackslashFromIndexTwo) {
  struct Case {
    std::string exportPath;
    std::string shown;  // as the log line shows it
    std::string file;   // relative to the current folder
  };
  const Case cases[] = {
      {"mail.msg", "Budget.msg", "Budget.msg"},
      {"\\mail.msg", "Budget.msg", "Budget.msg"},
      {"a\\mail.msg", "Budget.msg", "Budget.msg"},
      {"Z:/tmp/mail.msg", "Budget.msg", "Budget.msg"},
      {"ab\\mail.msg", "ab\\Budget.msg", "ab/Budget.msg"},
      {"ab\\cd\\", "ab\\cd\\Budget.msg", "ab/cd/Budget.msg"},
  };
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof(previous)), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exportPath);
    std::string folder = dir_.File("cwd" + std::to_string(&c - cases));
    MakeFolder(folder);
    MakeFolder(folder + "/ab");
    MakeFolder(folder + "/ab/cd");
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    NOTEID id = AddMime(std::string("Budget"));
    Lines lines;
    STATUS status = Export({id}, &lines, c.exportPath);
    EXPECT_TRUE(Exists(folder + "/" + c.file));
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Exported Message NoteID:" + std::to_string(id) + " -- Subject: " + c.shown);
  }
}

}  // namespace
}  // namespace exporttest
