// The shared COM base and the stub trace: what every stand-in object answers and counts, and
// how a method that is not done says so.
#include "platform/common/com_object.h"

#include <gtest/gtest.h>

#include "platform/common/com_ptr.h"
#include "platform/common/stub.h"

namespace {

// Counts Counted objects by their own constructor and destructor, apart from com::LiveObjects, so
// the test sees both the base's process-wide count and that the object was really deleted.
int LiveStreams = 0;

// Every IStream method is an empty S_OK; only the IUnknown half inherited from ComObject is under
// test, with each Release recorded as "IStream::Release".
class Counted final : public com::ComObject<IStream, IID_ISequentialStream, IID_IStream> {
 public:
  Counted() : ComObject("IStream::Release") { ++LiveStreams; }
  ~Counted() override { --LiveStreams; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return S_OK; }
};

TEST(ComObjectTest, AnswersItsInterfacesCountsAndGoesWithTheLastReference) {
  fault::Reset();
  fault::StartRecording();
  // Compared relative to this value, since other counted objects may be alive in the process.
  long liveBefore = com::LiveObjects();
  {
    com::ComPtr<IStream> stream(new Counted());
    EXPECT_EQ(com::LiveObjects(), liveBefore + 1);
    // Preset to a non-null value so the refused query below proves it writes null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(IID_IStorage, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
    // Each successful QueryInterface adds a reference, so the Release after it returns 1, leaving
    // only the one the ComPtr holds.
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
      ASSERT_EQ(stream->QueryInterface(*iid, &object), S_OK);
      EXPECT_EQ(object, stream.get());
      EXPECT_EQ(static_cast<IStream*>(object)->Release(), 1u);
    }
    com::ComPtr<IStream> copy = stream;
    EXPECT_EQ(LiveStreams, 1);
  }
  EXPECT_EQ(LiveStreams, 0);
  EXPECT_EQ(com::LiveObjects(), liveBefore);
  // Five releases: three in the loop, then `copy` and `stream` at the end of the scope; the failed
  // queries add no reference and release none.
  EXPECT_EQ(fault::Calls(), std::vector<std::string>(5, "IStream::Release"));
  fault::Reset();
}

// A second NotDone for the same name prints nothing, even with a different code, but still returns
// the code it was given.
TEST(StubTest, SaysOncePerNameAndReturnsTheCode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(stub::NotDone("ITest::First", E_NOTIMPL), E_NOTIMPL);
  EXPECT_EQ(stub::NotDone("ITest::First", STG_E_INVALIDFUNCTION), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stub::NotDone("ITest::Second", E_NOTIMPL), E_NOTIMPL);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zarvo: fixme: ITest::First is not implemented\n"
            "zarvo: fixme: ITest::Second is not implemented\n");
}

}  // namespace
