// Meeting requests through the converter: invitations, cancellations and replies in MIME become
// Outlook's meeting messages and come back out as calendars libical reads to the same meeting;
// meeting messages and appointments made through IMessage, and real appointment files, give
// their calendar; a calendar that cannot be read leaves the mail as it was.
#include "platform/converter/calendar_mail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/converter/mapi_to_mime.h"
#include "platform/converter/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi_test_util.h"

namespace {

using namespace mapi32;
using converter::calendar::MeetingPropCount;
using converter::calendar::MeetingTags;
namespace cal = converter::calendar;
namespace fs = std::filesystem;

// An event as libical reads it from a calendar, in a form tests compare.
struct Event {
  std::string method, uid, location, summary, organizer, rrule;
  int64_t start = 0, end = 0;
  std::vector<std::string> attendees;  // "address role [partstat]", sorted
};

Event ReadEvent(const std::string& text) {
  Event out;
  cal::IcalPtr calendar = cal::ParseCalendar(text);
  if (!calendar)
    return out;
  out.method = icalproperty_method_to_string(icalcomponent_get_method(calendar.get()));
  icalcomponent* event = cal::MeetingEvent(calendar.get());
  if (event == nullptr)
    return out;
  auto text_of = [](const char* value) { return value != nullptr ? std::string(value) : ""; };
  out.uid = text_of(icalcomponent_get_uid(event));
  out.location = text_of(icalcomponent_get_location(event));
  out.summary = text_of(icalcomponent_get_summary(event));
  out.start = cal::UnixOfIcalTime(icalcomponent_get_dtstart(event));
  out.end = cal::UnixOfIcalTime(icalcomponent_get_dtend(event));
  icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
  if (organizer != nullptr)
    out.organizer = cal::AddressOfCalendarUser(icalproperty_get_organizer(organizer));
  icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
  if (rrule != nullptr)
    out.rrule = icalproperty_get_value_as_string(rrule);
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    icalparameter* role = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER);
    icalparameter* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    std::string entry = cal::AddressOfCalendarUser(icalproperty_get_attendee(p));
    entry += std::string(" ") + (role != nullptr
                                     ? icalparameter_enum_to_string(icalparameter_get_role(role))
                                     : "REQ-PARTICIPANT");
    if (status != nullptr)
      entry += std::string(" ") + icalparameter_enum_to_string(icalparameter_get_partstat(status));
    out.attendees.push_back(entry);
  }
  std::sort(out.attendees.begin(), out.attendees.end());
  return out;
}

// The calendar parts of MIME text: "alternative" for one among alternatives, else its file name.
std::vector<std::pair<std::string, std::string>> CalendarParts(const std::string& mime) {
  m2xtest::InitGMimeForTests();
  std::vector<std::pair<std::string, std::string>> out;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mime.data(), mime.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr)
    return out;
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  do {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    GMimeObject* parent = g_mime_part_iter_get_parent(iter);
    if (part == nullptr || !GMIME_IS_PART(part) ||
        !g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "calendar")) {
      continue;
    }
    bool alternative =
        parent != nullptr && g_mime_content_type_is_type(g_mime_object_get_content_type(parent),
                                                         "multipart", "alternative");
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    out.emplace_back(alternative ? "alternative" : (name != nullptr ? name : ""),
                     m2xtest::Content(GMIME_PART(part)));
  } while (g_mime_part_iter_next(iter));
  g_mime_part_iter_free(iter);
  g_object_unref(message);
  return out;
}

// A message file opened for reading and converting, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    std::u16string dos = m2mtest::DosOf(path);
    EXPECT_EQ(StgOpenStorage(dos.c_str(), nullptr, STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage_),
              S_OK);
    if (storage_ != nullptr) {
      EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                               MAPIGetDefaultMalloc(), nullptr, storage_, nullptr, 0, 0, &message_),
                S_OK);
    }
  }
  ~OpenFile() {
    if (message_ != nullptr)
      message_->Release();
    if (storage_ != nullptr)
      storage_->Release();
  }
  IMessage* message() const { return message_; }

  // The appointment's named properties as read back: by MeetingProp, as m2mtest reads them.
  std::vector<m2mtest::Value> Named() const {
    std::vector<m2mtest::Value> out(MeetingPropCount);
    ULONG tags[MeetingPropCount];
    if (message_ == nullptr || !MeetingTags(message_, false, tags))
      return out;
    m2mtest::Props all = m2mtest::ReadProps(message_);
    for (int i = 0; i < MeetingPropCount; ++i) {
      if (tags[i] != 0 && all.count(PROP_ID(tags[i])) != 0)
        out[i] = all.at(PROP_ID(tags[i]));
    }
    return out;
  }

  std::string ToMime() const {
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message_, 0, converter::MimeWriteSettings(), &mime), S_OK);
    return mime;
  }

 private:
  IStorage* storage_ = nullptr;
  IMessage* message_ = nullptr;
};

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// 2026-03-02 09:00 and 10:30 in Berlin (UTC+1), as UTC Unix seconds.
constexpr int64_t Start = 1772438400;
constexpr int64_t End = Start + 90 * 60;

