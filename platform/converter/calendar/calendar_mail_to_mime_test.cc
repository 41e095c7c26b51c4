// Meeting mail going out: the Global Object ID that carries a meeting's UID; meeting messages and
// appointments made through IMessage, whose class gives the calendar's method and whose properties
// give its event; and real appointment files from the corpus, giving a calendar with their start,
// end and UID while other real items gain none.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/calendar/calendar_mail_test_util.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace mapi32;
using namespace caltest;
using converter::calendar::MeetingPropCount;
using converter::calendar::MeetingTags;
namespace cal = converter::calendar;
namespace fs = std::filesystem;

// The Global Object ID in Outlook's layout: a third-party UID wrapped as a vCal-Uid (the
// example of Exchange ActiveSync's documentation, byte for byte), an Outlook UID decoded, and
// both read back to the UID, with an instance date cleared.
TEST(GlobalObjectIdTest, CarriesTheUid) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(
      "BAAAAIIA4AB0xbcQGoLgCAAAAAAAAAAAAAAAAAAAAAAAAAAAMwAAAHZDYWwtVWlkAQAAAHs4MTQxMkQzQy0yQTI0"
      "LTRFOUQtQjIwRS0xMUY3QkJFOTI3OTl9AA==",
      &size);
  std::string documented(reinterpret_cast<char*>(decoded), size);
  g_free(decoded);
  const std::string thirdParty = "{81412D3C-2A24-4E9D-B20E-11F7BBE92799}";
  EXPECT_EQ(cal::GlobalObjectIdOf(thirdParty, 0, 0, 0), documented);
  EXPECT_EQ(cal::UidOf(documented), thirdParty);

  const std::string outlook =
      "040000008200E00074C5B7101A82E00800000000E040C9C12685C4010000000000000000100000000BF0ED4B6E"
      "4EE94E9E39E3867B378EF3";
  std::string id = cal::GlobalObjectIdOf(outlook, 2004, 9, 16);
  ASSERT_EQ(id.size(), 56u);
  EXPECT_EQ(id.substr(16, 4), std::string("\x07\xD4\x09\x10", 4));
  EXPECT_EQ(cal::UidOf(id), outlook);

  std::string instance = cal::GlobalObjectIdOf("u@example.org", 2026, 3, 9);
  EXPECT_EQ(instance.substr(16, 4), std::string("\x07\xEA\x03\x09", 4));
  EXPECT_EQ(cal::UidOf(instance), "u@example.org");
  EXPECT_EQ(cal::UidOf("not a global object id at all, but forty bytes long"), "");
}

// A meeting message made through IMessage, as Outlook stores one.
class MeetingMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    message_ = m2xtest::NewMessage(dir_.File("m.msg"), &storage_);
    ASSERT_TRUE(MeetingTags(message_.get(), true, tags_));
  }
  // Closes the message file; a test that starts afresh calls it before SetUp.
  void TearDown() override {
    message_.reset();
    storage_.reset();
  }
  // Subject, organizer, the appointment's properties and three attendees.
  void MakeMeeting(const std::string& messageClass) {
    using namespace m2xtest;
    SetProps(
        message_.get(),
        {Text(PR_MESSAGE_CLASS, messageClass), Text(PR_SUBJECT, u8"Caf\u00E9 planning"),
         Text(PR_SENT_REPRESENTING_NAME, "Ada Lovelace"), Text(PR_SENT_REPRESENTING_ADDRTYPE, "EX"),
         Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS, "/O=ORG/OU=SITE/CN=RECIPIENTS/CN=ADA"),
         Text(PR_SENT_REPRESENTING_SMTP_ADDRESS, "ada@example.org"),
         Time(PR_CLIENT_SUBMIT_TIME, Start - 86400), Time(tags_[cal::AppointmentStart], Start),
         Time(tags_[cal::AppointmentEnd], End), Time(cal::PR_START_DATE, Start),
         Time(cal::PR_END_DATE, End), Text(tags_[cal::Location], u8"Caf\u00E9 K\u00F6nig"),
         Long(tags_[cal::Sequence], 3), Long(tags_[cal::Recurring], 1),
         Text(tags_[cal::RecurrenceText], "RRULE:FREQ=DAILY;COUNT=3"),
         Binary(tags_[cal::GlobalObjectId], cal::GlobalObjectIdOf("m-42@example.org", 0, 0, 0)),
         Binary(tags_[cal::CleanGlobalObjectId],
                cal::GlobalObjectIdOf("m-42@example.org", 0, 0, 0))});
    AddRecipient(message_.get(), "Bob", "bob@example.org", "SMTP", "", MAPI_TO);
    AddRecipient(message_.get(), "Carol", "/O=ORG/CN=CAROL", "EX", "carol@example.org", MAPI_CC);
    AddRecipient(message_.get(), "Room 4.12", "room412@example.org", "SMTP", "", MAPI_BCC);
  }
  m2xtest::Parsed Convert() {
    converter::MimeWriteSettings settings;
    EXPECT_EQ(converter::MapiToMime(message_.get(), 0, settings, &raw_), S_OK);
    return m2xtest::Parse(raw_);
  }

  testhost::TempDir dir_;
  com::ComPtr<IStorage> storage_;
  com::ComPtr<IMessage> message_;  // released before storage_, which is declared first
  ULONG tags_[MeetingPropCount];
  std::string raw_;
};

