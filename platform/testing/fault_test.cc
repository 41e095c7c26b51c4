#include "platform/testing/fault.h"

#include <errno.h>

#include <gtest/gtest.h>

namespace {

TEST(FaultTest, FailsTheNthCallOnceOrFromThenOn) {
  fault::Reset();
  int32_t result = 0;
  fault::FailCall("Op", 3, -7);
  EXPECT_FALSE(fault::Check("Op", &result));
  EXPECT_FALSE(fault::Check("Other", &result));  // other operations do not count
  EXPECT_FALSE(fault::Check("Op", &result));
  EXPECT_TRUE(fault::Check("Op", &result));
  EXPECT_EQ(result, -7);
  EXPECT_FALSE(fault::Check("Op", &result));  // once only

  fault::FailCall("Op", 2, 5, /*persistent=*/true);
  EXPECT_FALSE(fault::Check("Op", &result));
  EXPECT_TRUE(fault::Check("Op", &result));
  EXPECT_TRUE(fault::Check("Op", &result));
  EXPECT_EQ(fault::CallCount("Op"), 7);
  fault::Reset();
  EXPECT_FALSE(fault::Check("Op", &result));
  EXPECT_EQ(fault::CallCount("Op"), 1);
}

// The sweep's failure: the nth call of any operation, counted from the arming on, failing as
// its kind of operation fails.
TEST(FaultTest, FailsTheNthCallOfAnyOperationWithTheResultOfItsKind) {
  struct Case {
    const char* operation;
    int32_t result;
  };
  const Case cases[] = {
      {"NotesOpenNote", 0x0106}, {"MIMEConvertCDParts", 0x0106}, {"OSLoadString", 0x0106},
      {"IStream::Write", -5},    {"StgCreateDocfile", -5},       {"MessageBoxW", 0},
      {"CreateFileA", -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    fault::Reset();
    fault::Check("Before", nullptr);  // calls before the arming do not count
    fault::FailNthCall(3, 0x0106, -5);
    int32_t result = 1;
    EXPECT_FALSE(fault::Check("First", &result));
    EXPECT_FALSE(fault::Check("Second", nullptr));
    EXPECT_FALSE(fault::NthCallFailed());
    EXPECT_TRUE(fault::Check(c.operation, &result));
    EXPECT_EQ(result, c.result);
    std::string failed;
    EXPECT_TRUE(fault::NthCallFailed(&failed));
    EXPECT_EQ(failed, c.operation);
    EXPECT_FALSE(fault::Check(c.operation, &result));  // once only
    EXPECT_EQ(fault::CallsSinceArmed(), 4);
  }
  // A run that never reaches its nth call: nothing failed, and Reset disarms.
  fault::Reset();
  fault::FailNthCall(2, 1, 1);
  EXPECT_FALSE(fault::Check("Only", nullptr));
  EXPECT_FALSE(fault::NthCallFailed());
  fault::Reset();
  EXPECT_FALSE(fault::Check("Only", nullptr));
  EXPECT_FALSE(fault::Check("Only", nullptr));
  EXPECT_EQ(fault::CallsSinceArmed(), 0);
}

// The seams of calls inside an operation: armed and counted by name, with an errno for a
// system call, but not recorded and not reached by the sweep of FailNthCall.
TEST(FaultTest, CallsInsideAnOperationAreArmedByNameButNeitherRecordedNorSwept) {
  fault::Reset();
  fault::StartRecording();
  fault::FailNthCall(2, 1, -5);
  fault::FailCall("pwrite", 2, ENOSPC);
  fault::FailCall("rename", 1, -5);  // no errno value: the call fails with EIO
  fault::FailCall("sqlite3_step", 1, 10);
  errno = 0;
  EXPECT_FALSE(fault::SystemCallFails("pwrite"));
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(fault::Check("Op", nullptr));
  EXPECT_TRUE(fault::SystemCallFails("pwrite"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fault::SystemCallFails("rename"));
  EXPECT_EQ(errno, EIO);
  int32_t result = 0;
  EXPECT_TRUE(fault::CheckCall("sqlite3_step", &result));
  EXPECT_EQ(result, 10);
  EXPECT_FALSE(fault::CheckCall("sqlite3_step", &result));
  EXPECT_EQ(fault::CallsSinceArmed(), 1);
  EXPECT_FALSE(fault::NthCallFailed());
  EXPECT_TRUE(fault::Check("Op", nullptr));  // the second operation, whatever came between
  EXPECT_EQ(fault::Calls(), (std::vector<std::string>{"Op", "Op"}));
  EXPECT_EQ(fault::CallCount("pwrite"), 2);
  EXPECT_EQ(fault::CallCount("sqlite3_step"), 2);
  fault::Reset();
}

TEST(FaultTest, RecordsCallsAndEventsInOrderOnlyWhileRecording) {
  fault::Reset();
  fault::Check("Before", nullptr);
  fault::StartRecording();
  fault::Check("A", nullptr);
  fault::Record("X::Release");
  fault::Check("B", nullptr);
  fault::StopRecording();
  fault::Check("After", nullptr);
  EXPECT_EQ(fault::Calls(), (std::vector<std::string>{"A", "X::Release", "B"}));
  fault::Reset();
}

}  // namespace
