#include "platform/testing/fault.h"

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