TEST_F(MeetingMessageTest, ARequestGivesItsCalendar) {
  MakeMeeting("IPM.Schedule.Meeting.Request");
  m2xtest::SetProps(message_.get(), {m2xtest::Text(PR_BODY, "See you there.")});
  // The message's own calendar, which says something else, goes along as it is.
  const std::string own = Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nX-OWN:yes\nEND:VCALENDAR\n");
  m2xtest::AddAttachment(message_.get(), "meeting.ics", own, "", "text/calendar; method=REQUEST");
  m2xtest::Parsed parsed = Convert();
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(multipart/alternative(text/plain,text/calendar),"
            "text/calendar)");
  EXPECT_EQ(parsed.plain, "See you there.");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].fileName, "meeting.ics");
  EXPECT_EQ(parsed.attachments[0].data, own);
  EXPECT_NE(raw_.find("Content-Type: text/calendar; charset=utf-8; method=REQUEST"),
            std::string::npos);
  Event event = ReadEvent(parsed.calendar);
  EXPECT_EQ(event.method, "REQUEST");
  EXPECT_EQ(event.uid, "m-42@example.org");
  EXPECT_EQ(event.start, Start);
  EXPECT_EQ(event.end, End);
  EXPECT_EQ(event.summary, u8"Caf\u00E9 planning");
  EXPECT_EQ(event.location, u8"Caf\u00E9 K\u00F6nig");
  EXPECT_EQ(event.organizer, "ada@example.org");
  EXPECT_EQ(event.rrule, "FREQ=DAILY;COUNT=3");
  EXPECT_EQ(event.attendees, (std::vector<std::string>{"bob@example.org REQ-PARTICIPANT",
                                                       "carol@example.org OPT-PARTICIPANT",
                                                       "room412@example.org NON-PARTICIPANT"}));
}

// The class gives the method (and a response its answer); other items gain no calendar.
TEST_F(MeetingMessageTest, TheClassGivesTheMethod) {
  const struct {
    const char* messageClass;
    const char* method;  // "": no calendar
    const char* answer;
  } cases[] = {
      {"IPM.Schedule.Meeting.Canceled", "CANCEL", ""},
      {"IPM.Schedule.Meeting.Resp.Pos", "REPLY", "ACCEPTED"},
      {"IPM.Schedule.Meeting.Resp.Neg", "REPLY", "DECLINED"},
      {"IPM.Schedule.Meeting.Resp.Tent", "REPLY", "TENTATIVE"},
      {"IPM.Appointment", "PUBLISH", ""},
      {"IPM.Contact", "", ""},
      {"IPM.Task", "", ""},
      {"IPM.StickyNote", "", ""},
      {"IPM.Schedule.Meeting.Notification.Forward", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messageClass);
    TearDown();
    SetUp();
    MakeMeeting(c.messageClass);
    m2xtest::Parsed parsed = Convert();
    if (*c.method == '\0') {
      EXPECT_EQ(parsed.structure, "text/plain");
      continue;
    }
    Event event = ReadEvent(parsed.calendar);
    EXPECT_EQ(event.method, c.method);
    EXPECT_EQ(event.uid, "m-42@example.org");
    EXPECT_EQ(event.start, Start);
    if (std::string(c.method) == "REPLY") {
      EXPECT_EQ(event.organizer, "bob@example.org");
      EXPECT_EQ(
          event.attendees,
          (std::vector<std::string>{std::string("ada@example.org REQ-PARTICIPANT ") + c.answer}));
    } else {
      EXPECT_EQ(event.organizer, "ada@example.org");
      EXPECT_EQ(event.attendees.size(), 3u);
    }
  }
}

// Real appointments and meeting messages, made by Outlook, give a calendar with their start,
// end and Global Object ID's UID; other real items gain no calendar.
TEST(CalendarMailCorpus, RealAppointmentsGiveTheirCalendar) {
  fs::path root = fs::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  std::error_code error;
  if (!fs::is_directory(root, error))
    GTEST_SKIP() << "no .msg corpus under " << root;
  int meetings = 0, others = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".msg" ||
        name.rfind("clusterfuzz-", 0) == 0 || name == "unknown_properties.msg") {
      continue;
    }
    SCOPED_TRACE(name);
    OpenFile file(entry.path().string());
    if (file.message() == nullptr)
      continue;
    std::string messageClass = m2mtest::Str(m2mtest::ReadProps(file.message()), PR_MESSAGE_CLASS);
    std::string mime;
    if (converter::MapiToMime(file.message(), 0, converter::MimeWriteSettings(), &mime) != S_OK)
      continue;
    m2xtest::Parsed parsed = m2xtest::Parse(mime);
    bool meeting = messageClass.rfind("IPM.Appointment", 0) == 0 ||
                   messageClass.rfind("IPM.Schedule.Meeting.Re", 0) == 0 ||
                   messageClass == "IPM.Schedule.Meeting.Canceled";
    if (!meeting) {
      EXPECT_EQ(parsed.calendar, "") << messageClass;
      ++others;
      continue;
    }
    ++meetings;
    std::vector<m2mtest::Value> named = file.Named();
    Event event = ReadEvent(parsed.calendar);
    EXPECT_EQ(event.method, messageClass.rfind("IPM.Appointment", 0) == 0 ? "PUBLISH" : "REQUEST");
    EXPECT_EQ(m2mtest::Ticks(event.start), named[cal::AppointmentStart].text);
    EXPECT_EQ(m2mtest::Ticks(event.end), named[cal::AppointmentEnd].text);
    EXPECT_FALSE(event.uid.empty());
    if (!named[cal::GlobalObjectId].text.empty()) {
      EXPECT_EQ(event.uid, cal::UidOf(named[cal::GlobalObjectId].text));
    }
    EXPECT_EQ(event.location, named[cal::Location].text);
  }
  std::cout << "calendars: " << meetings << " appointments and meetings, " << others
            << " other items without one\n";
  EXPECT_GT(meetings, 0);
}

}  // namespace