const std::string Invitation = Crlf(
    "BEGIN:VCALENDAR\nPRODID:-//Example//Calendar//EN\nVERSION:2.0\nMETHOD:REQUEST\n"
    "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
    "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:19700329T020000\nTZOFFSETFROM:+0100\n"
    "TZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\nEND:VTIMEZONE\n"
    "BEGIN:VEVENT\nUID:7f3c2a10-meeting@example.org\nDTSTAMP:20260220T120000Z\n"
    "SEQUENCE:2\nDTSTART;TZID=Europe/Berlin:20260302T090000\n"
    "DTEND;TZID=Europe/Berlin:20260302T103000\nSUMMARY:Budget review\n"
    "LOCATION:Room 4.12\nRRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO\n"
    "ORGANIZER;CN=Ada Lovelace:mailto:ada@example.org\n"
    "ATTENDEE;CN=Ada Lovelace;ROLE=CHAIR;PARTSTAT=ACCEPTED:mailto:ada@example.org\n"
    "ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:bob@example.org\n"
    "ATTENDEE;CN=Carol;ROLE=OPT-PARTICIPANT:mailto:carol@example.org\n"
    "ATTENDEE;CUTYPE=ROOM;CN=Room 4.12:mailto:room412@example.org\n"
    "END:VEVENT\nEND:VCALENDAR\n");

std::string MailWith(const std::string& calendar, const char* method,
                     const std::string& from = "Ada Lovelace <ada@example.org>") {
  return Crlf("From: " + from + "\nTo: bob@example.org, carol@example.org\n" +
              "Subject: Budget review\nDate: Fri, 20 Feb 2026 12:00:00 +0000\n" +
              "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=a\n\n" +
              "--a\nContent-Type: text/plain\n\nLet us go through the budget.\n" +
              "--a\nContent-Type: text/calendar; charset=utf-8; method=" + method + "\n\n") +
         calendar + Crlf("\n--a--\n");  // the line break before a delimiter is the delimiter's
}

class CalendarMailTest : public m2mtest::MimeToMapiTest {};

