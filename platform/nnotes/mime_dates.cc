// The reading of RFC 822 dates in header values, current and obsolete forms alike, for the
// stand-in's time items of MIME notes.
#include <string>
#include <string_view>

#include "platform/common/header_text.h"
#include "platform/nnotes/mime_tree.h"

namespace nnotes {
namespace {

using std::string_view;

// Fields are unset while day and month are 0 and year and hour are -1. Minute and second default
// to 0, so "10:00" reads as 10:00:00. `zone` records that an offset was already taken.
struct DateParts {
  int day = 0, month = 0, year = -1;
  int hour = -1, minute = 0, second = 0;
  int offset = 0;
  bool zone = false;
};

// Accepts only one to four ASCII digits, so a sign, a blank or a fifth digit makes the token
// unreadable.
bool ReadNumber(string_view text, int* value) {
  if (text.empty() || text.size() > 4)
    return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    *value = *value * 10 + (c - '0');
  }
  return true;
}

bool ReadTime(string_view token, DateParts* parts) {
  // Without a second colon the seconds read as "0" and the minute runs to the token's end;
  // "10:00:00:00" leaves "00:00" as seconds, which ReadNumber refuses.
  size_t first = token.find(':'), second = token.find(':', first + 1);
  string_view seconds = second == string_view::npos ? "0" : token.substr(second + 1);
  // A second time token fails because the hour is already set.
  return parts->hour < 0 && ReadNumber(token.substr(0, first), &parts->hour) &&
         ReadNumber(token.substr(first + 1, second - first - 1), &parts->minute) &&
         ReadNumber(seconds, &parts->second);
}

bool ReadNumericZone(string_view token, DateParts* parts) {
  int value;
  // Four digits after the sign are read as hhmm: "+0130" gives 90 and "-0800" gives -480. "+2500"
  // fails on the hour, and a second zone fails on the flag.
  if (parts->zone || token.size() != 5 || !ReadNumber(token.substr(1), &value) ||
      value % 100 > 59 || value / 100 > 23)
    return false;
  parts->offset = (token[0] == '-' ? -1 : 1) * (value / 100 * 60 + value % 100);
  parts->zone = true;
  return true;
}

// A name that starts a word of the table (at least three letters): "Jan", "Sept", "Monday".
int NameIndex(const std::string& word, const char* const* names, int count) {
  // Words under three letters match nothing; otherwise the first entry that begins with the word
  // wins.
  for (int i = 0; i < count && word.size() >= 3; ++i) {
    if (string_view(names[i]).compare(0, word.size(), word) == 0)
      return i;
  }
  return -1;
}

// The zone names of old mail; any other alphabetic zone means an unknown offset, read as UTC.
int NamedZoneOffset(const std::string& word) {
  static const struct {
    const char* name;
    int offset;
  } zones[] = {{"ut", 0},        {"utc", 0},       {"gmt", 0},       {"z", 0},
               {"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60},
               {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
  for (const auto& zone : zones) {
    if (word == zone.name)
      return zone.offset;
  }
  // Unknown names give 0, so "CET" reads as UTC.
  return 0;
}

bool ReadDateWord(const std::string& word, DateParts* parts) {
  static const char* const months[] = {"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};
  static const char* const weekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                         "friday", "saturday", "sunday"};
  int month = NameIndex(word, months, 12);
  if (month >= 0 && parts->month == 0) {
    parts->month = month + 1;
    return true;
  }
  if (NameIndex(word, weekdays, 7) >= 0)
    return true;
  // An alphabetic zone is taken only after the time and only once, so "hello world" or "1 Foo
  // 2024" fails the whole date.
  if (parts->hour < 0 || parts->zone)
    return false;
  parts->offset = NamedZoneOffset(word);
  parts->zone = true;
  return true;
}

bool ReadDateToken(string_view token, DateParts* parts) {
  if (token.find(':') != string_view::npos)
    return ReadTime(token, parts);
  // The caller never passes an empty token, so reading its first character is in range.
  if (token[0] == '+' || token[0] == '-')
    return ReadNumericZone(token, parts);
  int value;
  if (ReadNumber(token, &value)) {
    // One or two digits fill the day first, and a later number is the year: "99" gives 1999, "05"
    // gives 2005, "103" gives 2003, and four digits stand as written.
    if (token.size() <= 2 && parts->day == 0)
      parts->day = value;
    else if (parts->year < 0 && token.size() >= 2)
      parts->year = token.size() == 2   ? (value < 50 ? 2000 : 1900) + value
                    : token.size() == 3 ? 1900 + value
                                        : value;
    else
      return false;
    return true;
  }
  for (char c : token) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  }
  return ReadDateWord(mail::AsciiLower(token), parts);
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
long long DaysFromCivil(int year, int month, int day) {
  // Years count from March, so the leap day falls at the end of the year. For 1970-01-01, the year
  // becomes 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4*146097 + 135080 -
  // 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  int era = year / 400;  // years here are never negative
  int yearOfEra = year - era * 400;
  int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return static_cast<long long>(era) * 146097 + dayOfEra - 719468;
}

bool IsCompleteDate(const DateParts& p) {
  // A missing time leaves the hour at -1 and fails, as does 30 Feb. Second 60 allows a leap
  // second.
  return p.year >= 1900 && p.year <= 9999 && p.month >= 1 && p.day >= 1 &&
         p.day <= DaysInMonth(p.year, p.month) && p.hour >= 0 && p.hour <= 23 && p.minute <= 59 &&
         p.second <= 60;
}

}  // namespace

// "[Mon,] 1 Jan 2024 10:00[:00] +0100": fields are told apart by their form, not their place,
// so the order of asctime ("Mon Jan  1 10:00:00 2024") reads as well. Comments are skipped.
bool ParseRfc822Date(const std::string& rawValue, long long* seconds, int* offsetMinutes) {
  std::string text = mail::StripComments(rawValue);
  DateParts parts;
  size_t pos = 0;
  while (pos < text.size()) {
    // Tokens end at a blank, tab or comma. Empty tokens between separators are skipped.
    size_t end = std::min(text.find_first_of(" \t,", pos), text.size());
    if (end > pos && !ReadDateToken(string_view(text).substr(pos, end - pos), &parts))
      return false;
    pos = end + 1;
  }
  if (!IsCompleteDate(parts))
    return false;
  // The result is UTC, the local time minus the offset: "1 Jan 1970 01:00 +0100" gives 3600 - 3600
  // = 0. The outputs are written only on success.
  long long days = DaysFromCivil(parts.year, parts.month, parts.day);
  *seconds =
      days * 86400 + parts.hour * 3600 + parts.minute * 60 + parts.second - parts.offset * 60LL;
  *offsetMinutes = parts.offset;
  return true;
}

}  // namespace nnotes
