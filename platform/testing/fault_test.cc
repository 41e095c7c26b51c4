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

  // A call inside an operation is armed and counted the same way; a system call fails with
  // the armed errno value, or EIO when the armed result is no errno value.
  fault::FailCall("pwrite", 2, ENOSPC);
  fault::FailCall("rename", 1, -5);
  fault::FailCall("sqlite3_step", 1, 10);
  errno = 0;
  EXPECT_FALSE(fault::SystemCallFails("pwrite"));
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(fault::SystemCallFails("pwrite"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(fault::SystemCallFails("rename"));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fault::CheckCall("sqlite3_step", &result));
  EXPECT_EQ(result, 10);
  EXPECT_FALSE(fault::CheckCall("sqlite3_step", &result));
  EXPECT_EQ(fault::CallCount("pwrite"), 2);
  EXPECT_EQ(fault::CallCount("sqlite3_step"), 2);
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
  // Calls inside an operation are not counted: the sweep fails the platform's operations.
  fault::Reset();
  fault::FailNthCall(2, 1, -5);
  EXPECT_FALSE(fault::Check("First", nullptr));
  EXPECT_FALSE(fault::SystemCallFails("pwrite"));
  EXPECT_FALSE(fault::CheckCall("sqlite3_step", nullptr));
  EXPECT_EQ(fault::CallsSinceArmed(), 1);
  EXPECT_TRUE(fault::Check("Second", nullptr));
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

TEST(FaultTest, RecordsCallsAndEventsInOrderOnlyWhileRecording) {
  fault::Reset();
  fault::Check("Before", nullptr);
  fault::StartRecording();
  fault::Check("A", nullptr);
  fault::Record("X::Release");
  fault::CheckCall("sqlite3_step", nullptr);  // a call inside an operation: not recorded
  fault::Check("B", nullptr);
  fault::StopRecording();
  fault::Check("After", nullptr);
  EXPECT_EQ(fault::Calls(), (std::vector<std::string>{"A", "X::Release", "B"}));
  fault::Reset();
}

}  // namespace