// The invitation becomes Outlook's meeting request, comes back out with a calendar that says
// the same, and a second trip through the converter changes nothing more.
TEST_F(CalendarMailTest, AnInvitationRoundTrips) {
  m2mtest::Converted m = Convert(MailWith(Invitation, "REQUEST"));
  EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(m2mtest::Str(m.props, cal::PR_START_DATE), m2mtest::Ticks(Start));
  EXPECT_EQ(m2mtest::Str(m.props, cal::PR_END_DATE), m2mtest::Ticks(End));
  EXPECT_EQ(m2mtest::Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), "ada@example.org");
  std::vector<std::string> recipients;
  for (const m2mtest::Props& row : m.recipients) {
    recipients.push_back(m2mtest::Str(row, PR_SMTP_ADDRESS) + " " +
                         std::to_string(m2mtest::Num(row, PR_RECIPIENT_TYPE)));
  }
  EXPECT_EQ(recipients, (std::vector<std::string>{"bob@example.org 1", "carol@example.org 2",
                                                  "room412@example.org 3"}));
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "invite.ics");
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
            "text/calendar; charset=utf-8; method=REQUEST");
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);

  std::string first;
  {
    OpenFile file(path_);
    std::vector<m2mtest::Value> named = file.Named();
    EXPECT_EQ(named[cal::AppointmentStart].text, m2mtest::Ticks(Start));
    EXPECT_EQ(named[cal::AppointmentEnd].text, m2mtest::Ticks(End));
    EXPECT_EQ(named[cal::Location].text, "Room 4.12");
    EXPECT_EQ(named[cal::Recurring].number, 1);
    EXPECT_EQ(named[cal::RecurrenceText].text, "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO");
    EXPECT_EQ(named[cal::Sequence].number, 2);
    EXPECT_EQ(named[cal::AllDay].number, 0);
    EXPECT_EQ(cal::UidOf(named[cal::GlobalObjectId].text), "7f3c2a10-meeting@example.org");
    EXPECT_EQ(named[cal::CleanGlobalObjectId].text, named[cal::GlobalObjectId].text);
    first = file.ToMime();
  }
  auto parts = CalendarParts(first);
  ASSERT_EQ(parts.size(), 2u) << first;
  EXPECT_EQ(parts[0].first, "alternative");
  EXPECT_EQ(parts[1].first, "invite.ics");
  EXPECT_EQ(parts[1].second, Invitation);
  EXPECT_NE(first.find("text/calendar; charset=utf-8; method=REQUEST"), std::string::npos);
  Event built = ReadEvent(parts[0].second);
  Event original = ReadEvent(Invitation);
  EXPECT_EQ(built.method, "REQUEST");
  EXPECT_EQ(built.uid, original.uid);
  EXPECT_EQ(built.start, Start);
  EXPECT_EQ(built.end, End);
  EXPECT_EQ(built.location, original.location);
  EXPECT_EQ(built.summary, original.summary);
  EXPECT_EQ(built.organizer, "ada@example.org");
  EXPECT_EQ(built.rrule, original.rrule);
  EXPECT_EQ(built.attendees, (std::vector<std::string>{"bob@example.org REQ-PARTICIPANT",
                                                       "carol@example.org OPT-PARTICIPANT",
                                                       "room412@example.org NON-PARTICIPANT"}));

  // Coming back in, the calendar among the alternatives is the attached one again.
  m2mtest::Converted again = Convert(first);
  EXPECT_EQ(m2mtest::Str(again.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(again.recipients.size(), 3u);
  ASSERT_EQ(again.attachments.size(), 1u);
  EXPECT_EQ(m2mtest::Str(again.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);
  OpenFile file(path_);
  auto twice = CalendarParts(file.ToMime());
  ASSERT_EQ(twice.size(), 2u);
  Event rebuilt = ReadEvent(twice[0].second);
  EXPECT_EQ(rebuilt.uid, built.uid);
  EXPECT_EQ(rebuilt.start, built.start);
  EXPECT_EQ(rebuilt.attendees, built.attendees);
}

// The method and, for a reply, the answer of the attendee who sent it make the class; what is
// no meeting (a published calendar, a counter-proposal, an answer that is none) stays mail.
TEST_F(CalendarMailTest, TheMethodMakesTheClass) {
  const struct {
    const char* method;
    const char* attendee;  // the ATTENDEE line of the event
    const char* from;
    const char* messageClass;
  } cases[] = {
      {"CANCEL", "ATTENDEE:mailto:bob@example.org", "ada@example.org",
       "IPM.Schedule.Meeting.Canceled"},
      {"REPLY", "ATTENDEE;PARTSTAT=ACCEPTED:mailto:bob@example.org", "bob@example.org",
       "IPM.Schedule.Meeting.Resp.Pos"},
      {"REPLY", "ATTENDEE;PARTSTAT=DECLINED:mailto:Bob@Example.org", "bob@example.org",
       "IPM.Schedule.Meeting.Resp.Neg"},
      {"REPLY", "ATTENDEE;PARTSTAT=TENTATIVE:mailto:bob@example.org", "someone@example.net",
       "IPM.Schedule.Meeting.Resp.Tent"},
      {"REPLY", "ATTENDEE;PARTSTAT=DELEGATED:mailto:bob@example.org", "bob@example.org",
       "IPM.Note"},
      {"PUBLISH", "ATTENDEE:mailto:bob@example.org", "ada@example.org", "IPM.Note"},
      {"COUNTER", "ATTENDEE:mailto:bob@example.org", "bob@example.org", "IPM.Note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.attendee);
    std::string calendar = Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:") + c.method +
                                "\nBEGIN:VEVENT\nUID:u-1@example.org\nDTSTAMP:20260220T120000Z\n"
                                "DTSTART:20260302T080000Z\nDTEND:20260302T093000Z\n"
                                "ORGANIZER:mailto:ada@example.org\n" +
                                c.attendee + "\nEND:VEVENT\nEND:VCALENDAR\n");
    m2mtest::Converted m = Convert(MailWith(calendar, c.method, c.from));
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), c.messageClass);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    bool meeting = std::string(c.messageClass) != "IPM.Note";
    EXPECT_EQ(m2mtest::Has(m.props, cal::PR_START_DATE), meeting);
    if (std::string(c.method) != "REPLY")
      continue;
    // A reply goes to the organizer; the attendee is who sent it, with the answer.
    OpenFile file(path_);
    auto parts = CalendarParts(file.ToMime());
    ASSERT_EQ(parts.size(), meeting ? 2u : 1u);
    if (!meeting)
      continue;
    Event event = ReadEvent(parts[0].second);
    EXPECT_EQ(event.method, "REPLY");
    EXPECT_EQ(event.uid, "u-1@example.org");
    EXPECT_EQ(event.organizer, "bob@example.org");  // the reply's To
    ASSERT_EQ(event.attendees.size(), 1u);
    EXPECT_EQ(event.attendees[0].substr(0, event.attendees[0].find(' ')), c.from);
  }
}

// A calendar that cannot be read, or holds no event with a UID and a start, leaves an
// ordinary mail with the calendar attached as it came.
TEST_F(CalendarMailTest, ABrokenCalendarLeavesOrdinaryMail) {
  const std::string broken[] = {
      Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:x@example.org\n"
           "DTSTART:not a date\n"),
      Crlf("this is no calendar at all\n"),
      Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nDTSTART:20260302T080000Z\n"
           "END:VEVENT\nEND:VCALENDAR\n"),
  };
  for (const std::string& calendar : broken) {
    SCOPED_TRACE(calendar);
    m2mtest::Converted m = Convert(MailWith(calendar, "REQUEST"));
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_FALSE(m2mtest::Has(m.props, cal::PR_START_DATE));
    EXPECT_EQ(m.recipients.size(), 2u);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
              "text/calendar; charset=utf-8; method=REQUEST");
    OpenFile file(path_);
    EXPECT_EQ(file.Named()[cal::GlobalObjectId].text, "");
    auto parts = CalendarParts(file.ToMime());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].first, "invite.ics");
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
