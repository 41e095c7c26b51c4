/*
 * Drives EnterExportFrame and EnterImportFrame with recording runs in place of the real export and
 * import, against the capturing test host and the fault-recording stubs. Each test compares the
 * recorded calls with the StartUp, OpenSession and Teardown sequences joined in the order the
 * frame must make them, and checks what the host was shown or logged. The fixture snapshots the
 * open-session and MAPI-initialise counts before each test and checks in TearDown that the frame
 * left nothing open on any path. Loops call fault::StartRecording again each round, so each
 * comparison sees only that round's calls.
 */
#include "host/entry_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/filter_context.h"
#include "host/filter_state.h"
#include "host/mapi_api.h"
#include "platform/mapi32/mapi32.h"
#include "platform/ole32/ole32.h"
#include "platform/testing/fault.h"
#include "platform/testing/test_host.h"

namespace {

using Calls = std::vector<std::string>;

// What the runs saw, and the status they return.
STATUS RunResult = 0;
// Only the export run sets this, so SetUp resets it to keep one test's value from passing
// another's check.
HMODULE SeenModule = nullptr;
const void* SeenContext = nullptr;
const char* SeenPath = nullptr;
// True only when OpenIMsgSession succeeded, since the frame leaves the session null after a failed
// open and still calls the run.
bool SawSession = false;

// Records itself as "ExportSelection", so the run shows up in fault::Calls exactly where the frame
// hands over: after NotesLogText and before the teardown.
STATUS RecordingExportRun(HMODULE module, const void* context, const char* path) {
  fault::Record("ExportSelection");
  SeenModule = module;
  SeenContext = context;
  SeenPath = path;
  SawSession = ConverterSessionState.Session != nullptr;
  return RunResult;
}

// Records itself as "ImportMessageFile"; it sees no module, because the import frame passes none
// on.
STATUS RecordingImportRun(const char* path, const void* context) {
  fault::Record("ImportMessageFile");
  SeenContext = context;
  SeenPath = path;
  SawSession = ConverterSessionState.Session != nullptr;
  return RunResult;
}

// A release without MIME conversion stops after these three calls, before MAPI or COM is touched.
const Calls StartUp = {"NotesGetHostFunction", "GetModuleHandleA", "GetProcAddress"};
const Calls OpenSession = {"MAPIInitialize", "CoInitialize", "CoCreateInstance",
                           "MAPIGetDefaultMalloc", "OpenIMsgSession"};
// The order of CloseConverterSession; a skipped step leaves its name out of this list.
const Calls Teardown = {"CloseIMsgSession", "IConverterSession::Release", "CoUninitialize",
                        "MAPIUninitialize"};

// Concatenates the parts in order; for example, Join({StartUp, {"NotesLogText"}}) yields four
// names.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class EntryFrameTest : public ::testing::Test {
 protected:
  // The run globals live at namespace scope and outlast a test, so each one is reset here; the
  // counters are snapshots, so TearDown compares against them rather than against zero.
  void SetUp() override {
    RunResult = 0;
    SeenModule = nullptr;
    SeenContext = nullptr;
    SeenPath = nullptr;
    SawSession = false;
    sessionsBefore_ = mapi32::OpenSessionCount();
    mapiBefore_ = mapi32::InitializeCount();
    fault::StartRecording();
  }
  void TearDown() override {
    // Whatever the path, nothing stays open behind the frame.
    EXPECT_EQ(mapi32::OpenSessionCount(), sessionsBefore_);
    EXPECT_EQ(mapi32::InitializeCount(), mapiBefore_);
    // COM is held to zero rather than to a snapshot: every CoInitialize the frame made must have
    // been balanced on this thread.
    EXPECT_EQ(ole32::ThreadInitializeCount(), 0);
    // Zero live converters shows Release ran on every path that created one, including the one
    // whose session failed to open.
    EXPECT_EQ(testhost::RecordingConverterClass::LiveInstances(), 0);
  }

