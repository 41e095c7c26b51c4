// MapiToMime's side of meeting requests: a meeting message (IPM.Schedule.Meeting.Request,
// .Canceled, .Resp.*) or an appointment (IPM.Appointment) gets a text/calendar part beside its
// text, as Outlook sends one: METHOD from the class, the event from the appointment's named
// properties, the organizer from whom the message is sent for, the attendees from the recipient
// table. It is built from the properties even when the message carries its calendar as an
// attachment: that attachment goes along as it is, and says the same.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi/mapi_values.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace calendar;
using namespace mapi32;

constexpr ULONG PR_RECIPIENT_FLAGS = PROP_TAG(PT_LONG, 0x5FFD);
// AddAttendees drops a row whose PR_RECIPIENT_FLAGS has this bit, so the organizer never becomes
// an attendee.
constexpr ULONG RecipientIsOrganizer = 0x0002;
// This bit is tested before the type is masked to its low byte.
constexpr ULONG RecipientKeptForResend = 0x10000000;  // P1: a copy, not an addressee

// The address is empty whenever no mail address was found; CalendarUser then gives no property.
struct Person {
  std::string name, address;
};

// What the message class makes of the calendar: its method, and for a reply the answer.
struct Kind {
  icalproperty_method method = ICAL_METHOD_NONE;
  icalparameter_partstat answer = ICAL_PARTSTAT_NONE;
};

// Names are compared case-insensitively. Only IPM.Appointment also matches the classes below it:
// "IPM.Appointment.X" counts, but "IPM.AppointmentX" does not, since the next character must be
// '.'. "IPM.Schedule.Meeting.Request.X" matches nothing, so it gives ICAL_METHOD_NONE and no
// calendar.
Kind KindOf(const std::string& messageClass) {
  struct {
    const char* name;
    bool prefix;  // a class below it counts too
    Kind kind;
  } static const Classes[] = {
      {"IPM.Schedule.Meeting.Request", false, {ICAL_METHOD_REQUEST, ICAL_PARTSTAT_NONE}},
      {"IPM.Schedule.Meeting.Canceled", false, {ICAL_METHOD_CANCEL, ICAL_PARTSTAT_NONE}},
      {"IPM.Schedule.Meeting.Resp.Pos", false, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_ACCEPTED}},
      {"IPM.Schedule.Meeting.Resp.Neg", false, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_DECLINED}},
      {"IPM.Schedule.Meeting.Resp.Tent", false, {ICAL_METHOD_REPLY, ICAL_PARTSTAT_TENTATIVE}},
      {"IPM.Appointment", true, {ICAL_METHOD_PUBLISH, ICAL_PARTSTAT_NONE}}};
  for (const auto& entry : Classes) {
    size_t length = std::strlen(entry.name);
    if (g_ascii_strncasecmp(messageClass.c_str(), entry.name, length) == 0 &&
        (messageClass.size() == length || (entry.prefix && messageClass[length] == '.'))) {
      return entry.kind;
    }
  }
  return Kind();
}

// A person's address: the SMTP address for an Exchange one, else the address when it is a mail
// address.
Person PersonOf(const PropertyValues& values, UINT codePage, ULONG name, ULONG address, ULONG type,
                ULONG smtp) {
  Person person;
  person.name = OneLine(TextOf(values, name, codePage));
  std::string given = OneLine(TextOf(values, address, codePage));
  // The address is treated as an Exchange one either by its address type or by a "/O=" form in the
  // address itself.
  bool exchange = g_ascii_strcasecmp(TextOf(values, type, codePage).c_str(), "EX") == 0 ||
                  g_ascii_strncasecmp(given.c_str(), "/O=", 3) == 0;
  person.address = !exchange && given.find('@') != std::string::npos
                       ? given
                       : OneLine(TextOf(values, smtp, codePage));
  // An SMTP value without '@' is dropped too, so every non-empty address contains '@'.
  if (person.address.find('@') == std::string::npos)
    person.address.clear();
  return person;
}

// An ORGANIZER or ATTENDEE property of `person`, null without an address.
icalproperty* CalendarUser(icalproperty_kind kind, const Person& person) {
  if (person.address.empty())
    return nullptr;
  std::string value = "mailto:" + person.address;
  icalproperty* property = kind == ICAL_ORGANIZER_PROPERTY
                               ? icalproperty_new_organizer(value.c_str())
                               : icalproperty_new_attendee(value.c_str());
  // CN is left out when the name is empty or just repeats the address.
  if (!person.name.empty() && person.name != person.address)
    icalproperty_add_parameter(property, icalparameter_new_cn(person.name.c_str()));
  return property;
}

