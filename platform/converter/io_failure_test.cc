// The converter session when a read or write of the objects it is given fails: each failure
// fails the conversion with its HRESULT, never partial data reported as S_OK and never an
// attachment left out of a conversion that reports success.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/faulty_mapi_test_util.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/testing/fault.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;

constexpr HRESULT Injected = STG_E_READFAULT;

struct Case {
  const char* operation;
  int nth;
};

// A mail of more than one read of the session's chunk, with a base64 and a uuencoded file
// and an attached message.
std::string MimeMail() {
  std::string mail =
      "From: a@example.org\nTo: b@example.org\nSubject: faults\n"
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n";
  mail += std::string(100 * 1024, 'x') + "\n";
  mail +=
      "--b\nContent-Type: application/octet-stream; name=a.bin\n"
      "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n"
      "--b\nContent-Type: application/octet-stream; name=u.bin\n"
      "Content-Transfer-Encoding: x-uuencode\n\nbegin 644 u.bin\n#86)C\n`\nend\n"
      "--b\nContent-Type: message/rfc822\n\nFrom: c@example.org\nSubject: inner\n\nHi.\n"
      "--b--\n";
  return mail;
}

class IoFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IConverterSession, reinterpret_cast<void**>(session_.put())),
              S_OK);
  }
  void TearDown() override {
    fault::Reset();
    session_.reset();
    CoUninitialize();
  }

  // MIMEToMAPI of MimeMail from a stream of the test's own into a new message.
  HRESULT MimeToMapi() {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> wrapped(faulty::Wrap(
        m2xtest::NewMessage(dir_.File("in" + std::to_string(++files_) + ".msg"), &storage)
            .release()));
    com::ComPtr<IStream> mime(new faulty::Stream(MimeMail()));
    return session_->MIMEToMAPI(mime.get(), wrapped.get(), nullptr, CCSF_SMTP);
  }

  // MAPIToMIMEStm of a new message that `fill` gives its content, read through the wrapper.
  template <typename Fill>
  HRESULT ToMime(Fill fill) {
    com::ComPtr<IStorage> storage;
    com::ComPtr<IMessage> real =
        m2xtest::NewMessage(dir_.File("out" + std::to_string(++files_) + ".msg"), &storage);
    fill(real.get());
    com::ComPtr<IMessage> wrapped(faulty::Wrap(com::ComPtr<IMessage>::Share(real.get()).release()));
    com::ComPtr<IStream> out(new faulty::Stream(std::string()));
    return session_->MAPIToMIMEStm(wrapped.get(), out.get(), CCSF_SMTP);
  }
  // A message whose HTML body and one attachment are large enough to be read through their
  // streams, with an attached message.
  HRESULT MapiToMime() {
    return ToMime([](IMessage* message) {
      m2xtest::SetProps(message,
                        {m2xtest::Text(PR_SUBJECT, "faults"), m2xtest::Text(PR_BODY, "text"),
                         m2xtest::Binary(PR_HTML, "<p>" + std::string(40000, 'h'))});
      m2xtest::AddAttachment(message, "big.bin", std::string(50000, '\x01'), "", "");
      com::ComPtr<IMessage> inner(m2xtest::AddEmbedded(message, "inner"));
      m2xtest::SetProps(inner.get(), {m2xtest::Text(PR_SUBJECT, "inner")});
    });
  }
  // A meeting request with one attendee.
  HRESULT MeetingToMime() {
    return ToMime([](IMessage* message) {
      m2xtest::SetProps(message, {m2xtest::Text(PR_MESSAGE_CLASS, "IPM.Schedule.Meeting.Request"),
                                  m2xtest::Text(PR_SUBJECT, "meet"),
                                  m2xtest::Time(converter::calendar::PR_START_DATE, 1700000000)});
      m2xtest::AddRecipient(message, "B", "b@example.org", "SMTP", "", MAPI_TO);
    });
  }
  // Each case fails the conversion `convert` with Injected. The conversion succeeds without a
  // fault and reaches every operation as often as its cases need.
  template <typename Convert>
  void ExpectEachFails(const std::vector<Case>& cases, Convert convert) {
    fault::Reset();
    fault::StartRecording();
    ASSERT_EQ(convert(), S_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
      ASSERT_GE(fault::CallCount(c.operation), c.nth) << "the conversion never gets there";
    }
    for (const Case& c : cases) {
      fault::Reset();
      fault::FailCall(c.operation, c.nth, Injected);
      EXPECT_EQ(convert(), Injected) << c.operation << " #" << c.nth;
    }
  }

  testhost::TempDir dir_;
  com::ComPtr<IConverterSession> session_;
  int files_ = 0;
};

TEST_F(IoFailureTest, EveryFailedReadOrWriteFailsTheConversion) {
  ExpectEachFails({{"IStream::Read", 1},
                   {"IStream::Read", 2},
                   {"IMessage::SetProps", 1},
                   {"IMessage::CreateAttach", 1},
                   {"IMessage::CreateAttach", 3},
                   {"IAttach::SetProps", 1},
                   {"IAttach::SetProps", 2},
                   {"IAttach::OpenProperty", 1},
                   {"IAttach::OpenProperty", 2},
                   {"IAttach::OpenProperty", 3},
                   {"IStream::Write", 1},
                   {"IStream::Write", 2},
                   {"IStream::Commit", 1},
                   {"IStream::Commit", 2},
                   {"IAttach::SaveChanges", 1},
                   {"IAttach::SaveChanges", 3},
                   {"IMessage::SaveChanges", 1}},
                  [&] { return MimeToMapi(); });
  ExpectEachFails({{"IMessage::OpenProperty", 1},
                   {"IStream::Read", 1},
                   {"IStream::Read", 2},
                   {"IMessage::OpenAttach", 1},
                   {"IMessage::OpenAttach", 2},
                   {"IAttach::OpenProperty", 1},
                   {"IAttach::OpenProperty", 2},
                   {"IMessage::GetAttachmentTable", 1},
                   {"IMessage::GetAttachmentTable", 2},
                   {"IMessage::GetRecipientTable", 1},
                   {"IStream::Write", 1}},
                  [&] { return MapiToMime(); });
  // A meeting reads its recipients a second time, for the calendar's attendees.
  ExpectEachFails({{"IMessage::GetRecipientTable", 2}}, [&] { return MeetingToMime(); });
}

}  // namespace