  // Ignored arguments default to zero; IgnoredArgumentsNeverChangeWhatHappens passes other values.
  STATUS Export(DWORD arg2 = 0, DWORD arg4 = 0) {
    return EnterExportFrame(&RecordingExportRun, context_, arg2, HostModule(), arg4,
                            "Z:\\tmp\\out\\x.msg");
  }
  STATUS Import(DWORD arg2 = 0, HMODULE arg3 = nullptr, DWORD arg4 = 0) {
    return EnterImportFrame(&RecordingImportRun, context_, arg2, arg3, arg4, "Z:\\tmp\\a.msg");
  }
  // A made-up non-null handle that is never dereferenced, only compared with what the export run
  // received.
  static HMODULE HostModule() { return reinterpret_cast<HMODULE>(0x1234); }

  testhost::CapturingHost host_;
  // The frame passes this pointer through untouched, so the tests compare addresses, not contents.
  BYTE context_[FilterContextMinimumSize] = {};
  int sessionsBefore_ = 0;
  int mapiBefore_ = 0;
};

TEST_F(EntryFrameTest, ExportOpensTheSessionLogsTheStartLineRunsAndTearsDownInOrder) {
  testhost::RecordingConverterClass converter;
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(fault::Calls(),
            Join({StartUp, OpenSession, {"NotesLogText", "ExportSelection"}, Teardown}));
  EXPECT_EQ(host_.LogTexts(), Calls{"Halvenby Dunmarrow Version 1.0 Started"});
  EXPECT_TRUE(host_.Messages().empty());
  EXPECT_EQ(SeenModule, HostModule());
  EXPECT_EQ(SeenContext, context_);
  EXPECT_STREQ(SeenPath, "Z:\\tmp\\out\\x.msg");
  EXPECT_TRUE(SawSession);
}

TEST_F(EntryFrameTest, ImportRunsWithoutWritingToTheLog) {
  testhost::RecordingConverterClass converter;
  EXPECT_EQ(Import(), 0);
  EXPECT_EQ(fault::Calls(), Join({StartUp, OpenSession, {"ImportMessageFile"}, Teardown}));
  EXPECT_TRUE(host_.LogTexts().empty());
  EXPECT_EQ(SeenContext, context_);
  EXPECT_STREQ(SeenPath, "Z:\\tmp\\a.msg");
}

// Both directions refuse, return 0 and show the message once per call, hence the same text twice;
// no box and no log line follow.
TEST_F(EntryFrameTest, ANotesReleaseWithoutMimeConversionIsRefusedBeforeAnythingStarts) {
  testhost::RecordingConverterClass converter;
  fault::HideProc("MIMEConvertCDParts");
  for (bool exporting : {true, false}) {
    SCOPED_TRACE(exporting ? "export" : "import");
    fault::StartRecording();
    EXPECT_EQ(exporting ? Export() : Import(), 0);
    EXPECT_EQ(fault::Calls(), StartUp);
  }
  EXPECT_EQ(host_.Messages(), (Calls{"Corvale requires Lotus Notes 6.5.6 or 7.0.2 or above.",
                                     "Corvale requires Lotus Notes 6.5.6 or 7.0.2 or above."}));
  EXPECT_TRUE(host_.LogTexts().empty());
  EXPECT_TRUE(host_.MessageBoxes().empty());
}

// With no Notes module, GetProcAddress is skipped; with no message routine offered, the refusal
// must show nothing rather than crash.
TEST_F(EntryFrameTest, WithoutTheNotesLibraryOrAMessageRoutineNothingCrashes) {
  fault::FailCall("GetModuleHandleA", 1, 0);
  host_.OfferMessageProc(false);
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(fault::Calls(), (Calls{"NotesGetHostFunction", "GetModuleHandleA"}));
  EXPECT_TRUE(host_.Messages().empty());
}

// CoCreateInstance fails, so the box appears and the session never opens; COM and MAPI are still
// uninitialised, but there is no converter to release and no session to close.
TEST_F(EntryFrameTest, AMissingConverterShowsTheWarningBoxAndOpensNoSession) {
  // No class object registered and no converter library: the class is not registered.
  ole32::UnregisterClassLibrary(CLSID_IConverterSession);
  for (bool exporting : {true, false}) {
    SCOPED_TRACE(exporting ? "export" : "import");
    fault::StartRecording();
    EXPECT_EQ(exporting ? Export() : Import(), 0);
    EXPECT_EQ(fault::Calls(), Join({StartUp,
                                    {"MAPIInitialize", "CoInitialize", "CoCreateInstance",
                                     "MessageBoxW", "CoUninitialize", "MAPIUninitialize"}}));
  }
  // Restores the registration so that later tests can create the converter again.
  ole32::RegisterClassLibrary(CLSID_IConverterSession, "libzarvoconverter.so");
  const std::string box =
      "Error|Could not locate Microsoft Outlook Conversion Library. Corvale requires Microsoft "
      "Outlook 2003 SP1 or above.|30";
  EXPECT_EQ(host_.MessageBoxes(), (Calls{box, box}));
  EXPECT_TRUE(host_.LogTexts().empty());
  EXPECT_TRUE(host_.Messages().empty());
}

