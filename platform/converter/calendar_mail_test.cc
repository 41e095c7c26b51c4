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
  // Each text field stays empty when the calendar or its event lacks it, so an unreadable calendar
  // compares as an all-empty Event rather than failing inside ReadEvent.
  std::string method, uid, location, summary, organizer, rrule;
  // Unix seconds from UnixOfIcalTime; both stay 0 when ReadEvent returns before reaching the
  // event.
  int64_t start = 0, end = 0;
  std::vector<std::string> attendees;  // "address role [partstat]", sorted
};

// Reads with the converter's own ParseCalendar and MeetingEvent, so a test sees a calendar the way
// the converter does; an unparsable text gives a default Event, and a calendar without a meeting
// event gives only its method.
Event ReadEvent(const std::string& text) {
  Event out;
  cal::IcalPtr calendar = cal::ParseCalendar(text);
  if (!calendar)
    return out;
  // The method is taken from the calendar before the event is looked for, so a calendar with no
  // usable event still reports it.
  out.method = icalproperty_method_to_string(icalcomponent_get_method(calendar.get()));
  icalcomponent* event = cal::MeetingEvent(calendar.get());
  if (event == nullptr)
    return out;
  // libical's text getters give null for an absent property; the lambda turns that into "" so no
  // std::string is built from a null pointer.
  auto text_of = [](const char* value) { return value != nullptr ? std::string(value) : ""; };
  out.uid = text_of(icalcomponent_get_uid(event));
  out.location = text_of(icalcomponent_get_location(event));
  out.summary = text_of(icalcomponent_get_summary(event));
  // Example: DTSTART;TZID=Europe/Berlin:20260302T090000 in Invitation reads as 1772438400, the
  // file's Start.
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
    // An ATTENDEE without ROLE gets REQ-PARTICIPANT, so a line that omits it and one that says
    // ROLE=REQ-PARTICIPANT give the same entry.
    entry += std::string(" ") + (role != nullptr
                                     ? icalparameter_enum_to_string(icalparameter_get_role(role))
                                     : "REQ-PARTICIPANT");
    if (status != nullptr)
      entry += std::string(" ") + icalparameter_enum_to_string(icalparameter_get_partstat(status));
    out.attendees.push_back(entry);
  }
  // Sorting makes the comparison independent of the order the attendees were written in.
  std::sort(out.attendees.begin(), out.attendees.end());
  return out;
}

// The calendar parts of MIME text: "alternative" for one among alternatives, else its file name.
std::vector<std::pair<std::string, std::string>> CalendarParts(const std::string& mime) {
  // Pairs of (label, decoded content) in the iterator's visiting order, so in these tests the
  // calendar among the alternatives comes before an attached one.
  std::vector<std::pair<std::string, std::string>> out;
  GMimeMessage* message = m2xtest::ParseWithGMime(mime);
  // A mail GMime cannot parse gives an empty list.
  if (message == nullptr)
    return out;
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  // A do-while because the iterator already stands on the first part; a continue inside jumps to
  // the condition, so skipped parts still advance it.
  do {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    GMimeObject* parent = g_mime_part_iter_get_parent(iter);
    // Only leaf parts typed text/calendar count: multiparts and other types, such as an attached
    // application/ics, are skipped.
    if (part == nullptr || !GMIME_IS_PART(part) ||
        !g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "calendar")) {
      continue;
    }
    // The parent is null for a top-level part, so a calendar that is the whole message gets its
    // file name as label.
    bool alternative =
        parent != nullptr && g_mime_content_type_is_type(g_mime_object_get_content_type(parent),
                                                         "multipart", "alternative");
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    // A calendar with neither an alternative parent nor a file name is labelled "".
    out.emplace_back(alternative ? "alternative" : (name != nullptr ? name : ""),
                     m2xtest::Content(GMIME_PART(part)));
  } while (g_mime_part_iter_next(iter));
  // The iterator and message are freed here; the returned pairs hold their own strings.
  g_mime_part_iter_free(iter);
  g_object_unref(message);
  return out;
}