// The recipients as attendees by their type (To required, Cc optional, Bcc resources), but
// the organizer; the first To recipient in *firstTo.
HRESULT AddAttendees(IMessage* message, UINT codePage, const std::string& organizer,
                     icalcomponent* event, Person* firstTo) {
  com::ComPtr<IMAPITable> table;
  HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.put());
  if (FAILED(hr = Opened(hr, table.get())))
    return hr;
  std::vector<ULONG> tags = {PR_RECIPIENT_TYPE, PR_RECIPIENT_FLAGS};
  for (ULONG tag : {PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SMTP_ADDRESS})
    AddStringTags(tag, &tags);
  // The vector is indexed by recipient type, MAPI_TO 1 to MAPI_BCC 3; index 0 stays unused.
  std::vector<Person> people[4];
  hr = ReadRows(table.get(), tags, [&](const PropertyValues& row) {
    // A row without a type counts as To.
    ULONG type = static_cast<ULONG>(row.Number(PR_RECIPIENT_TYPE, MAPI_TO));
    if ((type & RecipientKeptForResend) ||
        (row.Number(PR_RECIPIENT_FLAGS, 0) & RecipientIsOrganizer)) {
      return;
    }
    // After the resend bit has been checked, only the low byte is kept as the type.
    type &= 0xFF;
    Person person =
        PersonOf(row, codePage, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_SMTP_ADDRESS);
    // Rows without a mail address are dropped here, so CalendarUser below never returns null.
    if (type >= MAPI_TO && type <= MAPI_BCC && !person.address.empty())
      people[type].push_back(person);
  });
  // The table is released before any return.
  table.reset();
  if (FAILED(hr))
    return hr;
  // firstTo is set even when event is null; the reply path calls with a null event only to learn
  // the first To recipient.
  if (!people[MAPI_TO].empty())
    *firstTo = people[MAPI_TO].front();
  if (event == nullptr)
    return S_OK;
  // Attendees go out in the order To, Cc, Bcc, keeping table order within each type.
  for (ULONG type = MAPI_TO; type <= MAPI_BCC; ++type) {
    for (const Person& person : people[type]) {
      // The organizer is matched case-insensitively. An empty organizer matches no recipient,
      // since every kept address contains '@'.
      if (g_ascii_strcasecmp(person.address.c_str(), organizer.c_str()) == 0)
        continue;
      icalproperty* attendee = CalendarUser(ICAL_ATTENDEE_PROPERTY, person);
      icalproperty_add_parameter(
          attendee, icalparameter_new_role(type == MAPI_TO   ? ICAL_ROLE_REQPARTICIPANT
                                           : type == MAPI_CC ? ICAL_ROLE_OPTPARTICIPANT
                                                             : ICAL_ROLE_NONPARTICIPANT));
      if (type == MAPI_BCC)
        icalproperty_add_parameter(attendee, icalparameter_new_cutype(ICAL_CUTYPE_RESOURCE));
      icalcomponent_add_property(event, attendee);
    }
  }
  return S_OK;
}

// An all-day time is a date with no zone; any other time is in UTC.
icaltimetype IcalTimeOf(int64_t unixSeconds, bool date) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(unixSeconds), date ? 1 : 0,
                                       date ? nullptr : icaltimezone_get_utc_timezone());
}

// The recurrence: the iCalendar rules MimeToMapi keeps in the recurrence text, else Outlook's
// own words for it as a comment, so that the event does not pass for a single one.
void AddRecurrence(const std::string& text, icalcomponent* event) {
  // Each line of the text is tried as an RRULE, with a trailing '\r' stripped. Example:
  // "RRULE:FREQ=WEEKLY;COUNT=4;BYDAY=MO" gives one weekly rule.
  bool any = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (g_ascii_strncasecmp(line.c_str(), "RRULE:", 6) != 0)
      continue;
    icalrecurrencetype rule = icalrecurrencetype_from_string(line.c_str() + 6);
    // An unparsable rule leaves libical's error number set; it is cleared so later libical calls
    // do not see it.
    icalerror_clear_errno();
    // A rule that parses to no frequency is skipped rather than written.
    if (rule.freq == ICAL_NO_RECURRENCE)
      continue;
    icalcomponent_add_property(event, icalproperty_new_rrule(rule));
    any = true;
  }
  // A comment is written only when no rule was usable and the text is not blank.
  if (!any && !OneLine(text).empty()) {
    std::string comment = "Recurrence: " + OneLine(text);
    icalcomponent_add_property(event, icalproperty_new_comment(comment.c_str()));
  }
}

