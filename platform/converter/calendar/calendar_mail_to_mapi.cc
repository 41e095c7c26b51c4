// MimeToMapi's side of meeting requests: a mail message carrying an iCalendar REQUEST, CANCEL
// or REPLY becomes the meeting message Outlook stores for it. The class says what it is
// (IPM.Schedule.Meeting.Request, .Canceled, .Resp.Pos/Neg/Tent), the appointment's start, end,
// location, sequence and UID go into Outlook's named properties, its recurrence into the
// recurrence text as iCalendar rules, and the attendees into the recipient table by role.
// The calendar itself stays an attachment, so whatever has no property is still there.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/common/header_text.h"
#include "platform/common/utf.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi/prop_list.h"
#include "platform/converter/mime/mime_reading.h"
#include "platform/converter/mime/mime_text.h"
#include "platform/mapi32/tags.h"

namespace converter {
namespace {

using namespace calendar;
using namespace mapi32;

// A calendar part of the message, and whether it is one rendering among alternatives.
struct CalendarPart {
  GMimePart* part;
  bool alternative;
  IcalPtr calendar;  // null when libical cannot read it
};

bool IsCalendar(GMimeObject* part) {
  GMimeContentType* type = g_mime_object_get_content_type(part);
  return g_mime_content_type_is_type(type, "text", "calendar") ||
         g_mime_content_type_is_type(type, "application", "ics");
}

// The calendar parts under `node`, not looking into attached messages (they are filled as
// messages of their own).
void FindCalendars(GMimeObject* node, bool alternative, int depth, std::vector<CalendarPart>* out) {
  if (node == nullptr || depth > MaxMimeDepth)
    return;
  if (GMIME_IS_MULTIPART(node)) {
    bool isAlternative = g_mime_content_type_is_type(g_mime_object_get_content_type(node),
                                                     "multipart", "alternative");
    GMimeMultipart* multipart = GMIME_MULTIPART(node);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
      FindCalendars(g_mime_multipart_get_part(multipart, i), isAlternative, depth + 1, out);
  } else if (GMIME_IS_PART(node) && IsCalendar(node)) {
    PartBytes bytes = PartContent(GMIME_PART(node));
    const char* charset = g_mime_object_get_content_type_parameter(node, "charset");
    std::string text = TextToUtf8(bytes.data(), bytes.size(), charset);
    out->push_back({GMIME_PART(node), alternative, ParseCalendar(text)});
  }
}

// The method of `calendar`, else the one its part's Content-Type names.
icalproperty_method MethodOf(const CalendarPart& part) {
  icalproperty_method method = icalcomponent_get_method(part.calendar.get());
  if (method != ICAL_METHOD_NONE)
    return method;
  const char* named = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part.part), "method");
  return named != nullptr ? icalproperty_string_to_method(named) : ICAL_METHOD_NONE;
}

// The answer a reply gives: that of the attendee who sent it, else of its only attendee.
icalparameter_partstat ReplyStatus(icalcomponent* event, const std::string& from) {
  icalparameter_partstat status = ICAL_PARTSTAT_NONE;
  int attendees = 0;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    icalparameter* param = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    icalparameter_partstat own =
        param != nullptr ? icalparameter_get_partstat(param) : ICAL_PARTSTAT_NONE;
    if (g_ascii_strcasecmp(AddressOfCalendarUser(icalproperty_get_attendee(p)).c_str(),
                           from.c_str()) == 0) {
      return own;
    }
    ++attendees;
    status = own;
  }
  return attendees == 1 ? status : ICAL_PARTSTAT_NONE;
}

