// Whether one calendar holds another whole. Outlook sends an invitation twice, as the calendar
// among the message's alternatives and as an attached file, and MapiToMime writes a meeting
// message that kept its calendar the same way; MimeToMapi keeps only the attached one when the
// other adds nothing to it. Components and properties are gathered into lists before they are
// looked at: libical's lookups (a start, an end) move the one iterator each component has.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/converter/calendar/calendar_mail.h"

namespace converter {
namespace calendar {
namespace {

std::vector<icalcomponent*> Components(icalcomponent* parent, icalcomponent_kind kind) {
  std::vector<icalcomponent*> out;
  for (icalcomponent* c = icalcomponent_get_first_component(parent, kind); c != nullptr;
       c = icalcomponent_get_next_component(parent, kind)) {
    out.push_back(c);
  }
  return out;
}

std::vector<icalproperty*> Properties(icalcomponent* parent, icalproperty_kind kind) {
  std::vector<icalproperty*> out;
  for (icalproperty* p = icalcomponent_get_first_property(parent, kind); p != nullptr;
       p = icalcomponent_get_next_property(parent, kind)) {
    out.push_back(p);
  }
  return out;
}

std::string ValueOf(icalproperty* p) {
  const char* value = icalproperty_get_value_as_string(p);
  return value != nullptr ? value : "";
}

bool SameAddress(const std::string& a, const std::string& b) {
  return !a.empty() && g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether property `p` of event `part` has an equal among the properties of event `whole`.
bool PropertyCovered(icalcomponent* whole, icalcomponent* part, icalproperty* p,
                     const std::string& subject) {
  icalproperty_kind kind = icalproperty_isa(p);
  switch (kind) {
    case ICAL_DTSTAMP_PROPERTY:
      return true;  // when the calendar was written, not what it says
    case ICAL_DTSTART_PROPERTY:
      return UnixOfIcalTime(icalcomponent_get_dtstart(whole)) ==
             UnixOfIcalTime(icalcomponent_get_dtstart(part));
    case ICAL_DTEND_PROPERTY:
    case ICAL_DURATION_PROPERTY:
      return UnixOfEventEnd(whole) == UnixOfEventEnd(part);
    case ICAL_SUMMARY_PROPERTY:
      if (subject == ValueOf(p))
        return true;
      break;
    default:
      break;
  }
  bool user = kind == ICAL_ORGANIZER_PROPERTY || kind == ICAL_ATTENDEE_PROPERTY;
  std::string value = ValueOf(p);
  for (icalproperty* q : Properties(whole, kind)) {
    if (kind == ICAL_X_PROPERTY &&
        g_strcmp0(icalproperty_get_x_name(p), icalproperty_get_x_name(q)) != 0) {
      continue;
    }
    std::string other = ValueOf(q);
    if (user ? SameAddress(AddressOfCalendarUser(value.c_str()),
                           AddressOfCalendarUser(other.c_str()))
             : value == other) {
      return true;
    }
  }
  return false;
}

bool EventCovered(icalcomponent* whole, icalcomponent* part, const std::string& subject) {
  for (icalproperty* p : Properties(part, ICAL_ANY_PROPERTY)) {
    if (!PropertyCovered(whole, part, p, subject))
      return false;
  }
  std::vector<std::string> texts;
  for (icalcomponent* d : Components(whole, ICAL_ANY_COMPONENT))
    texts.push_back(IcalText(d));
  for (icalcomponent* c : Components(part, ICAL_ANY_COMPONENT)) {
    if (std::find(texts.begin(), texts.end(), IcalText(c)) == texts.end())
      return false;
  }
  return true;
}

}  // namespace

bool SaysNothingMore(icalcomponent* whole, icalcomponent* part, const std::string& subject) {
  std::vector<icalcomponent*> events = Components(whole, ICAL_VEVENT_COMPONENT);
  for (icalcomponent* c : Components(part, ICAL_ANY_COMPONENT)) {
    icalcomponent_kind kind = icalcomponent_isa(c);
    if (kind == ICAL_VTIMEZONE_COMPONENT)
      continue;  // times are compared as instants
    if (kind != ICAL_VEVENT_COMPONENT)
      return false;
    bool found = false;
    for (size_t i = 0; i < events.size() && !found; ++i) {
      found = g_strcmp0(icalcomponent_get_uid(events[i]), icalcomponent_get_uid(c)) == 0 &&
              EventCovered(events[i], c, subject);
    }
    if (!found)
      return false;
  }
  return true;
}

}  // namespace calendar
}  // namespace converter