// A message file opened for reading and converting, closed with the object.
class OpenFile {
 public:
  // Opens the compound file with m2mtest's read-shared mode; a failure is recorded as a test
  // failure, not thrown, and leaves the pointers null.
  explicit OpenFile(const std::string& path) {
    std::u16string dos = m2mtest::DosOf(path);
    EXPECT_EQ(StgOpenStorage(dos.c_str(), nullptr, m2mtest::ReadShared, nullptr, 0, &storage_),
              S_OK);
    // The IMessage is opened only over an open storage; otherwise message() stays null, which the
    // corpus test uses to skip a file.
    if (storage_ != nullptr) {
      EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                               MAPIGetDefaultMalloc(), nullptr, storage_, nullptr, 0, 0, &message_),
                S_OK);
    }
  }
  // Releases the message before the storage it was opened on.
  ~OpenFile() {
    if (message_ != nullptr)
      message_->Release();
    if (storage_ != nullptr)
      storage_->Release();
  }
  IMessage* message() const { return message_; }

  // The appointment's named properties as read back: by MeetingProp, as m2mtest reads them.
  std::vector<m2mtest::Value> Named() const {
    // One slot per MeetingProp, in the same index order as tags; a slot stays default when there
    // is no message, the tags cannot be had, or the property is absent.
    std::vector<m2mtest::Value> out(MeetingPropCount);
    ULONG tags[MeetingPropCount];
    // MeetingTags is called here with false, where the fixture that builds messages passes true.
    if (message_ == nullptr || !MeetingTags(message_, false, tags))
      return out;
    m2mtest::Props all = m2mtest::ReadProps(message_);
    for (int i = 0; i < MeetingPropCount; ++i) {
      // A tag of 0 is skipped; lookup is by PROP_ID, so the property's type bits play no part.
      if (tags[i] != 0 && all.count(PROP_ID(tags[i])) != 0)
        out[i] = all.at(PROP_ID(tags[i]));
    }
    return out;
  }

  // Converts with default settings; a failure is recorded by the expectation and the returned text
  // may then be empty.
  std::string ToMime() const {
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message_, 0, converter::MimeWriteSettings(), &mime), S_OK);
    return mime;
  }

 private:
  IStorage* storage_ = nullptr;
  IMessage* message_ = nullptr;
};

// Example: "a\nb\n" becomes "a\r\nb\r\n"; text that already has "\r\n" would gain a second '\r',
// so callers pass '\n' only.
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
// 90 minutes later: 08:00 UTC plus 5400 s is 09:30 UTC, 10:30 in Berlin.
constexpr int64_t End = Start + 90 * 60;

// A REQUEST with a Berlin time zone, a weekly rule, the organizer listed as CHAIR, one required,
// one optional and one room attendee without ROLE; tests compare attachments byte for byte against
// this text.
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

// The calendar is spliced in without Crlf, so callers pass it with CRLF already; From defaults to
// the organizer, and the To line names only bob and carol.
std::string MailWith(const std::string& calendar, const char* method,
                     const std::string& from = "Ada Lovelace <ada@example.org>") {
  return Crlf("From: " + from + "\nTo: bob@example.org, carol@example.org\n" +
              "Subject: Budget review\nDate: Fri, 20 Feb 2026 12:00:00 +0000\n" +
              "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=a\n\n" +
              "--a\nContent-Type: text/plain\n\nLet us go through the budget.\n" +
              "--a\nContent-Type: text/calendar; charset=utf-8; method=" + method + "\n\n") +
         calendar + Crlf("\n--a--\n");  // the line break before a delimiter is the delimiter's
}

// Convert and path_ come from MimeToMapiTest; the tests open path_ after a Convert to read the
// message it wrote.
class CalendarMailTest : public m2mtest::MimeToMapiTest {};

