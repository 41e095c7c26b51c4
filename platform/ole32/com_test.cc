/*
 * Exercises CoCreateInstance through a test class server loaded from a library file and through
 * the ways it refuses: a missing or unusable library, a context that is not in-process, COM not
 * initialised, and an injected failure. Each test starts with the fault seam reset and COM
 * initialised once. It ends by uninitialising and resetting the module state.
 */
#include <gtest/gtest.h>

#include "host/mapi_api.h"
#include "platform/common/com_ptr.h"
#include "platform/ole32/ole32.h"
#include "platform/ole32/ole32_state.h"
#include "platform/testing/fault.h"

namespace {

constexpr CLSID TestClassId = {
    0x7A3B1C00, 0x1234, 0x4321, {0x80, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fault::Reset();
    // S_OK holds only if the count starts at 0, so a test that leaves COM initialised shows up in
    // the next one.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    ole32::ResetModuleState();  // the test's class unregistered, the converter's kept
  }
};

TEST_F(ComTest, LoadsAClassServerFromBesideThePlatformLibrary) {
  // The file is found beside the platform library, in the folder that PlatformLibraryFolder
  // returns.
  ole32::RegisterClassLibrary(TestClassId, "libzarvo_test_class_server.so");
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(TestClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(object.put())),
            S_OK);
  ASSERT_TRUE(object);
  // release() takes the pointer out of the ComPtr, and Release returning 0 shows the caller held
  // the only reference.
  EXPECT_EQ(object.release()->Release(), 0u);
  // An interface the class does not have is refused by the class itself.
  void* other = &object;
  EXPECT_EQ(CoCreateInstance(TestClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &other),
            E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(ComTest, RefusesWhatItCannotServe) {
  struct Case {
    const char* what;
    const char* library;  // registered for TestClassId, or null
    DWORD context;
    HRESULT expected;
  };
  // The platform library itself loads but has no DllGetClassObject, which gives CO_E_ERRORINDLL.
  // Context 0x4 lacks the in-process bit.
  const Case cases[] = {
      {"class never registered", nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"library file absent", "libzarvo_no_such_server.so", CLSCTX_INPROC_SERVER,
       REGDB_E_CLASSNOTREG},
      {"library without DllGetClassObject", "libzarvoplatform.so", CLSCTX_INPROC_SERVER,
       CO_E_ERRORINDLL},
      {"not in-process", "libzarvo_test_class_server.so", 0x4, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with the class unregistered, so only its own library counts.
    ole32::UnregisterClassLibrary(TestClassId);
    if (c.library != nullptr)
      ole32::RegisterClassLibrary(TestClassId, c.library);
    // A non-null starting value, pointing at itself, so the check below shows CoCreateInstance
    // cleared it.
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(TestClassId, nullptr, c.context, IID_IUnknown, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ComTest, NeedsCOMOnTheCallingThread) {
  // Brings the count set by SetUp back to 0. The later calls leave it at 1 for TearDown to lower.
  CoUninitialize();
  ole32::RegisterClassLibrary(TestClassId, "libzarvo_test_class_server.so");
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(TestClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // already initialised: counted, not an error
  CoUninitialize();
  // Two initialisations less one uninitialisation.
  EXPECT_EQ(ole32::ThreadInitializeCount(), 1);
}

TEST_F(ComTest, TheConverterClassIsLookedUpInItsOwnLibrary) {
  // Whether or not the converter library has been built, the answer is either an instance
  // or REGDB_E_CLASSNOTREG, never a crash or another error.
  com::ComPtr<IConverterSession> converter;
  HRESULT hr = CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IConverterSession, reinterpret_cast<void**>(converter.put()));
  if (hr == S_OK) {
    ASSERT_TRUE(converter);
  } else {
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(converter);
  }
}

TEST_F(ComTest, InjectedFailureComesBackAsTheResult) {
  ole32::RegisterClassLibrary(TestClassId, "libzarvo_test_class_server.so");
  // The seam is checked after the out pointer is cleared and before any library is loaded, so the
  // injected result comes back with object null.
  fault::FailCall("CoCreateInstance", 1, E_OUTOFMEMORY);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(TestClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            E_OUTOFMEMORY);
  EXPECT_EQ(object, nullptr);
}

}  // namespace
