// Meeting requests in both directions of the converter. A mail message carrying an iCalendar
// invitation, cancellation or reply becomes the meeting message Outlook would have stored
// (IPM.Schedule.Meeting.*, the appointment's named properties, attendees as recipients), the
// calendar itself kept as its attachment; a meeting message or appointment read from a message
// file gets a text/calendar part built from those properties. iCalendar is read and written
// with libical. The pieces both directions share are here: the named properties, the Global
// Object ID that carries the iCalendar UID, and libical's objects held by smart pointers.
#ifndef ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_H_
#define ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_H_

#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/mapi_api.h"
#include "platform/converter/mime/mime_parts.h"

namespace converter {
namespace calendar {

// The appointment and meeting properties the converter reads and writes, as Outlook names them
// in PSETID_Appointment and PSETID_Meeting.
enum MeetingProp {
  AppointmentStart,     // PidLidAppointmentStartWhole, PT_SYSTIME (UTC)
  AppointmentEnd,       // PidLidAppointmentEndWhole, PT_SYSTIME (UTC)
  Location,             // PidLidLocation, PT_UNICODE
  RecurrenceText,       // PidLidRecurrencePattern, PT_UNICODE: the recurrence in words
  Recurring,            // PidLidRecurring, PT_BOOLEAN
  Sequence,             // PidLidAppointmentSequence, PT_LONG
  AllDay,               // PidLidAppointmentSubType, PT_BOOLEAN
  GlobalObjectId,       // PidLidGlobalObjectId, PT_BINARY
  CleanGlobalObjectId,  // PidLidCleanGlobalObjectId, PT_BINARY
  MeetingPropCount
};

// The tags of every MeetingProp on `object`, with their types; a name the object does not have
// (and, with `create`, could not make) gives 0. False when none could be had.
bool MeetingTags(IMAPIProp* object, bool create, ULONG (&tags)[MeetingPropCount]);

// PR_START_DATE and PR_END_DATE, which Outlook sets beside the named start and end.
constexpr ULONG PR_START_DATE = PROP_TAG(PT_SYSTIME, 0x0060);
constexpr ULONG PR_END_DATE = PROP_TAG(PT_SYSTIME, 0x0061);

// The Global Object ID of the iCalendar UID `uid`: the UID Outlook made from one of its own IDs
// (hexadecimal, starting with the Global Object ID's class bytes) decoded back into it, any
// other UID wrapped as a "vCal-Uid". `year`, `month` and `day` name the instance of a
// recurring meeting that the ID stands for (all 0: the meeting as a whole, the clean ID).
std::string GlobalObjectIdOf(const std::string& uid, int year, int month, int day);
// The iCalendar UID a Global Object ID carries: a vCal-Uid's text, else the ID in hexadecimal
// with its instance date cleared, as Outlook writes the UID. "" when `id` is no Global Object ID.
std::string UidOf(const std::string& id);

// FILETIME ticks of Unix seconds, and back.
int64_t TicksOfUnix(int64_t seconds);
int64_t UnixOfTicks(int64_t ticks);

struct IcalComponentFree {
  void operator()(icalcomponent* component) const {
    if (component != nullptr)
      icalcomponent_free(component);
  }
};
using IcalPtr = std::unique_ptr<icalcomponent, IcalComponentFree>;

// `text` parsed as one VCALENDAR; null when libical finds none in it.
IcalPtr ParseCalendar(const std::string& text);
// The first VEVENT of `calendar` with a UID and a start libical could read; null when none.
icalcomponent* MeetingEvent(icalcomponent* calendar);
// The instant of a date or date-time value, its TZID resolved against the calendar it is in;
// floating times and dates are taken as UTC.
int64_t UnixOfIcalTime(icaltimetype time);
// The instant `event` ends: its DTEND, else its start plus its DURATION, else as libical reads
// an event without either (its start when libical gives none). Some clients write both DTEND
// and DURATION, which libical reads as no end at all: then DTEND counts, but an end not after
// the start gives way to the duration's end when that one is later.
int64_t UnixOfEventEnd(icalcomponent* event);
// The address of a "mailto:" calendar user, "" when it has none.
std::string AddressOfCalendarUser(const char* value);
// Whether the calendar `part` says nothing that the calendar `whole` does not: each of its
// events has one of the same UID in `whole` with every property of its own (but DTSTAMP) there
// too, times as instants, calendar users by address, SUMMARY also when it is `subject`; each
// alarm or other part of an event there in the same text. Time zones do not count.
bool SaysNothingMore(icalcomponent* whole, icalcomponent* part, const std::string& subject);
// `component` as iCalendar text, CRLF line ends.
std::string IcalText(icalcomponent* component);

}  // namespace calendar

// Makes `message` a meeting message when `mime` carries an iCalendar request, cancellation or
// reply (see calendar_mail_to_mapi.cc): the message class, the appointment's properties and
// its attendees among the recipients, which must be written already. `charset` is the one the
// message declares (MessageCharset), in which raw 8-bit header bytes are read. A calendar part
// among the alternatives that the attached calendar of the same meeting holds whole is taken
// out of `attachments`, the parts that are to become the message's attachments (that is how a
// meeting message comes back from MapiToMime). A message with no such calendar, or one libical
// cannot read, is left as it is. Returns the failure of writing to `message`.
HRESULT WriteMeeting(IMessage* message, GMimeMessage* mime, const std::string& charset,
                     std::vector<GMimeObject*>* attachments);

// Adds the text/calendar part of a meeting message or appointment to `body` (see
// calendar_mail_to_mime.cc): `body` becomes, or grows, the multipart/alternative of the
// message's renderings. Messages of other classes, and meetings without a start, are left as
// they are. 8-bit strings of `message` are in `codePage`. A failure to read the message's
// properties or recipients is returned, and `body` is then as it was: a meeting never goes
// out without its calendar.
HRESULT AddMeetingCalendar(IMessage* message, UINT codePage, GPtr<GMimeObject>* body);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_H_
