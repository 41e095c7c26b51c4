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