// The message class Outlook gives the meeting message, or "" when the calendar is none.
std::string MeetingClass(icalproperty_method method, icalcomponent* event,
                         const std::string& from) {
  switch (method) {
    case ICAL_METHOD_REQUEST:
      return "IPM.Schedule.Meeting.Request";
    case ICAL_METHOD_CANCEL:
      return "IPM.Schedule.Meeting.Canceled";
    case ICAL_METHOD_REPLY:
      switch (ReplyStatus(event, from)) {
        case ICAL_PARTSTAT_ACCEPTED:
          return "IPM.Schedule.Meeting.Resp.Pos";
        case ICAL_PARTSTAT_DECLINED:
          return "IPM.Schedule.Meeting.Resp.Neg";
        case ICAL_PARTSTAT_TENTATIVE:
          return "IPM.Schedule.Meeting.Resp.Tent";
        default:
          return std::string();
      }
    default:
      return std::string();
  }
}

std::string FromAddress(GMimeMessage* mime, const std::string& charset) {
  std::vector<mail::Mailbox> from = HeaderMailboxes(mime, "From", charset);
  return from.empty() ? std::string() : from.front().address;
}

bool SameAddress(const std::string& a, const std::string& b) {
  return !a.empty() && g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0;
}

// `text` with ASCII letters lower-cased: equal for two addresses SameAddress takes as one.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    c = g_ascii_tolower(c);
  return text;
}

// Whether calendar `part` (a rendering among alternatives) says nothing that the calendar
// `whole` (an attachment) does not: then it is the same invitation twice, as Outlook sends it
// and as MapiToMime writes a meeting message that kept its calendar.
bool CalendarCovered(const CalendarPart& whole, const CalendarPart& part,
                     const std::string& subject) {
  return whole.calendar && part.calendar && MethodOf(whole) == MethodOf(part) &&
         SaysNothingMore(whole.calendar.get(), part.calendar.get(), subject);
}

// Takes out of `attachments` each calendar among alternatives that an attached calendar holds
// whole.
void DropRepeatedCalendars(const std::vector<CalendarPart>& parts, const std::string& subject,
                           std::vector<GMimeObject*>* attachments) {
  for (const CalendarPart& part : parts) {
    if (!part.alternative)
      continue;
    for (const CalendarPart& whole : parts) {
      if (whole.alternative || !CalendarCovered(whole, part, subject))
        continue;
      auto& list = *attachments;
      list.erase(std::remove(list.begin(), list.end(), GMIME_OBJECT(part.part)), list.end());
      break;
    }
  }
}

// The recurrence as iCalendar rules, one a line: what Outlook's recurrence text can hold
// without Outlook's own binary pattern, which is not made here.
std::string RecurrenceRules(icalcomponent* event) {
  std::string rules;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
    char* text = icalproperty_as_ical_string_r(p);
    std::string line = text != nullptr ? text : "";
    icalmemory_free_buffer(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.pop_back();
    rules += (rules.empty() ? "" : "\r\n") + line;
  }
  return rules;
}

void AddTime(ULONG tag, int64_t unixSeconds, PropList* props) {
  glib::GDateTimePtr time(g_date_time_new_from_unix_utc(unixSeconds));
  if (time != nullptr)
    props->Time(tag, time.get());
}