// A UID for a meeting that carries no Global Object ID: the same message gives the same one.
std::string MadeUpUid(const std::string& subject, int64_t start, const std::string& organizer) {
  // The key is built from the subject, the start in Unix seconds and the organizer address, so the
  // same three values always give the same SHA-1 hex digest behind the fixed prefix.
  std::string key = subject + "\n" + std::to_string(start) + "\n" + organizer;
  GCharPtr digest(g_compute_checksum_for_string(G_CHECKSUM_SHA1, key.c_str(), -1));
  std::string uid = std::string("zarvo-") + digest.get();
  return uid;
}

}  // namespace

HRESULT AddMeetingCalendar(IMessage* message, UINT codePage, GPtr<GMimeObject>* body) {
  PropertyValues values;
  std::vector<ULONG> tags;
  for (ULONG tag :
       {PR_MESSAGE_CLASS, PR_SUBJECT, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE,
        PR_SENDER_SMTP_ADDRESS, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
        PR_SENT_REPRESENTING_ADDRTYPE, PR_SENT_REPRESENTING_SMTP_ADDRESS}) {
    AddStringTags(tag, &tags);
  }
  HRESULT hr = ReadProps(message, tags, &values);
  if (FAILED(hr))
    return hr;
  // The class alone decides whether a calendar is built. For IPM.Note and any other class KindOf
  // does not know, the body stays as it is.
  Kind kind = KindOf(TextOf(values, PR_MESSAGE_CLASS, codePage));
  if (kind.method == ICAL_METHOD_NONE)
    return S_OK;
  ULONG named[MeetingPropCount];
  // An entry that is 0 is a named property this message has no tag for. It is left out of the
  // read, and every use below checks for it.
  MeetingTags(message, false, named);
  tags = {PR_START_DATE, PR_END_DATE, PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME};
  for (MeetingProp which : {AppointmentStart, AppointmentEnd, Recurring, Sequence, AllDay,
                            GlobalObjectId, CleanGlobalObjectId}) {
    if (named[which] != 0)
      tags.push_back(named[which]);
  }
  for (MeetingProp which : {Location, RecurrenceText}) {
    if (named[which] != 0)
      AddStringTags(named[which], &tags);
  }
  PropertyValues appointment;
  if (FAILED(hr = ReadProps(message, tags, &appointment)))
    return hr;
  // The named appointment property is preferred when it is present; otherwise the value comes from
  // the fixed tag or the fallback.
  auto number = [&](MeetingProp which, ULONG otherwise, int64_t fallback) {
    if (named[which] != 0 && appointment.Has(named[which]))
      return appointment.Number(named[which], fallback);
    return appointment.Number(otherwise, fallback);
  };
  constexpr int64_t None = INT64_MIN;
  int64_t startTicks = number(AppointmentStart, PR_START_DATE, None);
  // INT64_MIN marks a missing start, and no calendar is added then.
  if (startTicks == None)
    return S_OK;  // no event without a start
  int64_t start = UnixOfTicks(startTicks);
  // A missing end takes the start ticks, so the event has zero length, like the "neither" case in
  // the tests.
  int64_t end = UnixOfTicks(number(AppointmentEnd, PR_END_DATE, startTicks));
  // All-day needs the flag and both times on UTC midnight. For example, a start of 08:00Z is not
  // all-day even when the flag is set.
  bool allDay = number(AllDay, 0, 0) != 0 && start % 86400 == 0 && end % 86400 == 0;

  // The organizer is whom the message is sent for, and the sender only when that gives no address.
  Person from =
      PersonOf(values, codePage, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
               PR_SENT_REPRESENTING_ADDRTYPE, PR_SENT_REPRESENTING_SMTP_ADDRESS);
  if (from.address.empty()) {
    from = PersonOf(values, codePage, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_ADDRTYPE,
                    PR_SENDER_SMTP_ADDRESS);
  }
  std::string subject = TextOf(values, PR_SUBJECT, codePage);
  // The event is added into the calendar, which owns it through IcalPtr. No separate free is
  // needed on the early returns below.
  IcalPtr calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//zarvo//converter//EN"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_method(kind.method));
  icalcomponent* event = icalcomponent_new_vevent();
  icalcomponent_add_component(calendar.get(), event);

  std::string uid;
  // The Global Object ID is tried first and the clean one second. The made-up UID is used only
  // when neither yields a UID.
  for (MeetingProp which : {GlobalObjectId, CleanGlobalObjectId}) {
    if (uid.empty() && named[which] != 0)
      uid = UidOf(appointment.Bytes(named[which]));
  }
  if (uid.empty())
    uid = MadeUpUid(subject, start, from.address);
  icalcomponent_set_uid(event, uid.c_str());
  // The stamp is the submit time, else the creation time, else the start.
  int64_t stamp =
      appointment.Number(PR_CLIENT_SUBMIT_TIME, appointment.Number(PR_CREATION_TIME, startTicks));
  icalcomponent_set_dtstamp(event, IcalTimeOf(UnixOfTicks(stamp), false));
  icalcomponent_set_dtstart(event, IcalTimeOf(start, allDay));
  icalcomponent_set_dtend(event, IcalTimeOf(end, allDay));
  if (!subject.empty())
    icalcomponent_set_summary(event, OneLine(subject).c_str());
  std::string location = named[Location] != 0 ? TextOf(appointment, named[Location], codePage) : "";
  if (!location.empty())
    icalcomponent_set_location(event, OneLine(location).c_str());
  // SEQUENCE is written only when the message has one, so a missing value does not go out as 0.
  if (named[Sequence] != 0 && appointment.Has(named[Sequence]))
    icalcomponent_set_sequence(event, static_cast<int>(appointment.Number(named[Sequence], 0)));
  if (kind.method == ICAL_METHOD_CANCEL)
    icalcomponent_set_status(event, ICAL_STATUS_CANCELLED);
  // The recurrence is written only when Recurring is non-zero and the recurrence text has a tag.
  if (number(Recurring, 0, 0) != 0 && named[RecurrenceText] != 0)
    AddRecurrence(TextOf(appointment, named[RecurrenceText], codePage), event);

  Person firstTo;
  // A reply has no attendee list: the organizer is the first To recipient, and the one attendee is
  // the sender, carrying the answer from the class.
  if (kind.method == ICAL_METHOD_REPLY) {
    // A reply goes from the attendee to the organizer.
    if (FAILED(hr = AddAttendees(message, codePage, "", nullptr, &firstTo)))
      return hr;
    if (icalproperty* organizer = CalendarUser(ICAL_ORGANIZER_PROPERTY, firstTo))
      icalcomponent_add_property(event, organizer);
    if (icalproperty* attendee = CalendarUser(ICAL_ATTENDEE_PROPERTY, from)) {
      icalproperty_add_parameter(attendee, icalparameter_new_partstat(kind.answer));
      icalcomponent_add_property(event, attendee);
    }
  } else {
    // For other methods the sender is the organizer and is excluded from the attendees.
    if (icalproperty* organizer = CalendarUser(ICAL_ORGANIZER_PROPERTY, from))
      icalcomponent_add_property(event, organizer);
    if (FAILED(hr = AddAttendees(message, codePage, from.address, event, &firstTo)))
      return hr;
  }

  GPtr<GMimePart> part = NewTextPart("calendar", IcalText(calendar.get()), IET_7BIT);
  // This parameter gives the content type "text/calendar; charset=utf-8; method=REQUEST" that the
  // tests expect.
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "method",
                                           icalproperty_method_to_string(kind.method));
  GMimeObject* current = body->get();
  // A body that is not already multipart/alternative is wrapped in a new one, with the old body as
  // its first alternative. A null body gives an alternative holding only the calendar.
  if (current == nullptr || !g_mime_content_type_is_type(g_mime_object_get_content_type(current),
                                                         "multipart", "alternative")) {
    GPtr<GMimeObject> alternative(GMIME_OBJECT(g_mime_multipart_new_with_subtype("alternative")));
    if (current != nullptr)
      g_mime_multipart_add(GMIME_MULTIPART(alternative.get()), current);
    *body = std::move(alternative);
  }
  // The calendar is appended as the last alternative, after the text.
  g_mime_multipart_add(GMIME_MULTIPART(body->get()), GMIME_OBJECT(part.get()));
  return S_OK;
}

}  // namespace converter
