// Meeting mail coming in: invitations, cancellations and replies in MIME become Outlook's
// meeting messages (class, appointment properties, attendees as recipients, the calendar kept as
// its attachment) and come back out as calendars libical reads to the same meeting; an invitation
// sent twice is kept once, and a calendar that cannot be read leaves the mail as it was.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/calendar/calendar_mail_test_util.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime_test_util.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"

namespace {

using namespace mapi32;
using namespace caltest;
namespace cal = converter::calendar;

// The calendar parts of MIME text: "alternative" for one among alternatives, else its file name.
std::vector<std::pair<std::string, std::string>> CalendarParts(const std::string& mime) {
  // Pairs of label and content, in the order GMime's part iterator walks the tree. A message that
  // GMime cannot parse gives an empty list.
  std::vector<std::pair<std::string, std::string>> out;
  GMimeMessage* message = m2xtest::ParseWithGMime(mime);
  if (message == nullptr)
    return out;
  // The walk starts at the message's first part and descends into nested multiparts, so calendars
  // inside a multipart/mixed are found as well.
  GMimePartIter* iter = g_mime_part_iter_new(GMIME_OBJECT(message));
  do {
    GMimeObject* part = g_mime_part_iter_get_current(iter);
    GMimeObject* parent = g_mime_part_iter_get_parent(iter);
    // Inside a do-while, continue still evaluates g_mime_part_iter_next, so skipping a part does
    // not end the walk.
    if (part == nullptr || !GMIME_IS_PART(part) ||
        !g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "calendar")) {
      continue;
    }
    // Only a direct multipart/alternative parent counts; an attached calendar under
    // multipart/mixed is labelled by its file name instead.
    bool alternative =
        parent != nullptr && g_mime_content_type_is_type(g_mime_object_get_content_type(parent),
                                                         "multipart", "alternative");
    const char* name = g_mime_part_get_filename(GMIME_PART(part));
    out.emplace_back(alternative ? "alternative" : (name != nullptr ? name : ""),
                     m2xtest::Content(GMIME_PART(part)));
  } while (g_mime_part_iter_next(iter));
  // The iterator is freed before the message it walks is unreferenced.
  g_mime_part_iter_free(iter);
  g_object_unref(message);
  return out;
}

// The text is compared byte for byte with the attachment data and with the attached calendar
// coming back out, so any change here changes every expectation that uses it. Its times are in
// Europe/Berlin, which on 2 March is still at the STANDARD offset +0100: 09:00 there is 08:00Z,
// the expected Start, and 10:30 is 09:30Z, the expected End. Ada is both ORGANIZER and a CHAIR
// ATTENDEE, and the room is an ATTENDEE with CUTYPE=ROOM.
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

// A multipart/alternative mail with a plain text part and the calendar part. The To header always
// names bob and carol, so those two are recipients even when the calendar cannot be read. The
// calendar is appended as given, so callers pass text that already has its line breaks in final
// form.
std::string MailWith(const std::string& calendar, const char* method,
                     const std::string& from = "Ada Lovelace <ada@example.org>") {
  return Crlf("From: " + from + "\nTo: bob@example.org, carol@example.org\n" +
              "Subject: Budget review\nDate: Fri, 20 Feb 2026 12:00:00 +0000\n" +
              "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=a\n\n" +
              "--a\nContent-Type: text/plain\n\nLet us go through the budget.\n" +
              "--a\nContent-Type: text/calendar; charset=utf-8; method=" + method + "\n\n") +
         calendar + Crlf("\n--a--\n");  // the line break before a delimiter is the delimiter's
}

// Each OpenFile(path_) below follows the Convert whose result it reads back, and checks the stored
// message rather than the returned properties.
class CalendarMailTest : public m2mtest::MimeToMapiTest {};