// The invitation becomes Outlook's meeting request, comes back out with a calendar that says
// the same, and a second trip through the converter changes nothing more.
TEST_F(CalendarMailTest, AnInvitationRoundTrips) {
  // MIME to MAPI: the calendar's content decides the class and the appointment's properties.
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
  // Types 1, 2 and 3 are MAPI_TO, MAPI_CC and MAPI_BCC: the required attendee goes To, the
  // optional one Cc, the room Bcc; ada, the organizer listed as CHAIR, does not become a
  // recipient.
  EXPECT_EQ(recipients, (std::vector<std::string>{"bob@example.org 1", "carol@example.org 2",
                                                  "room412@example.org 3"}));
  ASSERT_EQ(m.attachments.size(), 1u);
  // The calendar part in MailWith has no file name, so "invite.ics" is one the converter gives it.
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "invite.ics");
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
            "text/calendar; charset=utf-8; method=REQUEST");
  // Byte-for-byte equality holds because MailWith's delimiter takes the line break after the
  // calendar, leaving its final CRLF in the part.
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);

  std::string first;
  {
    OpenFile file(path_);
    std::vector<m2mtest::Value> named = file.Named();
    // Ticks turns Unix seconds into the text form the named time properties are read back in.
    EXPECT_EQ(named[cal::AppointmentStart].text, m2mtest::Ticks(Start));
    EXPECT_EQ(named[cal::AppointmentEnd].text, m2mtest::Ticks(End));
    EXPECT_EQ(named[cal::Location].text, "Room 4.12");
    EXPECT_EQ(named[cal::Recurring].number, 1);
    EXPECT_EQ(named[cal::RecurrenceText].text, "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO");
    EXPECT_EQ(named[cal::Sequence].number, 2);
    EXPECT_EQ(named[cal::AllDay].number, 0);
    // The stored ID wraps the invitation's UID; with no instance date the clean ID is the same
    // bytes.
    EXPECT_EQ(cal::UidOf(named[cal::GlobalObjectId].text), "7f3c2a10-meeting@example.org");
    EXPECT_EQ(named[cal::CleanGlobalObjectId].text, named[cal::GlobalObjectId].text);
    first = file.ToMime();
  }
  // Two calendars come out: one built from the properties among the alternatives, then the kept
  // attachment.
  auto parts = CalendarParts(first);
  ASSERT_EQ(parts.size(), 2u) << first;
  EXPECT_EQ(parts[0].first, "alternative");
  EXPECT_EQ(parts[1].first, "invite.ics");
  EXPECT_EQ(parts[1].second, Invitation);
  EXPECT_NE(first.find("text/calendar; charset=utf-8; method=REQUEST"), std::string::npos);
  // The built calendar is made from the properties, not copied, so it is compared field by field
  // with the original instead of byte for byte.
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
  // The room, which had no ROLE in the invitation, comes back NON-PARTICIPANT from being a Bcc
  // recipient, and ada is not an attendee.
  EXPECT_EQ(built.attendees, (std::vector<std::string>{"bob@example.org REQ-PARTICIPANT",
                                                       "carol@example.org OPT-PARTICIPANT",
                                                       "room412@example.org NON-PARTICIPANT"}));

  // Coming back in, the calendar among the alternatives is the attached one again.
  m2mtest::Converted again = Convert(first);
  EXPECT_EQ(m2mtest::Str(again.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(again.recipients.size(), 3u);
  ASSERT_EQ(again.attachments.size(), 1u);
  EXPECT_EQ(m2mtest::Str(again.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);
  // Opened after the second Convert, so this reads what that conversion wrote.
  OpenFile file(path_);
  auto twice = CalendarParts(file.ToMime());
  ASSERT_EQ(twice.size(), 2u);
  // UID, start and attendees of the second trip must match the first.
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
    // A minimal calendar from 08:00 to 09:30 UTC, the same span as Start and End; only the method
    // and the ATTENDEE line vary.
    std::string calendar = Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:") + c.method +
                                "\nBEGIN:VEVENT\nUID:u-1@example.org\nDTSTAMP:20260220T120000Z\n"
                                "DTSTART:20260302T080000Z\nDTEND:20260302T093000Z\n"
                                "ORGANIZER:mailto:ada@example.org\n" +
                                c.attendee + "\nEND:VEVENT\nEND:VCALENDAR\n");
    // c.from is the mail's sender; in the TENTATIVE case it is not the address in the ATTENDEE
    // line, yet the class is still a response.
    m2mtest::Converted m = Convert(MailWith(calendar, c.method, c.from));
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), c.messageClass);
    ASSERT_EQ(m.attachments.size(), 1u);
    // The calendar stays attached byte for byte whether or not the mail became a meeting.
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    bool meeting = std::string(c.messageClass) != "IPM.Note";
    // PR_START_DATE is set only on messages that became a meeting class.
    EXPECT_EQ(m2mtest::Has(m.props, cal::PR_START_DATE), meeting);
    // Only replies are taken back out to MIME.
    if (std::string(c.method) != "REPLY")
      continue;
    // A reply goes to the organizer; the attendee is who sent it, with the answer.
    OpenFile file(path_);
    auto parts = CalendarParts(file.ToMime());
    // A meeting reply comes out with the built calendar and the attachment; the DELEGATED reply,
    // left as IPM.Note, with the attachment alone.
    ASSERT_EQ(parts.size(), meeting ? 2u : 1u);
    if (!meeting)
      continue;
    Event event = ReadEvent(parts[0].second);
    EXPECT_EQ(event.method, "REPLY");
    EXPECT_EQ(event.uid, "u-1@example.org");
    EXPECT_EQ(event.organizer, "bob@example.org");  // the reply's To
    ASSERT_EQ(event.attendees.size(), 1u);
    std::string answer = c.attendee;
    answer = answer.substr(answer.find('=') + 1, answer.find(':') - answer.find('=') - 1);
    EXPECT_EQ(event.attendees[0], std::string(c.from) + " REQ-PARTICIPANT " + answer);
  }
}