// The run is still called with a null session, its status comes back unchanged, and only
// CloseIMsgSession drops out of the teardown.
TEST_F(EntryFrameTest, AFailedSessionSkipsItsCloseButStillReleasesTheConverter) {
  testhost::RecordingConverterClass converter;
  fault::FailCall("OpenIMsgSession", 1, MAPI_E_NOT_ENOUGH_MEMORY);
  RunResult = 0x3380;
  EXPECT_EQ(Import(), 0x3380);
  EXPECT_FALSE(SawSession);
  EXPECT_EQ(fault::Calls(), Join({StartUp,
                                  OpenSession,
                                  {"ImportMessageFile", "IConverterSession::Release",
                                   "CoUninitialize", "MAPIUninitialize"}}));
}

TEST_F(EntryFrameTest, ARunStatusIsReturnedUnchangedAfterTheTearDown) {
  testhost::RecordingConverterClass converter;
  // Non-zero statuses, including one with the high bit set and 0xFFFF, come back unchanged; the
  // close status replaces the run's only when the run returned 0.
  for (STATUS status : {STATUS{0x3380}, STATUS{0x0107}, STATUS{0x8000 | 0x0102}, STATUS{0xFFFF}}) {
    SCOPED_TRACE(status);
    RunResult = status;
    fault::StartRecording();
    EXPECT_EQ(Export(), status);
    EXPECT_EQ(fault::Calls(),
              Join({StartUp, OpenSession, {"NotesLogText", "ExportSelection"}, Teardown}));
    fault::StartRecording();
    EXPECT_EQ(Import(), status);
    EXPECT_EQ(fault::Calls(), Join({StartUp, OpenSession, {"ImportMessageFile"}, Teardown}));
  }
}

// The recorded calls are compared with a run made with zeros, so any use of an ignored argument
// would show up as a difference.
TEST_F(EntryFrameTest, IgnoredArgumentsNeverChangeWhatHappens) {
  testhost::RecordingConverterClass converter;
  RunResult = 0x0107;
  fault::StartRecording();
  EXPECT_EQ(Export(), 0x0107);
  const Calls exportCalls = fault::Calls();
  fault::StartRecording();
  EXPECT_EQ(Import(), 0x0107);
  const Calls importCalls = fault::Calls();

  const DWORD values[] = {1, 0xFFFFFFFF, 0x80000000};
  for (DWORD value : values) {
    SCOPED_TRACE(value);
    fault::StartRecording();
    EXPECT_EQ(Export(value, value), 0x0107);
    EXPECT_EQ(fault::Calls(), exportCalls);
    EXPECT_EQ(SeenModule, HostModule());
    fault::StartRecording();
    // Argument 3 is an HMODULE for import, so the same value is widened to a handle.
    EXPECT_EQ(Import(value, reinterpret_cast<HMODULE>(static_cast<uintptr_t>(value)), value),
              0x0107);
    EXPECT_EQ(fault::Calls(), importCalls);
    EXPECT_STREQ(SeenPath, "Z:\\tmp\\a.msg");
  }
}

// A second call creates its converter and session again, so nothing is cached between calls.
TEST_F(EntryFrameTest, EveryCallGetsAFreshConverterAndSession) {
  testhost::RecordingConverterClass converter;
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(Export(), 0);
  EXPECT_EQ(fault::CallCount("CoCreateInstance"), 2);
  EXPECT_EQ(fault::CallCount("OpenIMsgSession"), 2);
  EXPECT_EQ(host_.LogTexts().size(), 2u);  // one start line per export
}

}  // namespace
