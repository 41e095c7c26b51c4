// The exporter as the Notes client drives it: ExportView over a selection of a real mail
// database, with Outlook's converter loaded from the build's lib folder. These tests look at the
// run, its log lines and the two process-wide counters, and at what the files hold; the
// exporter's naming and its failures have tests of their own (export_naming_test.cc,
// export_failure_test.cc).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "export/export_test_util.h"
#include "platform/testing/fault.h"

namespace exporttest {
namespace {

// --- The run and its counters ---------------------------------------------------------------

TEST_F(ExportTest, EveryNoteOfTheSelectionIsExportedAndCounted) {
  NOTEID a = AddMime(std::string("First"));
  NOTEID b = AddMime(std::string("Second"));
  // A memo has a rich-text body, so this note alone takes the ConvertNoteToMime step before its
  // MIME is read; the two above are stored as MIME already.
  NOTEID c = AddMemo("Third");
  Lines lines;
  // The selection lists c before a and b, yet the expected lines run a, b, c: the run follows the
  // ID table's scan order, not the order the IDs were given in.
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
  // The counters are process-wide and never reset, so the test checks how far they moved since
  // SetUp rather than their values.
  EXPECT_EQ(ExportedDelta(), 3);
  EXPECT_EQ(SkippedDelta(), 0);
  for (const char* name : {"First.msg", "Second.msg", "Third.msg"}) {
    // An exclusive open only succeeds once the export has given back the stream, the storage and
    // the message of each file.
    EXPECT_TRUE(OpensExclusively(out_ + "/" + name)) << name;
  }
}

TEST_F(ExportTest, OnlyMemoReplyAndNoFormAreExported) {
  struct Case {
    std::optional<std::string> form;
    bool exported;
  };
  // Matching is exact and case-sensitive: "memo", "Memo " and "REPLY" are refused, while an empty
  // Form and no Form item at all are both taken as mail.
  const Case cases[] = {{"Memo", true},       {"Reply", true}, {"", true},
                        {std::nullopt, true}, {"memo", false}, {"Memo ", false},
                        {"Calendar", false},  {"REPLY", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.value_or("(no Form item)"));
    // Taken per case, because every earlier case has already moved one of the two counters.
    DWORD exported = ExportedCount, skipped = SkippedCount;
    // The case's index in the table makes each subject, and so each file name, different from the
    // others.
    NOTEID id = AddMime(std::string("Form ") + std::to_string(&c - cases), c.form);
    Lines lines;
    ASSERT_EQ(Export({id}, &lines), 0);
    // One line for the note, exported or skipped, and then the three count lines.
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
  // Three processed, two exported and one skipped: the Calendar note costs one skip and the run
  // goes on to the next note.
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
  // Even with no note to export, the run creates its conversion controls once and destroys them
  // once before logging the counts.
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
  // Processed is counted per run (3 here), while exported carries the first run's two forward:
  // before plus 2 plus 3 gives before plus 5.
  EXPECT_EQ(Counts(lines), CountLines(3, exportedBefore_ + 5, skippedBefore_));
}

// The counts go past 65,535: a run of more notes, and a library that exported and skipped
// that many before, log the whole numbers.
TEST_F(ExportTest, CountsPast65535DoNotWrap) {
  // Both counters start at or past the 16-bit limit, so any narrowing on the way to the log line
  // would show up as a wrapped number.
  ExportedCount = 65535;
  SkippedCount = 70000;
  // Notes that do not exist are the quickest to process: each is one skip line.
  NOTEID counted = AddMime(std::string("Counted"));
  std::vector<NOTEID> ids = {counted};
  // One real note plus 65,536 IDs that step by 4 past it to notes that were never stored; each of
  // those fails to open and is skipped.
  for (NOTEID id = counted + 4; ids.size() < 65537; id += 4)
    ids.push_back(id);
  DHANDLE table = 0;
  ASSERT_EQ(nnotes::CreateIdTable(&table), 0);
  ASSERT_EQ(nnotes::InsertIds(table, ids), 0);
  // Built by hand rather than through Export, which expects the start line first, and the recent
  // log will have dropped that line by the end of this run.
  unsigned char context[64] = {0};
  std::memcpy(context + FilterContextDatabaseHandle, &db_, sizeof(db_));
  std::memcpy(context + FilterContextSelectionTable, &table, sizeof(table));
  nnotes::ClearRecentLog();
  // The recent log keeps the last lines only: the counts are the last three.
  EXPECT_EQ(ExportView(context, 0, kernel32::ProcessModule(), 0, ExportPathIn(out_).c_str()), 0);
  nnotes::FreeIdTable(table);
  // Traced: 1 + 65,536 processed; 65,535 + 1 = 65,536 exported; 70,000 + 65,536 skipped.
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
    // With no host strings registered, LogRefusal finds no text for the status and logs its
    // replacement text, which the "no text" cases expect.
    nnotes::ClearHostStrings();
    if (c.texts) {
      // Registered for the process module, the module that Export hands to ExportView as the host.
      nnotes::RegisterHostString(kernel32::ProcessModule(), 0x3381, "No documents are selected");
      nnotes::RegisterHostString(kernel32::ProcessModule(), 0x3382, "No database is open");
    }
    // Reset so that the call count checked below belongs to this case alone.
    fault::Reset();
    DWORD exported = ExportedCount, skipped = SkippedCount;
    Lines lines;
    // In the "neither" case only the selection's line appears: the selection is checked first, and
    // its refusal ends the run before the database is looked at.
    EXPECT_EQ(Export({id}, &lines, "", c.selection, c.database), 0);
    EXPECT_EQ(lines, Lines{c.line});
    // Refusals come before the conversion controls are created, and no count lines are logged.
    EXPECT_EQ(fault::CallCount("NotesCreateConversionControls"), 0);
    EXPECT_EQ(ExportedCount, exported);
    EXPECT_EQ(SkippedCount, skipped);
  }
  // The note was never opened in any case, so no message file exists for it.
  EXPECT_FALSE(Exists(out_ + "/Refused.msg"));
}

// --- What the files hold --------------------------------------------------------------------

using testhost::RunCommand;

TEST_F(ExportTest, ExportedFilesOpenInAnIndependentReader) {
  std::string dump = std::string(ZARVO_SOURCE_DIR) + "/tools/msgreader/dump.js";
  // Without node and the reader's installed modules there is nothing independent to read the files
  // with, so the test is skipped rather than failed.
  if (std::system("node --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed";
  if (!Exists(std::string(ZARVO_SOURCE_DIR) +
              "/tools/msgreader/node_modules/@kenjiuno/msgreader")) {
    GTEST_SKIP() << "tools/msgreader has no node_modules (npm install there)";
  }
  // No Subject item is added here, so the file name "Quarterly figures" that is read below comes
  // from the message's own Subject header.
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
  // A client memo with one $FILE attachment, so the rich-text conversion has to carry the
  // attachment into MIME as well.
  NOTEID memo = AddMemo("Meeting notes", {{"agenda.txt", agenda}});
  Lines lines;
  ASSERT_EQ(Export({mime, memo}, &lines), 0);
  ASSERT_EQ(Counts(lines), CountLines(2, exportedBefore_ + 2, skippedBefore_));

  // The dump prints one JSON line per file, in the order of its arguments: the MIME note first,
  // then the memo.
  std::string output = RunCommand("node '" + dump + "' '" + out_ + "/Quarterly figures.msg' '" +
                                  out_ + "/Meeting notes.msg' 2>&1");
  size_t newline = output.find('\n');
  ASSERT_NE(newline, std::string::npos) << output;
  std::string first = output.substr(0, newline);
  std::string second = output.substr(newline + 1);
  // Neither reader output may report an error, whatever fields it goes on to hold.
  for (const std::string* json : {&first, &second})
    EXPECT_EQ(json->find("\"error\""), std::string::npos) << *json;

  EXPECT_NE(first.find("\"subject\":\"Quarterly figures\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"senderEmail\":\"ada@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"email\":\"bob@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"email\":\"eve@example.org\""), std::string::npos) << first;
  EXPECT_NE(first.find("\"fileName\":\"q4.csv\""), std::string::npos) << first;

  EXPECT_NE(second.find("\"subject\":\"Meeting notes\""), std::string::npos) << second;
  // The sender and the recipient come from AddMemo's From and SendTo items, not from any MIME
  // header.
  EXPECT_NE(second.find("\"senderEmail\":\"carol@example.org\""), std::string::npos) << second;
  EXPECT_NE(second.find("\"email\":\"dan@example.org\""), std::string::npos) << second;
  // The attachment's size must equal the agenda's length, so its bytes survived the conversion
  // whole and were not just named.
  EXPECT_NE(second.find("\"fileName\":\"agenda.txt\",\"size\":" + std::to_string(agenda.size())),
            std::string::npos)
      << second;
}

}  // namespace
}  // namespace exporttest