// The appointment's properties of `event` in the tags of `named`.
void AddAppointment(icalcomponent* event, const ULONG (&named)[MeetingPropCount], PropList* props) {
  auto put = [&](MeetingProp which, auto&& add) {
    if (named[which] != 0)
      add(named[which]);
  };
  icaltimetype start = icalcomponent_get_dtstart(event);
  int64_t begins = UnixOfIcalTime(start);
  int64_t ends = UnixOfEventEnd(event);
  AddTime(PR_START_DATE, begins, props);
  AddTime(PR_END_DATE, ends, props);
  put(AppointmentStart, [&](ULONG tag) { AddTime(tag, begins, props); });
  put(AppointmentEnd, [&](ULONG tag) { AddTime(tag, ends, props); });
  put(AllDay, [&](ULONG tag) { props->Bool(tag, start.is_date != 0); });
  const char* location = icalcomponent_get_location(event);
  if (location != nullptr)
    put(Location, [&](ULONG tag) { props->Text(tag, ValidUtf8(location)); });
  if (icalcomponent_get_first_property(event, ICAL_SEQUENCE_PROPERTY) != nullptr) {
    int sequence = icalcomponent_get_sequence(event);
    put(Sequence, [&](ULONG tag) { props->Long(tag, sequence); });
  }
  std::string rules = RecurrenceRules(event);
  put(Recurring, [&](ULONG tag) { props->Bool(tag, !rules.empty()); });
  if (!rules.empty())
    put(RecurrenceText, [&](ULONG tag) { props->Text(tag, rules); });
  std::string uid = ValidUtf8(icalcomponent_get_uid(event));
  icaltimetype instance = icalcomponent_get_recurrenceid(event);
  bool exception = !icaltime_is_null_time(instance);
  put(GlobalObjectId, [&](ULONG tag) {
    props->OwnedBinary(tag, exception
                                ? GlobalObjectIdOf(uid, instance.year, instance.month, instance.day)
                                : GlobalObjectIdOf(uid, 0, 0, 0));
  });
  put(CleanGlobalObjectId,
      [&](ULONG tag) { props->OwnedBinary(tag, GlobalObjectIdOf(uid, 0, 0, 0)); });
}

// The recipient type Outlook gives an attendee: required To, optional Cc, resources Bcc.
ULONG AttendeeType(icalproperty* attendee) {
  icalparameter* role = icalproperty_get_first_parameter(attendee, ICAL_ROLE_PARAMETER);
  icalparameter* cutype = icalproperty_get_first_parameter(attendee, ICAL_CUTYPE_PARAMETER);
  icalparameter_cutype user =
      cutype != nullptr ? icalparameter_get_cutype(cutype) : ICAL_CUTYPE_INDIVIDUAL;
  icalparameter_role part =
      role != nullptr ? icalparameter_get_role(role) : ICAL_ROLE_REQPARTICIPANT;
  if (user == ICAL_CUTYPE_RESOURCE || user == ICAL_CUTYPE_ROOM ||
      part == ICAL_ROLE_NONPARTICIPANT) {
    return MAPI_BCC;
  }
  return part == ICAL_ROLE_OPTPARTICIPANT ? MAPI_CC : MAPI_TO;
}

