/*
 * Tests of the host services through their exported entry points: the message routine handed out
 * by code, texts for the library's own statuses and for host modules, cutting of long texts, the
 * log's stamping and forwarding, and ResetModuleState. Each test but the last builds a
 * testhost::CapturingHost and checks what reached it through its Messages and LogTexts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "host/notes_api.h"
#include "platform/kernel32/kernel32.h"
#include "platform/nnotes/nnotes.h"
#include "platform/nnotes/nnotes_state.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"
#include "platform/testing/test_host.h"

namespace {

TEST(HostFunctionTest, CodeThreeGivesTheRegisteredMessageRoutine) {
  testhost::CapturingHost host;
  auto proc = reinterpret_cast<HOSTMESSAGEPROC>(NotesGetHostFunction(HOST_FUNCTION_MESSAGE));
  ASSERT_NE(proc, nullptr);
  proc("hello", 0);
  EXPECT_EQ(host.Messages(), std::vector<std::string>{"hello"});
  // Code 4 is not HOST_FUNCTION_MESSAGE, so it gives null even while a routine is set.
  EXPECT_EQ(NotesGetHostFunction(4), nullptr);
  host.OfferMessageProc(false);
  EXPECT_EQ(NotesGetHostFunction(HOST_FUNCTION_MESSAGE), nullptr);
}

TEST(OSLoadStringTest, LoadsOwnTextsForModuleZeroAndHostTextsForTheHostModule) {
  testhost::CapturingHost host;
  HMODULE self = kernel32::ProcessModule();
  nnotes::RegisterHostString(self, 0x3381, "No documents were selected.");

  char buffer[256];
  WORD length = OSLoadString(self, 0x3381, buffer, 255);
  EXPECT_STREQ(buffer, "No documents were selected.");
  EXPECT_EQ(length, std::strlen(buffer));

  length = OSLoadString(nullptr, nnotes::ErrInvalidHandle, buffer, 255);
  EXPECT_STREQ(buffer, "Invalid or stale handle");
  EXPECT_EQ(length, std::strlen(buffer));

  // Codes are looked up by their low 14 bits.
  OSLoadString(nullptr, 0x8000 | nnotes::ErrInvalidHandle, buffer, 255);
  EXPECT_STREQ(buffer, "Invalid or stale handle");

  // No text: the result is 0 and the buffer is left as it was.
  std::strcpy(buffer, "before");
  EXPECT_EQ(OSLoadString(self, 0x3382, buffer, 255), 0);
  // 0x3381 was registered only for the process module, and the library's own table has no such
  // code.
  EXPECT_EQ(OSLoadString(nullptr, 0x3381, buffer, 255), 0);  // not a library text
  EXPECT_STREQ(buffer, "before");
}

TEST(OSLoadStringTest, CutsLongTextsAtACharacterBoundaryWithinTheLength) {
  testhost::CapturingHost host;
  HMODULE self = kernel32::ProcessModule();
  nnotes::RegisterHostString(self, 0x3381, "ab\xC3\xA9z");  // "abéz"
  char buffer[8];
  // Filling with 'x' shows that nothing past the NUL is written.
  std::memset(buffer, 'x', sizeof(buffer));
  // Capacity 4 allows three bytes, but the third would be the lead of "é", so two are copied and
  // the NUL lands at index 2, leaving index 3 as 'x'.
  EXPECT_EQ(OSLoadString(self, 0x3381, buffer, 4), 2);  // "ab" and the NUL: é would not fit
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(buffer[3], 'x');
  // Capacity 5 allows four bytes: "é" fits whole and only "z" is cut.
  EXPECT_EQ(OSLoadString(self, 0x3381, buffer, 5), 4);
  EXPECT_STREQ(buffer, "ab\xC3\xA9");
}

TEST(NotesLogTextTest, StampsEachLineAndHandsItToTheHostAsWritten) {
  testhost::CapturingHost host;
  std::vector<nnotes::LogEntry> seen;
  nnotes::SetLogListener([&](const nnotes::LogEntry& entry) { seen.push_back(entry); });
  // The percent signs and %s come back verbatim, so the text is passed on as written, not
  // formatted.
  NotesLogText("first 100% literal %s", 0, 0, 0);
  NotesLogText("second\n", 0, 0, 0);
  nnotes::SetLogListener(nullptr);

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "first 100% literal %s");
  EXPECT_EQ(seen[1].text, "second\n");
  EXPECT_TRUE(std::regex_match(seen[0].time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(host.LogTexts(), (std::vector<std::string>{"first 100% literal %s", "second\n"}));
}

// A reset must put every setting back while handles made before it stay usable.
TEST(NnotesStateTest, ResetPutsEverySettingBackAndKeepsLiveHandles) {
  HMODULE self = kernel32::ProcessModule();
  DHANDLE table = 0;
  ASSERT_EQ(nnotes::CreateIdTable(&table), 0);
  ASSERT_EQ(nnotes::InsertIds(table, {4, 8}), 0);
  int heard = 0;
  nnotes::SetHostMessageProc([](const char*, DWORD) {});
  nnotes::RegisterHostString(self, 0x3381, "set before the reset");
  nnotes::SetLogListener([&](const nnotes::LogEntry&) { ++heard; });
  nnotes::SetScanGate([](DHANDLE, NOTEID) { return false; });
  nnotes::SetNewNoteListener([&](NOTEID) { ++heard; });
  nnotes::SetLockWait(5);
  fault::FailCall("NotesLogText", 1, 0);
  NotesLogText("lost", 0, 0, 0);
  NotesLogText("kept", 0, 0, 0);
  // With the fault armed, "lost" is dropped and counted among the lost lines, and only "kept"
  // reaches the listener and the recent entries.
  ASSERT_EQ(heard, 1);
  ASSERT_EQ(nnotes::RecentLogEntries().size(), 1u);
  size_t lostBefore = nnotes::LostLogLines();
  ASSERT_GE(lostBefore, 1u);

  nnotes::ResetModuleState();
  // fault::Reset is called apart from the state reset, so faults armed above are cleared as well.
  fault::Reset();
  EXPECT_EQ(NotesGetHostFunction(HOST_FUNCTION_MESSAGE), nullptr);
  char buffer[64] = "untouched";
  EXPECT_EQ(OSLoadString(self, 0x3381, buffer, sizeof(buffer) - 1), 0);
  EXPECT_TRUE(nnotes::RecentLogEntries().empty());
  EXPECT_EQ(nnotes::LostLogLines(), 0u);
  EXPECT_EQ(nnotes::LockWaitSeconds(), nnotes::DefaultLockWaitSeconds);
  EXPECT_FALSE(nnotes::LockWaitRanOut());
  NotesLogText("after", 0, 0, 0);
  // heard stays at 1: the log listener was removed by the reset, so "after" is not counted.
  EXPECT_EQ(heard, 1);  // the listener is gone
  // The ID table made before the reset is still there, and its scan no longer gated.
  std::vector<NOTEID> scanned;
  NOTEID id = 0;
  // The scan starts with first TRUE and continues with FALSE until it returns false; the gate set
  // above refused every ID, so getting both IDs back shows the reset removed it.
  for (BOOL first = TRUE; NotesScanIdTable(table, first, &id); first = FALSE)
    scanned.push_back(id);
  EXPECT_EQ(scanned, (std::vector<NOTEID>{4, 8}));
  EXPECT_EQ(nnotes::FreeIdTable(table), 0);
  // Resetting again leaves no settings behind for the tests that follow.
  nnotes::ResetModuleState();
}

}  // namespace