// Outlook sends an invitation among the alternatives and attached: the attached one is kept,
// and the other only when it says more.
TEST_F(CalendarMailTest, TheSameInvitationTwiceIsKeptOnce) {
  // Left open, without END lines, so cases can add properties before closing the event.
  const std::string event = Crlf(
      "BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u-2@example.org\n"
      "DTSTAMP:20260220T120000Z\nDTSTART:20260302T080000Z\nDTEND:20260302T093000Z\n"
      "SUMMARY:Budget review\nORGANIZER:mailto:ada@example.org\n");
  const std::string attached = event + Crlf("END:VEVENT\nEND:VCALENDAR\n");
  // Same meeting: a later DTSTAMP with DURATION PT1H30M ending at 09:30 as DTEND does. Saying
  // more: a DESCRIPTION, another start (09:00), an alarm.
  const struct {
    const char* name;
    std::string alternative;
    size_t calendars;
  } cases[] = {
      {"the same", attached, 1},
      {"written later, times in another form",
       Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u-2@example.org\n"
            "DTSTAMP:20260221T000000Z\nDTSTART:20260302T080000Z\nDURATION:PT1H30M\n"
            "END:VEVENT\nEND:VCALENDAR\n"),
       1},
      {"with a description", event + Crlf("DESCRIPTION:Bring figures\nEND:VEVENT\nEND:VCALENDAR\n"),
       2},
      {"at another time",
       Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u-2@example.org\n"
            "DTSTART:20260302T090000Z\nEND:VEVENT\nEND:VCALENDAR\n"),
       2},
      {"with an alarm",
       event + Crlf("BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\nEND:VALARM\nEND:VEVENT\n"
                    "END:VCALENDAR\n"),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A mixed mail: the alternative calendar under text/plain, then the attached one as
    // application/ics named invite.ics.
    std::string mime =
        Crlf(
            "From: ada@example.org\nTo: bob@example.org\nSubject: Budget review\nMIME-Version: "
            "1.0\n"
            "Content-Type: multipart/mixed; boundary=m\n\n--m\n"
            "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\n"
            "Budget.\n--a\nContent-Type: text/calendar; method=REQUEST\n\n") +
        c.alternative +
        Crlf(
            "\n--a--\n--m\nContent-Type: application/ics; name=invite.ics\n"
            "Content-Disposition: attachment; filename=invite.ics\n\n") +
        attached + Crlf("\n--m--\n");
    m2mtest::Converted m = Convert(mime);
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
    ASSERT_EQ(m.attachments.size(), c.calendars);
    // The attached calendar is always the last attachment, kept as it came.
    EXPECT_EQ(m2mtest::Str(m.attachments.back().props, PR_ATTACH_DATA_BIN), attached);
    if (c.calendars == 2) {
      // When both are kept, the calendar from among the alternatives comes first.
      EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), c.alternative);
    }
  }
}

