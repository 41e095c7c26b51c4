// The exporter as the Notes client drives it: ExportView over a selection of a real mail
// database, with Outlook's converter loaded from the build's lib folder. The log, the files in
// the export folder and the two process-wide counters are what each test looks at; fault
// injection drives every per-note failure path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "export/export_state.h"
#include "export/exporter.h"
#include "host/com_api.h"
#include "host/filter_context.h"
#include "host/notes_api.h"
#include "platform/kernel32/kernel32.h"
#include "platform/kernel32/paths.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/rich_text.h"
#include "platform/nnotes/status.h"
#include "platform/testing/bounded_run.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"
#include "platform/testing/test_host.h"

namespace {

using Lines = std::vector<std::string>;

constexpr char StartLine[] = "Halvenby Dunmarrow Version 1.0 Started";

// A received message without a Subject header: the tests give the Subject item themselves.
constexpr char PlainMime[] =
    "From: Ada Lovelace <ada@example.org>\r\n"
    "To: Bob Builder <bob@example.org>\r\n"
    "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Numbers attached.\r\n";

std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

std::string Repeat2(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i)
    repeated += text;
  return repeated;
}

void MakeFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// An empty file, as another program would leave it.
void Touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// True when nothing holds the message file any more: an exclusive open succeeds.
bool OpensExclusively(const std::string& posixPath) {
  IStorage* storage = nullptr;
  HRESULT hr = StgOpenStorage(Wide(kernel32::DosPath(posixPath)).c_str(), nullptr,
                              STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  if (storage != nullptr)
    storage->Release();
  return hr == S_OK;
}

std::string ErrorLine(const std::string& message, NOTEID id, const std::string& detail) {
  return message + " -- NoteID: " + std::to_string(static_cast<int32_t>(id)) +
         " -- Error: " + detail;
}

std::string NotesErrorLine(const std::string& message, NOTEID id, STATUS status) {
  return message + " -- NoteID: " + std::to_string(static_cast<int32_t>(id)) +
         " Notes Error : " + nnotes::StatusText(status);
}

std::string CountLines(uint32_t processed, uint32_t exported, uint32_t skipped) {
  return "Number of Messages Processed: " + std::to_string(processed) +
         "|Number of Messages Exported: " + std::to_string(exported) +
         "|Number of Skipped Messages Exported: " + std::to_string(skipped);
}

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nnotes::CreateDatabase(dir_.File("mail.db")), 0);
    ASSERT_EQ(nnotes::OpenDatabase(dir_.File("mail.db"), &db_), 0);
    out_ = dir_.File("out");
    MakeFolder(out_);
    exportedBefore_ = ExportedCount;
    skippedBefore_ = SkippedCount;
  }
  void TearDown() override { nnotes::CloseDatabase(db_); }

  NOTEID Store(nnotes::Note* note) {
    NOTEID id = 0;
    EXPECT_EQ(nnotes::StoreNewDocument(db_, note, 0, &id), 0);
    return id;
  }

  // A received message; no Subject item when `subject` is empty, no Form item when `form` is.
  NOTEID AddMime(const std::optional<std::string>& subject,
                 const std::optional<std::string>& form = "Memo",
                 const std::string& mime = PlainMime) {
    nnotes::Note note;
    if (form)
      note.items.push_back({"Form", nnotes::ItemType::Text, *form});
    nnotes::ItemizeMessage(mime, &note);
    if (subject)
      note.items.push_back({"Subject", nnotes::ItemType::Text, *subject});
    return Store(&note);
  }

  // A memo written in the client: rich-text body, attachments as $FILE items.
  NOTEID AddMemo(const std::string& subject,
                 const std::vector<nnotes::Attachment>& attachments = {}) {
    nnotes::RichText text = nnotes::RichTextFromPlainText("Minutes of the meeting.\nSee below.");
    for (const nnotes::Attachment& attachment : attachments) {
      nnotes::RichParagraph paragraph;
      paragraph.attachmentName = attachment.fileName;
      text.paragraphs.push_back(paragraph);
    }
    nnotes::Note note;
    note.items.push_back({"Form", nnotes::ItemType::Text, "Memo"});
    note.items.push_back({"From", nnotes::ItemType::Text, "Carol Clerk <carol@example.org>"});
    note.items.push_back({"SendTo", nnotes::ItemType::TextList,
                          nnotes::EncodeTextList({"Dan Drum <dan@example.org>"})});
    note.items.push_back({"Subject", nnotes::ItemType::Text, subject});
    note.items.push_back(
        {"PostedDate", nnotes::ItemType::Time, nnotes::EncodeTime({1796112000, 60})});
    note.items.push_back({"Body", nnotes::ItemType::RichText, nnotes::EncodeRichText(text)});
    for (const nnotes::Attachment& attachment : attachments) {
      note.items.push_back(
          {"$FILE", nnotes::ItemType::Attachment, nnotes::EncodeAttachment(attachment)});
    }
    return Store(&note);
  }

  std::string ExportPathIn(const std::string& folder) const {
    return kernel32::DosPath(folder) + "\\export.msg";
  }
  // The path that the log line shows for a file of the export folder.
  std::string Shown(const std::string& name) const { return kernel32::DosPath(out_) + "\\" + name; }

  // One export of `ids` through the entry point; the run's log lines (after the start line)
  // in *lines. `hasSelection`/`hasDatabase` false leave that field of the record 0.
  STATUS Export(const std::vector<NOTEID>& ids, Lines* lines, std::string exportPath = "",
                bool hasSelection = true, bool hasDatabase = true) {
    if (exportPath.empty())
      exportPath = ExportPathIn(out_);
    DHANDLE table = 0;
    if (hasSelection) {
      EXPECT_EQ(nnotes::CreateIdTable(&table), 0);
      EXPECT_EQ(nnotes::InsertIds(table, ids), 0);
    }
    unsigned char context[64] = {0};
    DWORD database = hasDatabase ? db_ : 0;
    std::memcpy(context + FilterContextDatabaseHandle, &database, sizeof(database));
    std::memcpy(context + FilterContextSelectionTable, &table, sizeof(table));
    nnotes::ClearRecentLog();
    STATUS status = ExportView(context, 0, kernel32::ProcessModule(), 0, exportPath.c_str());
    if (table != 0)
      nnotes::FreeIdTable(table);
    Lines all = host_.LogTexts();
    EXPECT_FALSE(all.empty());
    if (!all.empty()) {
      EXPECT_EQ(all[0], StartLine);
      all.erase(all.begin());
    }
    *lines = all;
    return status;
  }

  // The run's last three lines joined, or "" when there are fewer.
  static std::string Counts(const Lines& lines) {
    if (lines.size() < 3)
      return "";
    return lines[lines.size() - 3] + "|" + lines[lines.size() - 2] + "|" + lines.back();
  }

  int ExportedDelta() const { return static_cast<int>(ExportedCount - exportedBefore_); }
  int SkippedDelta() const { return static_cast<int>(SkippedCount - skippedBefore_); }

  testhost::CapturingHost host_;
  testhost::TempDir dir_;
  DBHANDLE db_ = 0;
  std::string out_;
  DWORD exportedBefore_ = 0;
  DWORD skippedBefore_ = 0;
};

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

