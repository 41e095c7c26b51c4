// Helpers of the calendar mail tests: a calendar's event read back with libical into plain
// values, a message file opened for reading its appointment and converting it, and the times of
// the meeting the tests share.
#ifndef ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_TEST_UTIL_H_
#define ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/com_ptr.h"
#include "platform/converter/calendar/calendar_mail.h"
#include "platform/converter/mapi_to_mime/mapi_to_mime.h"
#include "platform/converter/mime_to_mapi/mime_to_mapi_test_util.h"

namespace caltest {

// An event as libical reads it from a calendar, in a form tests compare.
struct Event {
  std::string method, uid, location, summary, organizer, rrule;
  int64_t start = 0, end = 0;
  std::vector<std::string> attendees;  // "address role [partstat]", sorted
};

inline Event ReadEvent(const std::string& text) {
  Event out;
  converter::calendar::IcalPtr calendar = converter::calendar::ParseCalendar(text);
  if (!calendar)
    return out;
  out.method = icalproperty_method_to_string(icalcomponent_get_method(calendar.get()));
  icalcomponent* event = converter::calendar::MeetingEvent(calendar.get());
  if (event == nullptr)
    return out;
  auto text_of = [](const char* value) { return value != nullptr ? std::string(value) : ""; };
  out.uid = text_of(icalcomponent_get_uid(event));
  out.location = text_of(icalcomponent_get_location(event));
  out.summary = text_of(icalcomponent_get_summary(event));
  out.start = converter::calendar::UnixOfIcalTime(icalcomponent_get_dtstart(event));
  out.end = converter::calendar::UnixOfIcalTime(icalcomponent_get_dtend(event));
  icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY);
  if (organizer != nullptr)
    out.organizer =
        converter::calendar::AddressOfCalendarUser(icalproperty_get_organizer(organizer));
  icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
  if (rrule != nullptr)
    out.rrule = icalproperty_get_value_as_string(rrule);
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    icalparameter* role = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER);
    icalparameter* status = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    std::string entry = converter::calendar::AddressOfCalendarUser(icalproperty_get_attendee(p));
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

// A message file opened for reading and converting, closed with the object.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    std::u16string dos = m2mtest::DosOf(path);
    EXPECT_EQ(StgOpenStorage(dos.c_str(), nullptr, m2mtest::ReadShared, nullptr, 0, storage_.put()),
              S_OK);
    if (storage_) {
      EXPECT_EQ(OpenIMsgOnIStg(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer,
                               MAPIGetDefaultMalloc(), nullptr, storage_.get(), nullptr, 0, 0,
                               message_.put()),
                S_OK);
    }
  }
  IMessage* message() const { return message_.get(); }

  // The appointment's named properties as read back: by MeetingProp, as m2mtest reads them.
  std::vector<m2mtest::Value> Named() const {
    std::vector<m2mtest::Value> out(converter::calendar::MeetingPropCount);
    ULONG tags[converter::calendar::MeetingPropCount];
    if (!message_ || !converter::calendar::MeetingTags(message_.get(), false, tags))
      return out;
    m2mtest::Props all = m2mtest::ReadProps(message_.get());
    for (int i = 0; i < converter::calendar::MeetingPropCount; ++i) {
      if (tags[i] != 0 && all.count(PROP_ID(tags[i])) != 0)
        out[i] = all.at(PROP_ID(tags[i]));
    }
    return out;
  }

  std::string ToMime() const {
    std::string mime;
    EXPECT_EQ(converter::MapiToMime(message_.get(), 0, converter::MimeWriteSettings(), &mime),
              S_OK);
    return mime;
  }

 private:
  com::ComPtr<IStorage> storage_;
  com::ComPtr<IMessage> message_;  // released before storage_, which is declared first
};

// `text` with each line break made CRLF, as mail carries it.
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// 2026-03-02 09:00 and 10:30 in Berlin (UTC+1), as UTC Unix seconds.
inline constexpr int64_t Start = 1772438400;
inline constexpr int64_t End = Start + 90 * 60;

}  // namespace caltest

#endif  // ZARVO_PLATFORM_CONVERTER_CALENDAR_CALENDAR_MAIL_TEST_UTIL_H_