// A calendar that cannot be read, or holds no event with a UID and a start, leaves an
// ordinary mail with the calendar attached as it came.
TEST_F(CalendarMailTest, ABrokenCalendarLeavesOrdinaryMail) {
  // An unterminated event with a bad DTSTART, text that is no calendar, and a closed event without
  // a UID.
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
    // Each stays ordinary mail, with no appointment start written.
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
    EXPECT_FALSE(m2mtest::Has(m.props, cal::PR_START_DATE));
    // Both recipients come from the To line; nothing is added from the calendar.
    EXPECT_EQ(m.recipients.size(), 2u);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
              "text/calendar; charset=utf-8; method=REQUEST");
    OpenFile file(path_);
    // No Global Object ID is written for a calendar that was not taken as a meeting.
    EXPECT_EQ(file.Named()[cal::GlobalObjectId].text, "");
    auto parts = CalendarParts(file.ToMime());
    // Only the attachment comes back out, under the name invite.ics, with no built calendar among
    // alternatives.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].first, "invite.ics");
  }
}

// The Global Object ID in Outlook's layout: a third-party UID wrapped as a vCal-Uid (the
// example of Exchange ActiveSync's documentation, byte for byte), an Outlook UID decoded, and
// both read back to the UID, with an instance date cleared.
TEST(GlobalObjectIdTest, CarriesTheUid) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(
      "BAAAAIIA4AB0xbcQGoLgCAAAAAAAAAAAAAAAAAAAAAAAAAAAMwAAAHZDYWwtVWlkAQAAAHs4MTQxMkQzQy0yQTI0"
      "LTRFOUQtQjIwRS0xMUY3QkJFOTI3OTl9AA==",
      &size);
  // The decoded bytes are copied with their size because they contain nul bytes; glib's buffer is
  // then freed.
  std::string documented(reinterpret_cast<char*>(decoded), size);
  g_free(decoded);
  const std::string thirdParty = "{81412D3C-2A24-4E9D-B20E-11F7BBE92799}";
  // Year, month and day of 0 write no instance date, and the result must match the documented
  // bytes exactly.
  EXPECT_EQ(cal::GlobalObjectIdOf(thirdParty, 0, 0, 0), documented);
  EXPECT_EQ(cal::UidOf(documented), thirdParty);

  const std::string outlook =
      "040000008200E00074C5B7101A82E00800000000E040C9C12685C4010000000000000000100000000BF0ED4B6E"
      "4EE94E9E39E3867B378EF3";
  // The 112 hex digits of this UID decode to the 56 bytes checked next.
  std::string id = cal::GlobalObjectIdOf(outlook, 2004, 9, 16);
  ASSERT_EQ(id.size(), 56u);
  // Bytes 16 to 19 hold the instance date: the year in two big-endian bytes, then month and day,
  // so 2004 is 0x07D4, 9 is 0x09 and 16 is 0x10.
  EXPECT_EQ(id.substr(16, 4), std::string("\x07\xD4\x09\x10", 4));
  // UidOf clears the instance date, so the original hex form returns.
  EXPECT_EQ(cal::UidOf(id), outlook);

  std::string instance = cal::GlobalObjectIdOf("u@example.org", 2026, 3, 9);
  // The same field for a third-party UID: 2026 is 0x07EA, then 3 and 9.
  EXPECT_EQ(instance.substr(16, 4), std::string("\x07\xEA\x03\x09", 4));
  EXPECT_EQ(cal::UidOf(instance), "u@example.org");
  // Bytes that do not have the Global Object ID layout give an empty UID.
  EXPECT_EQ(cal::UidOf("not a global object id at all, but forty bytes long"), "");
}

