// The exporter's failures: a step of one note that fails or throws, a name taken after the
// probe, what a note gives back and in which order, a note that does not exist or cannot be
// closed. Fault injection drives every failure; the log, the export folder and the calls the
// exporter made are what each test looks at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "export/export_test_util.h"
#include "platform/testing/fault.h"

namespace exporttest {
namespace {

// A step of one note made to fail, and what that does to the note.
struct NoteFailure {
  const char* operation;
  int nth;
  int32_t result;
  bool richText;
  const char* message;
  bool notesError;  // a failure's line shows the Notes status text, not " -- Error: "
  bool named;       // the note reached the naming and its "Exported Message" line
  bool created;     // the message file was created before the failure, then deleted
  bool throws;      // the step is also made to throw std::bad_alloc, failing the note as well
};

const NoteFailure NoteFailures[] = {
    {"NotesOpenNote", 1, nnotes::ErrDatabaseIo, false, "Skip Message NoteID:", false, false, false,
     true},
    {"MIMEConvertCDParts", 1, 0x4000 | nnotes::ErrDatabaseIo, true,
     "Failed to convert RTF Message to MIME", true, true, false, true},
    {"NotesOpenMimeStream", 1, nnotes::ErrNoMime, false, "Failed to Load MIME message", true, true,
     false, false},
    {"NotesReadMimeStream", 1, MIME_STREAM_IO_ERROR, false, "Failed to Load MIME message", true,
     true, false, true},
    {"NotesReadMimeStream", 2, MIME_STREAM_IO_ERROR, true, "Failed to Load MIME message", true,
     true, false, false},
    {"CreateStreamOnHGlobal", 1, E_OUTOFMEMORY, false, "Failed to write message into stream", false,
     true, false, false},
    {"IStream::Write", 1, STG_E_MEDIUMFULL, false, "Failed to write message into stream", false,
     true, false, true},
    {"StgCreateDocfile", 1, STG_E_ACCESSDENIED, false, "Failed to create MSG file", false, true,
     false, true},
    {"OpenIMsgOnIStg", 1, E_FAIL, false, "Failed to open IStorage on MSG file", false, true, true,
     true},
    {"IConverterSession::MIMEToMAPI", 1, E_FAIL, false, "Failed to convert MIME message into MSG",
     false, true, true, true},
    {"IMessage::SaveChanges", 1, E_FAIL, false, "Failed to create MSG file", false, true, true,
     true},
    // The first commit is the one SaveChanges makes of the message's own storage; the second
    // is the exporter's.
    {"IStorage::Commit", 2, STG_E_MEDIUMFULL, false, "Failed to create MSG file", false, true, true,
     false},
};

}  // namespace

void ExportTest::ExpectOnlyTheNoteFails(size_t row, bool throws) {
  const NoteFailure& c = NoteFailures[row];
  SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth) +
               (throws ? " throws" : " fails"));
  std::string subject = "Failing " + std::to_string(row);
  std::string following = "Following " + std::to_string(row);
  NOTEID bad = c.richText ? AddMemo(subject) : AddMime(subject);
  NOTEID good = AddMime(following);
  DWORD exported = ExportedCount, skipped = SkippedCount;
  fault::Reset();
  if (throws)
    fault::ThrowOnCall(c.operation, c.nth);
  else
    fault::FailCall(c.operation, c.nth, c.result);
  Lines lines;
  ASSERT_EQ(Export({bad, good}, &lines), 0);

  // A step that throws has no status to show: its line is the one the step's failure shows
  // with " -- Error: ".
  Lines expected;
  if (c.named) {
    expected.push_back("Exported Message NoteID:" + std::to_string(bad) +
                       " -- Subject: " + Shown(subject + ".msg"));
  }
  expected.push_back(c.notesError && !throws ? NotesErrorLine(c.message, bad, c.result)
                     : c.named               ? ErrorLine(c.message, bad, "")
                               : ErrorLine(c.message, bad, "Could not open message."));
  expected.push_back("Exported Message NoteID:" + std::to_string(good) +
                     " -- Subject: " + Shown(following + ".msg"));
  ASSERT_EQ(lines.size(), expected.size() + 3);
  EXPECT_EQ(Lines(lines.begin(), lines.end() - 3), expected);
  EXPECT_EQ(Counts(lines), CountLines(2, exported + 1, skipped + 1));
  EXPECT_GE(fault::CallCount(c.operation), c.nth);

  EXPECT_FALSE(Exists(out_ + "/" + subject + ".msg"));
  EXPECT_EQ(fault::CallCount("DeleteFileW"), c.created ? 1 : 0);
  EXPECT_TRUE(OpensExclusively(out_ + "/" + following + ".msg"));
  // Both notes were given back, the one that failed included (a note that did not open has
  // nothing to give back); every MIME stream opened was closed.
  EXPECT_EQ(fault::CallCount("NotesCloseNote"), c.named ? 2 : 1);
  EXPECT_EQ(fault::CallCount("NotesCloseMimeStream"),
            fault::CallCount("NotesOpenMimeStream") -
                (std::string(c.operation) == "NotesOpenMimeStream" ? 1 : 0));
}

namespace {

// --- Per-note failures ----------------------------------------------------------------------

// Each failure of one note: its error line after the note's "Exported Message" line, the note
// counted as skipped, everything it took given back, no message file left that would look
// exported, and the next note exported as usual.
TEST_F(ExportTest, AFailedNoteIsReportedSkippedAndGivenBack) {
  std::vector<std::string> expected;
  for (size_t row = 0; row < std::size(NoteFailures); ++row) {
    ExpectOnlyTheNoteFails(row, false);
    expected.push_back("Following " + std::to_string(row) + ".msg");
  }
  // Nothing else was left in the folder: no empty message file, no unfinished commit.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(out_), expected);
}

// No C++ exception leaves the exporter: a step that throws std::bad_alloc (as an allocation
// in the step would) fails its note as the step's failure does, with the step's error line,
// the note gives back what it took, and the next note is exported. An exception outside any
// note ends the run with ERR_MEMORY, the session torn down.
TEST_F(ExportTest, AnExceptionFailsTheNoteAsItsStepWouldAndTheRunGoesOn) {
  std::vector<std::string> expected;
  for (size_t row = 0; row < std::size(NoteFailures); ++row) {
    if (!NoteFailures[row].throws)
      continue;
    ExpectOnlyTheNoteFails(row, true);
    expected.push_back("Following " + std::to_string(row) + ".msg");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderNames(out_), expected);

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

}  // namespace
}  // namespace exporttest
