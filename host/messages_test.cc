/*
 * Checks the reporting functions against a capturing test host that records each log text and host
 * message. A table drives ReportNoteError through the status-0 branch and the status branch, the
 * signed printing of note IDs, the masking of status bits and the translation of non-ASCII text.
 * Further tests inject failing library calls, log an overlong line and clear the message routine.
 * Each case builds its own CapturingHost before calling and expects exactly its own lines.
 */
#include "host/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "host/filter_state.h"
#include "host/notes_api.h"
#include "host/texts.h"
#include "platform/nnotes/status.h"
#include "platform/testing/fault.h"
#include "platform/testing/test_host.h"

namespace {

using Lines = std::vector<std::string>;

TEST(ReportNoteErrorTest, ComposesTheErrorLineOfOneNote) {
  struct Case {
    const char* what;
    std::u16string message;
    NOTEID noteId;
    std::u16string detail;
    STATUS status;
    std::string line;
  };
  // The first message already ends in a NoteID label, so that label appears twice; 0x80000000 read
  // as a signed LONG is -2147483648, and 0x8000 | 0x4000 lies above the low 14 bits, so masking
  // leaves ErrInvalidHandle's text.
  const Case cases[] = {
      {"status 0 with a detail", TextSkipMessage, 318, TextCouldNotOpen, 0,
       "Skip Message NoteID: -- NoteID: 318 -- Error: Could not open message."},
      {"status 0 with an empty detail ends in the label's blank", TextFailedWriteStream, 318,
       TextNoDetail, 0, "Failed to write message into stream -- NoteID: 318 -- Error: "},
      {"note IDs of 0x80000000 and above print negative", TextFailedCreateMsg, 0x80000000,
       TextNoDetail, 0, "Failed to create MSG file -- NoteID: -2147483648 -- Error: "},
      {"all bits set is -1", TextFailedCreateMsg, 0xFFFFFFFF, TextNoDetail, 0,
       "Failed to create MSG file -- NoteID: -1 -- Error: "},
      {"largest positive ID", TextFailedCreateMsg, 0x7FFFFFFF, TextNoDetail, 0,
       "Failed to create MSG file -- NoteID: 2147483647 -- Error: "},
      {"a status gives its Notes text and leaves out the detail", TextFailedLoadMime, 2,
       u"ignored detail", nnotes::ErrInvalidHandle,
       "Failed to Load MIME message -- NoteID: 2 Notes Error : Invalid or stale handle"},
      {"high bits of the status are masked off", TextFailedConvertRtf, 6, TextNoDetail,
       0x8000 | 0x4000 | nnotes::ErrInvalidHandle,
       "Failed to convert RTF Message to MIME -- NoteID: 6 Notes Error : Invalid or stale "
       "handle"},
      {"a status without a text appends nothing", TextFailedCloseMessage, 10, u"detail", 0x3FFE,
       "Failed to close message -- NoteID: 10 Notes Error : "},
      {"wide text reaches the log as native text",
       u"Failed to create C:\\Expo\u0301rt\\\u00C9t\u00E9.msg", 14,
       u"Too many messages with the same subject", 0,
       "Failed to create C:\\Expo\xCC\x81rt\\\xC3\x89t\xC3\xA9.msg -- NoteID: 14 -- Error: Too "
       "many messages with the same subject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host for each case, so each case expects exactly one line of its own.
    testhost::CapturingHost host;
    ReportNoteError(c.message, c.noteId, c.detail, c.status);
    EXPECT_EQ(host.LogTexts(), Lines{c.line});
  }
}

TEST(ReportNoteErrorTest, FailingStatusTextAndTranslationLoseOnlyTheirPart) {
  testhost::CapturingHost host;
  // Loading the status text fails, so that line ends right after the label.
  fault::FailCall("OSLoadString", 1, 0);
  ReportNoteError(TextFailedLoadMime, 7, TextNoDetail, nnotes::ErrInvalidHandle);
  fault::FailCall("NotesTranslate", 1, 0);  // the status text's translation
  ReportNoteError(TextFailedLoadMime, 7, TextNoDetail, nnotes::ErrInvalidHandle);
  // The line's translation: its ASCII characters stay, each other one is a '?'.
  fault::FailCall("NotesTranslate", 1, 0);
  ReportNoteError(TextFailedToCreate + std::u16string(u"\u00C9t\u00E9.msg"), 7, TextNoDetail, 0);
  EXPECT_EQ(host.LogTexts(), (Lines{"Failed to Load MIME message -- NoteID: 7 Notes Error : ",
                                    "Failed to Load MIME message -- NoteID: 7 Notes Error : ",
                                    "Failed to create ?t?.msg -- NoteID: 7 -- Error: "}));
}

TEST(LogLineTest, ALineLongerThanTheBufferIsCutWhole) {
  testhost::CapturingHost host;
  std::u16string line = u"Exported Message NoteID:6 -- Subject: ";
  // 1500 characters: 38 ASCII bytes plus 1462 two-byte characters make 2962 native bytes, beyond
  // the 1999 that the 2000-byte buffer holds.
  while (line.size() < 1500)
    line += u"\u00E9";  // two bytes each in native text
  LogLine(line);
  Lines texts = host.LogTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_LE(texts[0].size(), 1999u);
  EXPECT_GE(texts[0].size(), 1997u);
  EXPECT_EQ(texts[0].compare(0, 38, "Exported Message NoteID:6 -- Subject: "), 0);
  EXPECT_EQ(texts[0].back(), '\xA9');  // ends on a whole character
}

TEST(ShowHostMessageTest, GoesToTheHostRoutineOrNowhere) {
  testhost::CapturingHost host;
  // Points the routine at the test host's message function, as the start of a call would.
  HostMessageProc = reinterpret_cast<HOSTMESSAGEPROC>(NotesGetHostFunction(HOST_FUNCTION_MESSAGE));
  ShowHostMessage(TextFailedOpenFile);
  HostMessageProc = nullptr;
  ShowHostMessage(TextFailedOpenFile);  // dropped
  EXPECT_EQ(host.Messages(), Lines{"Failed to open file"});
  EXPECT_TRUE(host.LogTexts().empty());
}

}  // namespace
