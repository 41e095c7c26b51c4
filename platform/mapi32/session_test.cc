#include <gtest/gtest.h>

#include <cstring>

#include "platform/mapi32/mapi32.h"
#include "platform/mapi32/mapi32_state.h"
#include "platform/testing/fault.h"

namespace {

TEST(MapiSessionTest, DefaultAllocatorKnowsItsBlocks) {
  fault::Reset();
  IMalloc* allocator = MAPIGetDefaultMalloc();
  ASSERT_NE(allocator, nullptr);
  EXPECT_EQ(MAPIGetDefaultMalloc(), allocator);
  auto* block = static_cast<char*>(allocator->Alloc(10));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789", 10);
  EXPECT_EQ(allocator->GetSize(block), 10u);
  block = static_cast<char*>(allocator->Realloc(block, 1000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  EXPECT_EQ(allocator->GetSize(block), 1000u);
  allocator->Free(block);
}

TEST(MapiSessionTest, SessionsOpenAndCloseAndAFailedOpenLeavesNull) {
  fault::Reset();
  int before = mapi32::OpenSessionCount();
  LPMSGSESS session = nullptr;
  ASSERT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), S_OK);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(mapi32::OpenSessionCount(), before + 1);
  CloseIMsgSession(session);
  EXPECT_EQ(mapi32::OpenSessionCount(), before);

  fault::FailCall("OpenIMsgSession", 1, MAPI_E_NOT_ENOUGH_MEMORY);
  session = reinterpret_cast<LPMSGSESS>(&session);
  EXPECT_EQ(OpenIMsgSession(MAPIGetDefaultMalloc(), 0, &session), MAPI_E_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(OpenIMsgSession(nullptr, 0, &session), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(session, nullptr);
}

TEST(MapiSessionTest, InitializeCountsBalance) {
  fault::Reset();
  int before = mapi32::InitializeCount();
  EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
  EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
  MAPIUninitialize();
  MAPIUninitialize();
  EXPECT_EQ(mapi32::InitializeCount(), before);
  MAPIUninitialize();  // unbalanced: harmless
  EXPECT_EQ(mapi32::InitializeCount(), before > 0 ? before - 1 : 0);

  // The reset for tests forgets unmatched calls, as a process starts without any.
  EXPECT_EQ(MAPIInitialize(nullptr), S_OK);
  EXPECT_GT(mapi32::InitializeCount(), 0);
  mapi32::ResetModuleState();
  EXPECT_EQ(mapi32::InitializeCount(), 0);
}

}  // namespace