// --- The run and its counters ---------------------------------------------------------------

TEST_F(ExportTest, EveryNoteOfTheSelectionIsExportedAndCounted) {
  NOTEID a = AddMime(std::string("First"));
  NOTEID b = AddMime(std::string("Second"));
  NOTEID c = AddMemo("Third");
  Lines lines;
  ASSERT_EQ(Export({c, a, b}, &lines), 0);
  EXPECT_EQ(
      lines,
      (Lines{
          "Exported Message NoteID:" + std::to_string(a) + " -- Subject: " + Shown("First.msg"),
          "Exported Message NoteID:" + std::to_string(b) + " -- Subject: " + Shown("Second.msg"),
          "Exported Message NoteID:" + std::to_string(c) + " -- Subject: " + Shown("Third.msg"),
          "Number of Messages Processed: 3",
          "Number of Messages Exported: " + std::to_string(exportedBefore_ + 3),
          "Number of Skipped Messages Exported: " + std::to_string(skippedBefore_),
      }));
  EXPECT_EQ(ExportedDelta(), 3);
  EXPECT_EQ(SkippedDelta(), 0);
  for (const char* name : {"First.msg", "Second.msg", "Third.msg"}) {
    EXPECT_TRUE(OpensExclusively(out_ + "/" + name)) << name;
  }
}