// The invitation becomes Outlook's meeting request, comes back out with a calendar that says
// the same, and a second trip through the converter changes nothing more.
TEST_F(CalendarMailTest, AnInvitationRoundTrips) {
  m2mtest::Converted m = Convert(MailWith(Invitation, "REQUEST"));
  // The class comes from METHOD:REQUEST.
  EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
  EXPECT_EQ(m2mtest::Str(m.props, cal::PR_START_DATE), m2mtest::Ticks(Start));
  EXPECT_EQ(m2mtest::Str(m.props, cal::PR_END_DATE), m2mtest::Ticks(End));
  EXPECT_EQ(m2mtest::Str(m.props, PR_SENT_REPRESENTING_SMTP_ADDRESS), "ada@example.org");
  std::vector<std::string> recipients;
  for (const m2mtest::Props& row : m.recipients) {
    recipients.push_back(m2mtest::Str(row, PR_SMTP_ADDRESS) + " " +
                         std::to_string(m2mtest::Num(row, PR_RECIPIENT_TYPE)));
  }
  // Bob and Carol are named in the To header, but Carol's OPT-PARTICIPANT role makes her type 2
  // (Cc). The room, which only the calendar names, is added as type 3 (Bcc). Ada is left out
  // because she is the organizer, even though the calendar also lists her as an attendee.
  EXPECT_EQ(recipients, (std::vector<std::string>{"bob@example.org 1", "carol@example.org 2",
                                                  "room412@example.org 3"}));
  ASSERT_EQ(m.attachments.size(), 1u);
  // The converter names the attachment invite.ics, although the part MailWith writes has no file
  // name.
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_LONG_FILENAME), "invite.ics");
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
            "text/calendar; charset=utf-8; method=REQUEST");
  // The attachment keeps the calendar exactly as it arrived, not a rewritten one.
  EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);

  // The block closes this OpenFile before the second Convert runs.
  std::string first;
  {
    OpenFile file(path_);
    std::vector<m2mtest::Value> named = file.Named();
    EXPECT_EQ(named[cal::AppointmentStart].text, m2mtest::Ticks(Start));
    EXPECT_EQ(named[cal::AppointmentEnd].text, m2mtest::Ticks(End));
    EXPECT_EQ(named[cal::Location].text, "Room 4.12");
    // A present RRULE sets Recurring to 1, and the rule line itself is kept as text in
    // RecurrenceText, which AddRecurrence parses back into an RRULE on the way out.
    EXPECT_EQ(named[cal::Recurring].number, 1);
    EXPECT_EQ(named[cal::RecurrenceText].text, "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO");
    EXPECT_EQ(named[cal::Sequence].number, 2);
    EXPECT_EQ(named[cal::AllDay].number, 0);
    // The UID is recovered from the Global Object ID. AddMeetingCalendar does the same when it
    // builds the outgoing calendar's UID.
    EXPECT_EQ(cal::UidOf(named[cal::GlobalObjectId].text), "7f3c2a10-meeting@example.org");
    EXPECT_EQ(named[cal::CleanGlobalObjectId].text, named[cal::GlobalObjectId].text);
    first = file.ToMime();
  }
  auto parts = CalendarParts(first);
  // The mail going out has two calendars: the one AddMeetingCalendar builds from the properties
  // among the alternatives, and the unchanged attachment.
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
  // The organizer comes from the sent-representing address, not from the calendar that was
  // attached.
  EXPECT_EQ(built.organizer, "ada@example.org");
  EXPECT_EQ(built.rrule, original.rrule);
  // Ada is missing because AddAttendees skips the organizer's address, and the CHAIR role does not
  // survive the trip. The room became Bcc, which AddAttendees writes back as NON-PARTICIPANT.
  EXPECT_EQ(built.attendees, (std::vector<std::string>{"bob@example.org REQ-PARTICIPANT",
                                                       "carol@example.org OPT-PARTICIPANT",
                                                       "room412@example.org NON-PARTICIPANT"}));

  // Coming back in, the calendar among the alternatives is the attached one again.
  m2mtest::Converted again = Convert(first);
  EXPECT_EQ(m2mtest::Str(again.props, PR_MESSAGE_CLASS), "IPM.Schedule.Meeting.Request");
  // The second trip yields the same three recipients.
  EXPECT_EQ(again.recipients.size(), 3u);
  ASSERT_EQ(again.attachments.size(), 1u);
  // The built calendar among the alternatives says no more than the attached one, so only the
  // attachment is kept, as in TheSameInvitationTwiceIsKeptOnce.
  EXPECT_EQ(m2mtest::Str(again.attachments[0].props, PR_ATTACH_DATA_BIN), Invitation);
  OpenFile file(path_);
  auto twice = CalendarParts(file.ToMime());
  ASSERT_EQ(twice.size(), 2u);
  Event rebuilt = ReadEvent(twice[0].second);
  EXPECT_EQ(rebuilt.uid, built.uid);
  EXPECT_EQ(rebuilt.start, built.start);
  EXPECT_EQ(rebuilt.attendees, built.attendees);
}