// Each attendee with an address (but the organizer) is a recipient of the type its role
// gives: one already there by its address takes that type, the others are added.
HRESULT WriteAttendees(IMessage* message, icalcomponent* event) {
  std::string organizer = AddressOfCalendarUser(
      icalproperty_get_organizer(icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)));
  com::ComPtr<IMAPITable> table;
  HRESULT hr = message->GetRecipientTable(MAPI_UNICODE, table.put());
  if (FAILED(hr))
    return hr;
  SRowSet* rows = nullptr;
  hr = table->QueryRows(std::numeric_limits<LONG>::max(), 0, &rows);
  table.reset();
  if (FAILED(hr))
    return hr;
  std::deque<PropList> added;
  const size_t count = rows != nullptr ? rows->cRows : 0;
  std::vector<bool> changed(count, false);
  // The rows by their addresses, lower-cased as SameAddress compares them: looked up once for
  // each attendee, so that thousands of attendees cost no more each than a few.
  std::unordered_map<std::string, size_t> rowOf;  // the first row of each address
  std::vector<SPropValue*> typeOf(count, nullptr);
  for (size_t r = 0; r < count; ++r) {
    SRow& row = rows->aRow[r];
    for (ULONG i = 0; i < row.cValues; ++i) {
      ULONG tag = row.lpProps[i].ulPropTag;
      if (tag == PR_RECIPIENT_TYPE)
        typeOf[r] = &row.lpProps[i];
      if (tag == PR_SMTP_ADDRESS || tag == PR_EMAIL_ADDRESS) {
        std::string key = AsciiLower(utf::Utf16ToUtf8(row.lpProps[i].Value.lpszW));
        if (!key.empty())
          rowOf.emplace(std::move(key), r);
      }
    }
  }
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    std::string address = ValidUtf8(AddressOfCalendarUser(icalproperty_get_attendee(p)).c_str());
    if (address.empty() || SameAddress(address, organizer))
      continue;
    ULONG type = AttendeeType(p);
    auto found = rowOf.find(AsciiLower(address));
    if (found != rowOf.end()) {
      // The first row of that address takes the attendee's type.
      size_t r = found->second;
      if (typeOf[r] != nullptr && static_cast<ULONG>(typeOf[r]->Value.l) != type) {
        typeOf[r]->Value.l = static_cast<LONG>(type);
        changed[r] = true;
      }
      continue;
    }
    icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
    std::string name = cn != nullptr ? ValidUtf8(icalparameter_get_cn(cn)) : "";
    added.emplace_back();
    PropList& row = added.back();
    row.Long(PR_RECIPIENT_TYPE, static_cast<LONG>(type));
    row.Text(PR_DISPLAY_NAME, name.empty() ? address : name);
    row.Text(PR_EMAIL_ADDRESS, address);
    row.Text(PR_ADDRTYPE, "SMTP");
    row.Text(PR_SMTP_ADDRESS, address);
    row.Long(PR_OBJECT_TYPE, static_cast<LONG>(MAPI_MAILUSER));
    row.Long(PR_DISPLAY_TYPE, 0);  // DT_MAILUSER
  }
  auto modify = [&](ULONG flags, const std::vector<std::pair<ULONG, SPropValue*>>& entries) {
    if (entries.empty())
      return S_OK;
    std::vector<char> buffer(CbNewADRLIST(entries.size()));
    auto* list = reinterpret_cast<ADRLIST*>(buffer.data());
    list->cEntries = static_cast<ULONG>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      list->aEntries[i].ulReserved1 = 0;
      list->aEntries[i].cValues = entries[i].first;
      list->aEntries[i].rgPropVals = entries[i].second;
    }
    return message->ModifyRecipients(flags, list);
  };
  std::vector<std::pair<ULONG, SPropValue*>> entries;
  for (size_t r = 0; r < count; ++r) {
    if (changed[r])
      entries.emplace_back(rows->aRow[r].cValues, rows->aRow[r].lpProps);
  }
  hr = modify(MODRECIP_MODIFY, entries);
  entries.clear();
  for (PropList& row : added)
    entries.emplace_back(row.size(), row.data());
  if (SUCCEEDED(hr))
    hr = modify(MODRECIP_ADD, entries);
  for (size_t r = 0; r < count; ++r)
    MAPIFreeBuffer(rows->aRow[r].lpProps);
  if (rows != nullptr)
    MAPIFreeBuffer(rows);
  return hr;
}

}  // namespace

HRESULT WriteMeeting(IMessage* message, GMimeMessage* mime, const std::string& charset,
                     std::vector<GMimeObject*>* attachments) {
  std::vector<CalendarPart> parts;
  FindCalendars(g_mime_message_get_mime_part(mime), false, 0, &parts);
  if (parts.empty())
    return S_OK;
  std::string subject = mail::DecodeHeaderText(RawHeader(GMIME_OBJECT(mime), "Subject"), charset);
  DropRepeatedCalendars(parts, subject, attachments);
  std::string from = FromAddress(mime, charset);
  for (const CalendarPart& part : parts) {
    icalcomponent* event = part.calendar ? MeetingEvent(part.calendar.get()) : nullptr;
    if (event == nullptr)
      continue;
    icalproperty_method method = MethodOf(part);
    std::string messageClass = MeetingClass(method, event, from);
    if (messageClass.empty())
      continue;
    ULONG named[MeetingPropCount];
    MeetingTags(message, true, named);
    PropList props;
    props.Text(PR_MESSAGE_CLASS, messageClass);
    AddAppointment(event, named, &props);
    HRESULT hr = props.Apply(message);
    if (SUCCEEDED(hr) && method != ICAL_METHOD_REPLY)
      hr = WriteAttendees(message, event);
    return hr;
  }
  return S_OK;
}

}  // namespace converter