TEST_F(ExportTest, OnlyMemoReplyAndNoFormAreExported) {
  struct Case {
    std::optional<std::string> form;
    bool exported;
  };
  const Case cases[] = {{"Memo", true},       {"Reply", true}, {"", true},
                        {std::nullopt, true}, {"memo", false}, {"Memo ", false},
                        {"Calendar", false},  {"REPLY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.value_or("(no Form item)"));
    DWORD exported = ExportedCount, skipped = SkippedCount;
    NOTEID id = AddMime(std::string("Form ") + std::to_string(&c - cases), c.form);
    Lines lines;
    ASSERT_EQ(Export({id}, &lines), 0);
    ASSERT_EQ(lines.size(), 4u);
    if (c.exported) {
      EXPECT_EQ(lines[0].rfind("Exported Message NoteID:" + std::to_string(id) + " -- ", 0), 0u)
          << lines[0];
    } else {
      EXPECT_EQ(lines[0],
                ErrorLine("Skip Non-Message NoteID:", id, "Only Memo and Reply can be exported."));
    }
    EXPECT_EQ(Counts(lines),
              CountLines(1, exported + (c.exported ? 1 : 0), skipped + (c.exported ? 0 : 1)));
  }
}

TEST_F(ExportTest, ASkippedNoteDoesNotStopTheRun) {
  NOTEID a = AddMime(std::string("One"));
  NOTEID b = AddMime(std::string("Two"), std::string("Calendar"));
  NOTEID c = AddMime(std::string("Three"));
  Lines lines;
  ASSERT_EQ(Export({a, b, c}, &lines), 0);
  EXPECT_EQ(Counts(lines), CountLines(3, exportedBefore_ + 2, skippedBefore_ + 1));
  EXPECT_TRUE(Exists(out_ + "/One.msg"));
  EXPECT_FALSE(Exists(out_ + "/Two.msg"));
  EXPECT_TRUE(Exists(out_ + "/Three.msg"));
}

TEST_F(ExportTest, AnEmptySelectionLogsTheCountsSoFar) {
  Lines lines;
  ASSERT_EQ(Export({}, &lines), 0);
  EXPECT_EQ(Counts(lines), CountLines(0, exportedBefore_, skippedBefore_));
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(fault::CallCount("NotesCreateConversionControls"), 1);
  EXPECT_EQ(fault::CallCount("NotesDestroyConversionControls"), 1);
}

TEST_F(ExportTest, ExportedAddsUpOverRunsButProcessedCountsOneRun) {
  std::vector<NOTEID> first = {AddMime(std::string("R1")), AddMime(std::string("R2"))};
  std::vector<NOTEID> second = {AddMime(std::string("R3")), AddMime(std::string("R4")),
                                AddMime(std::string("R5"))};
  Lines lines;
  ASSERT_EQ(Export(first, &lines), 0);
  EXPECT_EQ(Counts(lines), CountLines(2, exportedBefore_ + 2, skippedBefore_));
  ASSERT_EQ(Export(second, &lines), 0);
  EXPECT_EQ(Counts(lines), CountLines(3, exportedBefore_ + 5, skippedBefore_));
}

// The counts go past 65,535: a run of more notes, and a library that exported and skipped
// that many before, log the whole numbers.
TEST_F(ExportTest, CountsPast65535DoNotWrap) {
  ExportedCount = 65535;
  SkippedCount = 70000;
  // Notes that do not exist are the quickest to process: each is one skip line.
  NOTEID counted = AddMime(std::string("Counted"));
  std::vector<NOTEID> ids = {counted};
  for (NOTEID id = counted + 4; ids.size() < 65537; id += 4)
    ids.push_back(id);
  DHANDLE table = 0;
  ASSERT_EQ(nnotes::CreateIdTable(&table), 0);
  ASSERT_EQ(nnotes::InsertIds(table, ids), 0);
  unsigned char context[64] = {0};
  std::memcpy(context + FilterContextDatabaseHandle, &db_, sizeof(db_));
  std::memcpy(context + FilterContextSelectionTable, &table, sizeof(table));
  nnotes::ClearRecentLog();
  // The recent log keeps the last lines only: the counts are the last three.
  EXPECT_EQ(ExportView(context, 0, kernel32::ProcessModule(), 0, ExportPathIn(out_).c_str()), 0);
  nnotes::FreeIdTable(table);
  EXPECT_EQ(Counts(host_.LogTexts()), CountLines(65537, 65536, 70000 + 65536));
  EXPECT_TRUE(Exists(out_ + "/Counted.msg"));
}

TEST_F(ExportTest, ARunWithoutSelectionOrDatabaseIsRefusedWithOneLine) {
  struct Case {
    const char* what;
    bool selection;
    bool database;
    bool texts;
    std::string line;
  };
  const Case cases[] = {
      {"no selection", false, true, true, "No documents are selected"},
      {"no selection, no text", false, true, false, "OSLoadString() ERROR\n"},
      {"neither", false, false, true, "No documents are selected"},
      {"no database", true, false, true, "No database is open"},
      {"no database, no text", true, false, false, "OSLoadString() ERROR\n"},
  };
  NOTEID id = AddMime(std::string("Refused"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nnotes::ClearHostStrings();
    if (c.texts) {
      nnotes::RegisterHostString(kernel32::ProcessModule(), 0x3381, "No documents are selected");
      nnotes::RegisterHostString(kernel32::ProcessModule(), 0x3382, "No database is open");
    }
    fault::Reset();
    DWORD exported = ExportedCount, skipped = SkippedCount;
    Lines lines;
    EXPECT_EQ(Export({id}, &lines, "", c.selection, c.database), 0);
    EXPECT_EQ(lines, Lines{c.line});
    EXPECT_EQ(fault::CallCount("NotesCreateConversionControls"), 0);
    EXPECT_EQ(ExportedCount, exported);
    EXPECT_EQ(SkippedCount, skipped);
  }
  EXPECT_FALSE(Exists(out_ + "/Refused.msg"));
}

// --- Per-note failures ----------------------------------------------------------------------

// Each failure of one note: its error line after the note's "Exported Message" line, the note
// counted as skipped, everything it took given back, no message file left that would look
// exported, and the next note exported as usual.
TEST_F(ExportTest, AFailedNoteIsReportedSkippedAndGivenBack) {
  struct Case {
    const char* operation;
    int nth;
    int32_t result;
    bool richText;
    const char* message;
    bool notesError;  // the line shows the Notes status text, not " -- Error: "
    bool named;       // the note reached the naming and its "Exported Message" line
    bool created;     // the message file was created before the failure, then deleted
  };
  const Case cases[] = {
      {"NotesOpenNote", 1, nnotes::ErrDatabaseIo, false, "Skip Message NoteID:", false, false,
       false},
      {"MIMEConvertCDParts", 1, 0x4000 | nnotes::ErrDatabaseIo, true,
       "Failed to convert RTF Message to MIME", true, true, false},
      {"NotesOpenMimeStream", 1, nnotes::ErrNoMime, false, "Failed to Load MIME message", true,
       true, false},
      {"NotesReadMimeStream", 1, MIME_STREAM_IO_ERROR, false, "Failed to Load MIME message", true,
       true, false},
      {"NotesReadMimeStream", 2, MIME_STREAM_IO_ERROR, true, "Failed to Load MIME message", true,
       true, false},
      {"CreateStreamOnHGlobal", 1, E_OUTOFMEMORY, false, "Failed to write message into stream",
       false, true, false},
      {"IStream::Write", 1, STG_E_MEDIUMFULL, false, "Failed to write message into stream", false,
       true, false},
      {"StgCreateDocfile", 1, STG_E_ACCESSDENIED, false, "Failed to create MSG file", false, true,
       false},
      {"OpenIMsgOnIStg", 1, E_FAIL, false, "Failed to open IStorage on MSG file", false, true,
       true},
      {"IConverterSession::MIMEToMAPI", 1, E_FAIL, false, "Failed to convert MIME message into MSG",
       false, true, true},
      {"IMessage::SaveChanges", 1, E_FAIL, false, "Failed to create MSG file", false, true, true},
      // The first commit is the one SaveChanges makes of the message's own storage; the second
      // is the exporter's.
      {"IStorage::Commit", 2, STG_E_MEDIUMFULL, false, "Failed to create MSG file", false, true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    std::string subject = "Failing " + std::to_string(&c - cases);
    NOTEID bad = c.richText ? AddMemo(subject) : AddMime(subject);
    NOTEID good = AddMime("Following " + std::to_string(&c - cases));
    DWORD exported = ExportedCount, skipped = SkippedCount;
    fault::Reset();
    fault::FailCall(c.operation, c.nth, c.result);
    Lines lines;
    ASSERT_EQ(Export({bad, good}, &lines), 0);

    Lines expected;
    if (c.named) {
      expected.push_back("Exported Message NoteID:" + std::to_string(bad) +
                         " -- Subject: " + Shown(subject + ".msg"));
    }
    expected.push_back(c.notesError ? NotesErrorLine(c.message, bad, c.result)
                       : c.named    ? ErrorLine(c.message, bad, "")
                                    : ErrorLine(c.message, bad, "Could not open message."));
    expected.push_back("Exported Message NoteID:" + std::to_string(good) +
                       " -- Subject: " + Shown("Following " + std::to_string(&c - cases) + ".msg"));
    ASSERT_EQ(lines.size(), expected.size() + 3);
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 3), expected);
    EXPECT_EQ(Counts(lines), CountLines(2, exported + 1, skipped + 1));
    EXPECT_GE(fault::CallCount(c.operation), c.nth);

    EXPECT_FALSE(Exists(out_ + "/" + subject + ".msg"));
    EXPECT_EQ(fault::CallCount("DeleteFileW"), c.created ? 1 : 0);
    EXPECT_TRUE(OpensExclusively(out_ + "/Following " + std::to_string(&c - cases) + ".msg"));
    // Both notes were given back, the one that failed included (a note that did not open has
    // nothing to give back); every MIME stream opened was closed.
    EXPECT_EQ(fault::CallCount("NotesCloseNote"), c.named ? 2 : 1);
    EXPECT_EQ(fault::CallCount("NotesCloseMimeStream"),
              fault::CallCount("NotesOpenMimeStream") -
                  (std::string(c.operation) == "NotesOpenMimeStream" ? 1 : 0));
  }
  // Nothing else was left in the folder: no empty message file, no unfinished commit.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out_))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i)
    expected.push_back("Following " + std::to_string(i) + ".msg");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// No C++ exception leaves the exporter: a step that throws std::bad_alloc (as an allocation
// in the step would) fails its note with that step's error line, the note gives back what it
// took, and the next note is exported. An exception outside any note ends the run with
// ERR_MEMORY, the session torn down.
TEST_F(ExportTest, AnExceptionFailsTheNoteAsItsStepWouldAndTheRunGoesOn) {
  struct Case {
    const char* operation;
    bool richText;
    const char* message;
    bool named;    // the note reached the naming and its "Exported Message" line
    bool created;  // the message file was created before the exception, then deleted
  };
  const Case cases[] = {
      {"NotesOpenNote", false, "Skip Message NoteID:", false, false},
      {"MIMEConvertCDParts", true, "Failed to convert RTF Message to MIME", true, false},
      {"NotesReadMimeStream", false, "Failed to Load MIME message", true, false},
      {"IStream::Write", false, "Failed to write message into stream", true, false},
      {"StgCreateDocfile", false, "Failed to create MSG file", true, false},
      {"OpenIMsgOnIStg", false, "Failed to open IStorage on MSG file", true, true},
      {"IConverterSession::MIMEToMAPI", false, "Failed to convert MIME message into MSG", true,
       true},
      {"IMessage::SaveChanges", false, "Failed to create MSG file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::string subject = "Throwing " + std::to_string(&c - cases);
    std::string following = "After " + std::to_string(&c - cases);
    NOTEID bad = c.richText ? AddMemo(subject) : AddMime(subject);
    NOTEID good = AddMime(following);
    DWORD exported = ExportedCount, skipped = SkippedCount;
    fault::Reset();
    fault::ThrowOnCall(c.operation, 1);
    Lines lines;
    ASSERT_EQ(Export({bad, good}, &lines), 0);

    Lines expected;
    if (c.named) {
      expected.push_back("Exported Message NoteID:" + std::to_string(bad) +
                         " -- Subject: " + Shown(subject + ".msg"));
    }
    expected.push_back(ErrorLine(c.message, bad, c.named ? "" : "Could not open message."));
    expected.push_back("Exported Message NoteID:" + std::to_string(good) +
                       " -- Subject: " + Shown(following + ".msg"));
    ASSERT_EQ(lines.size(), expected.size() + 3);
    EXPECT_EQ(Lines(lines.begin(), lines.end() - 3), expected);
    EXPECT_EQ(Counts(lines), CountLines(2, exported + 1, skipped + 1));
    EXPECT_GE(fault::CallCount(c.operation), 1);

    EXPECT_FALSE(Exists(out_ + "/" + subject + ".msg"));
    EXPECT_EQ(fault::CallCount("DeleteFileW"), c.created ? 1 : 0);
    EXPECT_TRUE(OpensExclusively(out_ + "/" + following + ".msg"));
    EXPECT_EQ(fault::CallCount("NotesCloseNote"), c.named ? 2 : 1);
    EXPECT_EQ(fault::CallCount("NotesCloseMimeStream"), fault::CallCount("NotesOpenMimeStream"));
  }

  // Outside any note: the run ends with the status, the controls and the session given back.
  NOTEID id = AddMime(std::string("Never reached"));
  for (std::string operation : {"NotesCreateConversionControls", "NotesScanIdTable"}) {
    SCOPED_TRACE(operation);
    fault::Reset();
    fault::ThrowOnCall(operation, 1);
    Lines lines;
    EXPECT_EQ(Export({id}, &lines), ERR_MEMORY);
    EXPECT_EQ(lines, Lines{});
    // Controls made are destroyed; the ones whose making threw were never made.
    EXPECT_EQ(fault::CallCount("NotesDestroyConversionControls"),
              operation == "NotesScanIdTable" ? 1 : 0);
    EXPECT_EQ(fault::CallCount("CloseIMsgSession"), 1);
    EXPECT_EQ(fault::CallCount("MAPIUninitialize"), 1);
  }
  EXPECT_FALSE(Exists(out_ + "/Never reached.msg"));
}

// The name was free when probed but another program took it before the file was created:
// that file is never replaced nor deleted, and the note is a failed creation.
TEST_F(ExportTest, ANameTakenAfterTheProbeIsAFailedCreationAndStaysAsItWas) {
  const std::string theirs = "written by another program";
  {
    FILE* file = std::fopen((out_ + "/Taken.msg").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(theirs.c_str(), file);
    std::fclose(file);
  }
  NOTEID id = AddMime(std::string("Taken"));
  fault::FailCall("fopen", 1, 0);  // the probe finds no file
  Lines lines;
  ASSERT_EQ(Export({id}, &lines), 0);
  EXPECT_EQ(
      lines,
      (Lines{"Exported Message NoteID:" + std::to_string(id) + " -- Subject: " + Shown("Taken.msg"),
             ErrorLine("Failed to create MSG file", id, ""), "Number of Messages Processed: 1",
             "Number of Messages Exported: " + std::to_string(ExportedCount),
             "Number of Skipped Messages Exported: " + std::to_string(SkippedCount)}));
  EXPECT_EQ(SkippedDelta(), 1);
  EXPECT_EQ(fault::CallCount("DeleteFileW"), 0);
  std::string content;
  FILE* file = std::fopen((out_ + "/Taken.msg").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char buffer[256];
  content.resize(std::fread(buffer, 1, sizeof(buffer), file));
  std::memcpy(&content[0], buffer, content.size());
  std::fclose(file);
  EXPECT_EQ(content, theirs);
}

// What a note took is given back in one order on every path: the memory stream, the storage,
// the message, then a file that holds no exported note is deleted, then the note is closed.
TEST_F(ExportTest, ANoteGivesBackWhatItTookInOrder) {
  struct Case {
    const char* operation;  // the failing call, or the last call of an exported note
    int nth;
    bool fails;
    std::vector<std::string> after;  // what follows it
  };
  const std::vector<std::string> released = {"IStream::Release", "IStorage::Release",
                                             "IMessage::Release"};
  // The message holds the storage until it goes: only then is the file free to delete.
  const std::vector<std::string> withMessage = {"IStream::Release", "IStorage::Release",
                                                "IMessage::Release", "IStorage::Release"};
  auto then = [](std::vector<std::string> first, std::initializer_list<const char*> rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  auto logged = [](std::vector<std::string> rest) {
    rest.insert(rest.begin(), "NotesLogText");
    return rest;
  };
  const Case cases[] = {
      {"IStorage::Commit", 2, false, then(withMessage, {"NotesCloseNote"})},
      {"IStorage::Commit", 2, true, logged(then(withMessage, {"DeleteFileW", "NotesCloseNote"}))},
      {"IConverterSession::MIMEToMAPI", 1, true,
       logged(then(withMessage, {"DeleteFileW", "NotesCloseNote"}))},
      {"OpenIMsgOnIStg", 1, true,
       logged({"IStream::Release", "IStorage::Release", "DeleteFileW", "NotesCloseNote"})},
      {"StgCreateDocfile", 1, true, logged({"IStream::Release", "NotesCloseNote"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + (c.fails ? " fails" : ""));
    NOTEID id = AddMime("Order " + std::to_string(&c - cases));
    fault::Reset();
    if (c.fails)
      fault::FailCall(c.operation, c.nth, E_FAIL);
    fault::StartRecording();
    Lines lines;
    ASSERT_EQ(Export({id}, &lines), 0);
    std::vector<std::string> calls = fault::Calls();
    // From the nth call of the operation on, what the exporter itself does with the note's
    // objects: the log line, the releases, the deletion and the close.
    auto from = calls.begin();
    for (int seen = 0; from != calls.end(); ++from) {
      if (*from == c.operation && ++seen == c.nth)
        break;
    }
    ASSERT_NE(from, calls.end());
    std::vector<std::string> after;
    for (auto it = from + 1; it != calls.end() && *it != "NotesDestroyConversionControls"; ++it) {
      if (*it == "NotesLogText" || *it == "DeleteFileW" || *it == "NotesCloseNote" ||
          std::find(released.begin(), released.end(), *it) != released.end()) {
        after.push_back(*it);
      }
    }
    EXPECT_EQ(after, c.after);
  }
}

TEST_F(ExportTest, ANoteThatDoesNotExistIsSkippedWithThePassedId) {
  NOTEID good = AddMime(std::string("Real"));
  NOTEID missing = good + 400;
  Lines lines;
  ASSERT_EQ(Export({good, missing}, &lines), 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], ErrorLine("Skip Message NoteID:", missing, "Could not open message."));
  EXPECT_EQ(Counts(lines), CountLines(2, exportedBefore_ + 1, skippedBefore_ + 1));
}

TEST_F(ExportTest, ANoteThatCannotBeClosedStopsTheRunWithItsStatus) {
  NOTEID first = AddMime(std::string("Closing"));
  NOTEID second = AddMime(std::string("Never"));
  fault::FailCall("NotesCloseNote", 1, nnotes::ErrDatabaseIo);
  Lines lines;
  EXPECT_EQ(Export({first, second}, &lines), nnotes::ErrDatabaseIo);
  EXPECT_EQ(lines,
            (Lines{"Exported Message NoteID:" + std::to_string(first) +
                       " -- Subject: " + Shown("Closing.msg"),
                   NotesErrorLine("Failed to close message", first, nnotes::ErrDatabaseIo)}));
  EXPECT_EQ(ExportedDelta(), 0);
  EXPECT_EQ(SkippedDelta(), 0);
  EXPECT_EQ(fault::CallCount("NotesOpenNote"), 1);
  EXPECT_EQ(fault::CallCount("NotesDestroyConversionControls"), 1);
  // The file was complete before the close was tried.
  EXPECT_TRUE(OpensExclusively(out_ + "/Closing.msg"));
  EXPECT_FALSE(Exists(out_ + "/Never.msg"));
}

// --- What the files hold --------------------------------------------------------------------

using testhost::RunCommand;

TEST_F(ExportTest, ExportedFilesOpenInAnIndependentReader) {
  std::string dump = std::string(ZARVO_SOURCE_DIR) + "/tools/msgreader/dump.js";
  if (std::system("node --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed";
  if (!Exists(std::string(ZARVO_SOURCE_DIR) +
              "/tools/msgreader/node_modules/@kenjiuno/msgreader")) {
    GTEST_SKIP() << "tools/msgreader has no node_modules (npm install there)";
  }
  NOTEID mime = AddMime(std::nullopt, std::string("Memo"),
                        "From: Ada Lovelace <ada@example.org>\r\n"
                        "To: Bob Builder <bob@example.org>\r\n"
                        "Cc: Eve Early <eve@example.org>\r\n"
                        "Subject: Quarterly figures\r\n"
                        "Date: Tue, 01 Dec 2026 09:15:00 +0100\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
                        "\r\n"
                        "--b\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "\r\n"
                        "See the sheet.\r\n"
                        "--b\r\n"
                        "Content-Type: text/csv; name=\"q4.csv\"\r\n"
                        "Content-Disposition: attachment; filename=\"q4.csv\"\r\n"
                        "\r\n"
                        "a,b\r\n1,2\r\n"
                        "--b--\r\n");
  const std::string agenda = "1. Budget\n2. Other business\n";
  NOTEID memo = AddMemo("Meeting notes", {{"agenda.txt", agenda}});
  Lines lines;
  ASSERT_EQ(Export({mime, memo}, &lines), 0);
  ASSERT_EQ(Counts(lines), CountLines(2, exportedBefore_ + 2, skippedBefore_));

  std::string output = RunCommand("node '" + dump + "' '" + out_ + "/Quarterly figures.msg' '" +
                                  out_ + "/Meeting notes.msg' 2>&1");
  size_t newline = output.find('\n');
  ASSERT_NE(newline, std::string::npos) << output;
  std::string first = output.substr(0, newline);
  std::string second = output.substr(newline + 1);
  for (const std::string* json : {&first, &second})
    EXPECT_EQ(json->find("\"error\""), std::string::npos) << *json;

  EXPECT_NE(first.find("\"subject\":\"Quarterly figures\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"senderEmail\":\"ada@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"email\":\"bob@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"email\":\"eve@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"fileName\":\"q4.csv\""), std::string::npos) << first;

  EXPECT_NE(second.find("\"subject\":\"Meeting notes\""), std::string::npos) << second;
  EXPECT_NE(second.find("\"senderEmail\":\"carol@example.org\""), std::string::npos) << second;
  EXPECT_NE(second.find("\"email\":\"dan@example.org\""), std::string::npos) << second;
  EXPECT_NE(second.find("\"fileName\":\"agenda.txt\",\"size\":" + std::to_string(agenda.size())),
            std::string::npos)
      << second;
}

}  // namespace
