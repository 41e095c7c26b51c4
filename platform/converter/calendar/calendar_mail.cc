// What both directions of meeting conversion share: the named properties of appointments and
// meetings, the Global Object ID that carries an iCalendar UID (its layout is Outlook's:
// 16 class bytes, the instance date, a creation time, 8 reserved bytes, the data's size and the
// data), and reading iCalendar text with libical.
#include "platform/converter/calendar/calendar_mail.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace converter {
namespace calendar {
namespace {

GUID AppointmentSet = {
    0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
GUID MeetingSet = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};

// The class bytes that open every Global Object ID.
const char ClassId[] = "\x04\x00\x00\x00\x82\x00\xE0\x00\x74\xC5\xB7\x10\x1A\x82\xE0\x08";
constexpr size_t ClassIdSize = 16;
constexpr size_t HeaderSize = 40;  // class, instance date, creation time, reserved, size
const char VcalMarker[] = "vCal-Uid\x01\x00\x00\x00";
constexpr size_t VcalMarkerSize = 12;

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The bytes of hexadecimal `text`; "" when it is not hexadecimal of whole bytes.
std::string FromHex(const std::string& text) {
  if (text.size() % 2 != 0)
    return std::string();
  std::string bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0)
      return std::string();
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

uint32_t ReadLe32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void SetInstanceDate(std::string* id, int year, int month, int day) {
  (*id)[16] = static_cast<char>((year >> 8) & 0xFF);
  (*id)[17] = static_cast<char>(year & 0xFF);
  (*id)[18] = static_cast<char>(month);
  (*id)[19] = static_cast<char>(day);
}

void InitLibical() {
  static std::once_flag once;
  // Errors in a received calendar are the sender's: they make it unreadable, never abort.
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

}  // namespace

bool MeetingTags(IMAPIProp* object, bool create, ULONG (&tags)[MeetingPropCount]) {
  static const struct {
    GUID* set;
    LONG id;
    ULONG type;
  } Names[MeetingPropCount] = {
      {&AppointmentSet, 0x820D, PT_SYSTIME}, {&AppointmentSet, 0x820E, PT_SYSTIME},
      {&AppointmentSet, 0x8208, PT_UNICODE}, {&AppointmentSet, 0x8232, PT_UNICODE},
      {&AppointmentSet, 0x8223, PT_BOOLEAN}, {&AppointmentSet, 0x8201, PT_LONG},
      {&AppointmentSet, 0x8215, PT_BOOLEAN}, {&MeetingSet, 0x0003, PT_BINARY},
      {&MeetingSet, 0x0023, PT_BINARY}};
  MAPINAMEID ids[MeetingPropCount];
  MAPINAMEID* pointers[MeetingPropCount];
  for (int i = 0; i < MeetingPropCount; ++i) {
    ids[i].lpguid = Names[i].set;
    ids[i].ulKind = MNID_ID;
    ids[i].Kind.lID = Names[i].id;
    pointers[i] = &ids[i];
    tags[i] = 0;
  }
  SPropTagArray* found = nullptr;
  HRESULT hr =
      object->GetIDsFromNames(MeetingPropCount, pointers, create ? MAPI_CREATE : 0, &found);
  bool any = false;
  if (SUCCEEDED(hr) && found != nullptr && found->cValues == MeetingPropCount) {
    for (int i = 0; i < MeetingPropCount; ++i) {
      if (PROP_TYPE(found->aulPropTag[i]) == PT_ERROR)
        continue;
      tags[i] = CHANGE_PROP_TYPE(found->aulPropTag[i], Names[i].type);
      any = true;
    }
  }
  if (found != nullptr)
    MAPIFreeBuffer(found);
  return any;
}

std::string GlobalObjectIdOf(const std::string& uid, int year, int month, int day) {
  std::string outlook = FromHex(uid);
  if (outlook.size() >= HeaderSize && outlook.compare(0, ClassIdSize, ClassId, ClassIdSize) == 0 &&
      ReadLe32(outlook, 36) == outlook.size() - HeaderSize) {
    SetInstanceDate(&outlook, year, month, day);
    return outlook;
  }
  std::string id(ClassId, ClassIdSize);
  id.resize(HeaderSize, '\0');  // no instance date, creation time or reserved bytes yet
  SetInstanceDate(&id, year, month, day);
  uint32_t size = static_cast<uint32_t>(VcalMarkerSize + uid.size() + 1);
  for (int i = 0; i < 4; ++i)
    id[36 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  id.append(VcalMarker, VcalMarkerSize);
  id += uid;
  id += '\0';
  return id;
}

std::string UidOf(const std::string& id) {
  if (id.size() < HeaderSize || id.compare(0, ClassIdSize, ClassId, ClassIdSize) != 0)
    return std::string();
  size_t size = std::min<size_t>(ReadLe32(id, 36), id.size() - HeaderSize);
  if (size >= VcalMarkerSize && id.compare(HeaderSize, 8, VcalMarker, 8) == 0) {
    std::string uid = id.substr(HeaderSize + VcalMarkerSize, size - VcalMarkerSize);
    return uid.substr(0, uid.find('\0'));
  }
  std::string clean = id.substr(0, HeaderSize + size);
  SetInstanceDate(&clean, 0, 0, 0);
  static const char Digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : clean) {
    hex += Digits[c >> 4];
    hex += Digits[c & 0xF];
  }
  return hex;
}

int64_t TicksOfUnix(int64_t seconds) {
  return (seconds + 11644473600) * 10000000;
}

int64_t UnixOfTicks(int64_t ticks) {
  return ticks / 10000000 - 11644473600;
}

IcalPtr ParseCalendar(const std::string& text) {
  InitLibical();
  IcalPtr root(icalparser_parse_string(text.c_str()));
  if (!root)
    return nullptr;
  if (icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT)
    return root;
  // Several components at the top are held in an XROOT: the first calendar among them counts.
  icalcomponent* calendar = icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
  if (calendar == nullptr)
    return nullptr;
  icalcomponent_remove_component(root.get(), calendar);
  return IcalPtr(calendar);
}

icalcomponent* MeetingEvent(icalcomponent* calendar) {
  for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
       event != nullptr;
       event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
    const char* uid = icalcomponent_get_uid(event);
    if (uid != nullptr && *uid != '\0' &&
        !icaltime_is_null_time(icalcomponent_get_dtstart(event))) {
      return event;
    }
  }
  return nullptr;
}

int64_t UnixOfIcalTime(icaltimetype time) {
  if (time.is_date || time.zone == nullptr)
    return icaltime_as_timet(time);
  return icaltime_as_timet(icaltime_convert_to_zone(time, icaltimezone_get_utc_timezone()));
}

int64_t UnixOfEventEnd(icalcomponent* event) {
  icaltimetype start = icalcomponent_get_dtstart(event);
  int64_t begins = UnixOfIcalTime(start);
  icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY);
  icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
  if (dtend == nullptr || duration == nullptr) {
    icaltimetype end = icalcomponent_get_dtend(event);
    return icaltime_is_null_time(end) ? begins : UnixOfIcalTime(end);
  }
  // Both: libical gives up on the pair, so each is read on its own.
  icaltimetype end = icalproperty_get_datetime_with_component(dtend, event);
  int64_t ends = icaltime_is_null_time(end) ? begins : UnixOfIcalTime(end);
  if (ends <= begins && icalproperty_get_value(duration) != nullptr) {
    icaltimetype later = icaltime_add(start, icalproperty_get_duration(duration));
    if (!icaltime_is_null_time(later))
      ends = std::max(ends, UnixOfIcalTime(later));
  }
  return ends;
}

std::string AddressOfCalendarUser(const char* value) {
  if (value == nullptr)
    return std::string();
  std::string address = value;
  if (g_ascii_strncasecmp(address.c_str(), "mailto:", 7) == 0)
    address.erase(0, 7);
  return address.find('@') != std::string::npos ? address : std::string();
}

std::string IcalText(icalcomponent* component) {
  char* text = icalcomponent_as_ical_string_r(component);
  std::string out = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace calendar
}  // namespace converter