// A meeting message made through IMessage, as Outlook stores one.
class MeetingMessageTest : public ::testing::Test {
 protected:
  // Each SetUp makes a new m.msg in the temp directory and resolves tags_; the ASSERT stops the
  // test when the tags cannot be had.
  void SetUp() override {
    message_ = m2xtest::NewMessage(dir_.File("m.msg"), &storage_);
    ASSERT_TRUE(MeetingTags(message_, true, tags_));
  }
  // Releases the message before the storage it lives in.
  void TearDown() override {
    message_->Release();
    storage_->Release();
  }
  // Subject, organizer, the appointment's properties and three attendees.
  void MakeMeeting(const std::string& messageClass) {
    using namespace m2xtest;
    // Both IDs carry the same UID with no instance date, so they are equal; the submit time is one
    // day (86400 s) before Start.
    SetProps(
        message_,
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
    AddRecipient(message_, "Bob", "bob@example.org", "SMTP", "", MAPI_TO);
    // Carol has an EX address but an SMTP one given too, which is what the calendar shows for her.
    AddRecipient(message_, "Carol", "/O=ORG/CN=CAROL", "EX", "carol@example.org", MAPI_CC);
    AddRecipient(message_, "Room 4.12", "room412@example.org", "SMTP", "", MAPI_BCC);
  }
  // MAPI to MIME with default settings; raw_ keeps the text for header searches.
  m2xtest::Parsed Convert() {
    converter::MimeWriteSettings settings;
    EXPECT_EQ(converter::MapiToMime(message_, 0, settings, &raw_), S_OK);
    return m2xtest::Parse(raw_);
  }

  testhost::TempDir dir_;
  IStorage* storage_ = nullptr;
  IMessage* message_ = nullptr;
  // Indexed by MeetingProp, filled by MeetingTags in SetUp.
  ULONG tags_[MeetingPropCount];
  std::string raw_;
};

TEST_F(MeetingMessageTest, ARequestGivesItsCalendar) {
  MakeMeeting("IPM.Schedule.Meeting.Request");
  // The body is set after MakeMeeting and becomes the plain alternative.
  m2xtest::SetProps(message_, {m2xtest::Text(PR_BODY, "See you there.")});
  // The message's own calendar, which says something else, goes along as it is.
  const std::string own = Crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nX-OWN:yes\nEND:VCALENDAR\n");
  // The message's own calendar differs from what the properties describe, and must come out
  // untouched.
  m2xtest::AddAttachment(message_, "meeting.ics", own, "", "text/calendar; method=REQUEST");
  m2xtest::Parsed parsed = Convert();
  // The built calendar sits beside the body among the alternatives; the own calendar follows as an
  // attachment.
  EXPECT_EQ(parsed.structure,
            "multipart/mixed(multipart/alternative(text/plain,text/calendar),"
            "text/calendar)");
  EXPECT_EQ(parsed.plain, "See you there.");
  ASSERT_EQ(parsed.attachments.size(), 1u);
  EXPECT_EQ(parsed.attachments[0].fileName, "meeting.ics");
  EXPECT_EQ(parsed.attachments[0].data, own);
  // The built calendar's type carries charset and method, though the own attachment's did not give
  // a charset.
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
  // RecurrenceText starts with "RRULE:", yet the event's rule holds only the value after it.
  EXPECT_EQ(event.rrule, "FREQ=DAILY;COUNT=3");
  // To, Cc and Bcc give REQ-, OPT- and NON-PARTICIPANT; the organizer is not among the attendees.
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
    // Each case starts from a fresh message; the framework's own TearDown closes the one made for
    // the last case.
    TearDown();
    SetUp();
    MakeMeeting(c.messageClass);
    m2xtest::Parsed parsed = Convert();
    // An empty method means no calendar: the mail stays a single text/plain part.
    if (*c.method == '\0') {
      EXPECT_EQ(parsed.structure, "text/plain");
      continue;
    }
    Event event = ReadEvent(parsed.calendar);
    EXPECT_EQ(event.method, c.method);
    EXPECT_EQ(event.uid, "m-42@example.org");
    EXPECT_EQ(event.start, Start);
    // A reply turns roles round: the To recipient bob is the organizer, and ada, who sent it, the
    // single attendee with the answer.
    if (std::string(c.method) == "REPLY") {
      EXPECT_EQ(event.organizer, "bob@example.org");
      EXPECT_EQ(
          event.attendees,
          (std::vector<std::string>{std::string("ada@example.org REQ-PARTICIPANT ") + c.answer}));
    } else {
      EXPECT_EQ(event.organizer, "ada@example.org");
      // For CANCEL and PUBLISH all three recipients are attendees.
      EXPECT_EQ(event.attendees.size(), 3u);
    }
  }
}