// Calendar clients write DTEND and DURATION together, which iCalendar forbids: DTEND gives the
// end, unless it is no later than the start while the duration gives a later one. The end holds
// in the appointment and in the calendar that comes back out.
TEST_F(CalendarMailTest, TheEndIsDtendEvenBesideADuration) {
  const struct {
    const char* name;
    // Every case starts at 08:00Z, which is Start.
    const char* times;  // the event's lines after DTSTART:20260302T080000Z
    // Expected end. In "DTEND before the start" the 07:00Z DTEND is earlier than the start, so the
    // duration gives 08:00 + 1h30 = 09:30Z. In "neither" the end falls back to the start.
    int64_t end;
  } cases[] = {
      {"both, agreeing", "DTEND:20260302T093000Z\nDURATION:PT1H30M\n", End},
      {"both, DTEND first", "DTEND:20260302T093000Z\nDURATION:PT15M\n", End},
      {"both, DURATION first", "DURATION:PT15M\nDTEND:20260302T093000Z\n", End},
      {"both, DTEND in a time zone", "DURATION:PT2H\nDTEND;TZID=Europe/Berlin:20260302T103000\n",
       End},
      {"both, DTEND at the start", "DTEND:20260302T080000Z\nDURATION:PT1H30M\n", End},
      {"both, DTEND before the start", "DTEND:20260302T070000Z\nDURATION:PT1H30M\n", End},
      {"DURATION alone", "DURATION:PT1H30M\n", End},
      {"DTEND alone", "DTEND:20260302T093000Z\n", End},
      {"neither", "", Start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone has only a STANDARD rule at +0100, so the Berlin DTEND of 10:30 is 09:30Z, the same
    // End as the UTC cases.
    std::string calendar =
        Crlf(std::string("BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:REQUEST\n") +
             "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
             "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
             "END:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:u-3@example.org\n"
             "DTSTAMP:20260220T120000Z\nDTSTART:20260302T080000Z\n" +
             c.times +
             "SUMMARY:Budget review\nORGANIZER:mailto:ada@example.org\n"
             "END:VEVENT\nEND:VCALENDAR\n");
    m2mtest::Converted m = Convert(MailWith(calendar, "REQUEST"));
    EXPECT_EQ(m2mtest::Str(m.props, cal::PR_START_DATE), m2mtest::Ticks(Start));
    EXPECT_EQ(m2mtest::Str(m.props, cal::PR_END_DATE), m2mtest::Ticks(c.end));
    OpenFile file(path_);
    // The named AppointmentEnd must agree with PR_END_DATE.
    EXPECT_EQ(file.Named()[cal::AppointmentEnd].text, m2mtest::Ticks(c.end));
    auto parts = CalendarParts(file.ToMime());
    ASSERT_EQ(parts.size(), 2u);
    // The built calendar is the first part found, ahead of the attachment.
    Event built = ReadEvent(parts[0].second);
    EXPECT_EQ(built.start, Start);
    EXPECT_EQ(built.end, c.end);
  }
}

// An invitation to a whole company: every attendee is a recipient, however many there are
// (those the header names take their role's type, the others are added).
TEST_F(CalendarMailTest, EveryAttendeeOfALargeMeetingIsARecipient) {
  std::string attendees, to;
  // Odd numbers are OPT and even ones REQ, giving 750 of each. Only the first 1200 addresses
  // appear in the header; the other 300 come from the calendar alone.
  for (int i = 0; i < 1500; ++i) {
    std::string address = "person" + std::to_string(i) + "@example.org";
    attendees += std::string("ATTENDEE;ROLE=") + (i % 2 == 1 ? "OPT" : "REQ") +
                 "-PARTICIPANT:mailto:" + address + "\n";
    // Header lines are folded, with a comma, a line break and a leading space before each address
    // after the first.
    if (i < 1200)
      to += (i > 0 ? ",\n " : "") + address;
  }
  std::string calendar = Crlf(
      "BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:all-hands@example.org\n"
      "DTSTAMP:20260220T120000Z\nDTSTART:20260302T090000Z\nDTEND:20260302T100000Z\n"
      "SUMMARY:All hands\nORGANIZER:mailto:ada@example.org\n" +
      attendees + "END:VEVENT\nEND:VCALENDAR\n");
  m2mtest::Converted m =
      Convert(Crlf("From: Ada <ada@example.org>\nTo: " + to +
                   "\nSubject: All hands\nMIME-Version: 1.0\n"
                   "Content-Type: text/calendar; charset=utf-8; method=REQUEST\n\n") +
              calendar);
  // Every one of the 1500 attendees becomes a recipient.
  ASSERT_EQ(m.recipients.size(), 1500u);
  size_t optional = 0;
  for (const m2mtest::Props& row : m.recipients)
    optional += m2mtest::Num(row, PR_RECIPIENT_TYPE) == MAPI_CC ? 1 : 0;
  // All 750 OPT attendees are Cc, including the 600 the To header names, so a header address takes
  // its role's type.
  EXPECT_EQ(optional, 750u);
}

// The method and, for a reply, the answer of the attendee who sent it make the class; what is
// no meeting (a published calendar, a counter-proposal, an answer that is none) stays mail.
TEST_F(CalendarMailTest, TheMethodMakesTheClass) {
  const struct {
    const char* method;
    // The value between "PARTSTAT=" and the colon is the answer checked below.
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
    // The from value becomes a bare From address with no display name.
    m2mtest::Converted m = Convert(MailWith(calendar, c.method, c.from));
    EXPECT_EQ(m2mtest::Str(m.props, PR_MESSAGE_CLASS), c.messageClass);
    ASSERT_EQ(m.attachments.size(), 1u);
    // The attachment is kept unchanged whether the mail becomes a meeting or stays IPM.Note.
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    bool meeting = std::string(c.messageClass) != "IPM.Note";
    // Only a meeting gets PR_START_DATE.
    EXPECT_EQ(m2mtest::Has(m.props, cal::PR_START_DATE), meeting);
    if (std::string(c.method) != "REPLY")
      continue;
    // A reply goes to the organizer; the attendee is who sent it, with the answer.
    OpenFile file(path_);
    auto parts = CalendarParts(file.ToMime());
    // A mail that stays IPM.Note gets no built calendar, since KindOf yields no method and
    // AddMeetingCalendar returns early. Only the attachment is left.
    ASSERT_EQ(parts.size(), meeting ? 2u : 1u);
    if (!meeting)
      continue;
    Event event = ReadEvent(parts[0].second);
    EXPECT_EQ(event.method, "REPLY");
    EXPECT_EQ(event.uid, "u-1@example.org");
    // MailWith always addresses bob first, and for a reply AddMeetingCalendar makes the first To
    // recipient the organizer.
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
  // The event is left open so that each case can append lines before the END lines.
  const std::string event = Crlf(
      "BEGIN:VCALENDAR\nVERSION:2.0\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:u-2@example.org\n"
      "DTSTAMP:20260220T120000Z\nDTSTART:20260302T080000Z\nDTEND:20260302T093000Z\n"
      "SUMMARY:Budget review\nORGANIZER:mailto:ada@example.org\n");
  const std::string attached = event + Crlf("END:VEVENT\nEND:VCALENDAR\n");
  const struct {
    const char* name;
    std::string alternative;
    // How many calendar attachments are expected: 1 when the alternative adds nothing, 2 when it
    // says more.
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
    // A multipart/mixed wrapping the alternatives (text and calendar), followed by the same
    // invitation as an application/ics attachment.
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
    // "written later" differs only in DTSTAMP, in DURATION:PT1H30M for the 09:30Z DTEND, and in
    // lines it lacks, so it adds nothing. A description, an alarm, or a start of 09:00 instead of
    // 08:00 does add something.
    ASSERT_EQ(m.attachments.size(), c.calendars);
    // The attached calendar is always kept, and always last.
    EXPECT_EQ(m2mtest::Str(m.attachments.back().props, PR_ATTACH_DATA_BIN), attached);
    if (c.calendars == 2) {
      // When both are kept, the alternative comes first, unchanged.
      EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), c.alternative);
    }
  }
}

// A calendar that cannot be read, or holds no event with a UID and a start, leaves an
// ordinary mail with the calendar attached as it came.
TEST_F(CalendarMailTest, ABrokenCalendarLeavesOrdinaryMail) {
  // Respectively: a calendar cut off after an unreadable DTSTART with no END lines, text that is
  // no calendar at all, and an event without a UID.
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
    // Only the two To header addresses are recipients, because no attendee is read.
    EXPECT_EQ(m.recipients.size(), 2u);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_DATA_BIN), calendar);
    EXPECT_EQ(m2mtest::Str(m.attachments[0].props, PR_ATTACH_MIME_TAG),
              "text/calendar; charset=utf-8; method=REQUEST");
    OpenFile file(path_);
    // No Global Object ID is written for a mail that stayed ordinary.
    EXPECT_EQ(file.Named()[cal::GlobalObjectId].text, "");
    auto parts = CalendarParts(file.ToMime());
    ASSERT_EQ(parts.size(), 1u);
    // The only calendar coming back out is the attachment, still named invite.ics.
    EXPECT_EQ(parts[0].first, "invite.ics");
  }
}

}  // namespace