// Real appointments and meeting messages, made by Outlook, give a calendar with their start,
// end and Global Object ID's UID; other real items gain no calendar.
TEST(CalendarMailCorpus, RealAppointmentsGiveTheirCalendar) {
  // The corpus lives under ZARVO_SHARED_DIR; without it the test is skipped, not failed.
  fs::path root = fs::path(ZARVO_SHARED_DIR) / "corpus" / "msg";
  // The error_code overloads keep directory errors from throwing; iteration simply ends.
  std::error_code error;
  if (!fs::is_directory(root, error))
    GTEST_SKIP() << "no .msg corpus under " << root;
  int meetings = 0, others = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    std::string name = entry.path().filename().string();
    // rfind(x, 0) == 0 is a prefix test; fuzzer files and unknown_properties.msg are left out.
    if (!entry.is_regular_file() || entry.path().extension() != ".msg" ||
        name.rfind("clusterfuzz-", 0) == 0 || name == "unknown_properties.msg") {
      continue;
    }
    SCOPED_TRACE(name);
    OpenFile file(entry.path().string());
    // A file that cannot be opened as a message is skipped.
    if (file.message() == nullptr)
      continue;
    std::string messageClass = m2mtest::Str(m2mtest::ReadProps(file.message()), PR_MESSAGE_CLASS);
    std::string mime;
    // Items the converter rejects are skipped and counted in neither total.
    if (converter::MapiToMime(file.message(), 0, converter::MimeWriteSettings(), &mime) != S_OK)
      continue;
    m2xtest::Parsed parsed = m2xtest::Parse(mime);
    // The class alone decides whether a calendar is expected.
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
    // Appointments expect PUBLISH, every other meeting class REQUEST.
    EXPECT_EQ(event.method, messageClass.rfind("IPM.Appointment", 0) == 0 ? "PUBLISH" : "REQUEST");
    // Times are compared in ticks text, the form Named reads them in.
    EXPECT_EQ(m2mtest::Ticks(event.start), named[cal::AppointmentStart].text);
    EXPECT_EQ(m2mtest::Ticks(event.end), named[cal::AppointmentEnd].text);
    EXPECT_FALSE(event.uid.empty());
    // When the item has a Global Object ID, the UID must be the one it carries; otherwise it need
    // only be non-empty.
    if (!named[cal::GlobalObjectId].text.empty()) {
      EXPECT_EQ(event.uid, cal::UidOf(named[cal::GlobalObjectId].text));
    }
    EXPECT_EQ(event.location, named[cal::Location].text);
  }
  std::cout << "calendars: " << meetings << " appointments and meetings, " << others
            << " other items without one\n";
  // At least one meeting must be found, so a corpus without any cannot pass.
  EXPECT_GT(meetings, 0);
}

}  // namespace
