// Calendar arithmetic, PDF and XMP date texts, and page-label numerals.
#include "properties/properties.h"

#include <algorithm>
#include <cstdio>

namespace qv::properties {

namespace {

// Rounds towards minus infinity where C++ division truncates towards zero: floor_div(-1, 86400) is
// -1, not 0. Times before 1970 depend on it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a civil date (month taken modulo 12 into the year).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Out-of-range months carry into the year: month 14 of 2023 becomes February 2024, and month 0
  // becomes December of the year before.
  y += floor_div(m - 1, 12);
  m = m - 1 - floor_div(m - 1, 12) * 12 + 1;
  // Years are counted from March here, which puts the leap day at the very end and keeps it out of
  // the month offsets.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  // The day is simply added, so 30 February runs on into March. For 1970-01-01 the year is 1969,
  // doy is 306 and doe is 135080; with era 4 the sum is 719468, which the final subtraction brings
  // to 0.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Two characters as a number: digits, or a sign and a digit; else 0.
int two_digit_field(std::string_view s, std::size_t at) {
  if (s.size() < at + 2) return 0;
  char a = s[at], b = s[at + 1];
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(a) && digit(b)) return (a - '0') * 10 + (b - '0');
  if ((a == '+' || a == '-') && digit(b)) return a == '-' ? -(b - '0') : b - '0';
  return 0;
}

// An empty text counts as not all digits, so callers need no separate test for it.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Expects digits only and does not check for overflow; callers pass at most four characters,
// already tested.
int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

// The inverse of days_from_civil. For -1 second, days is -1 and rem is 86399, which gives
// 1969-12-31 23:59:59.
CalendarTime calendar_from_unix(std::int64_t seconds) {
  std::int64_t days = floor_div(seconds, 86400);
  std::int64_t rem = seconds - days * 86400;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next one.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CalendarTime t;
  t.day = int(doy - (153 * mp + 2) / 5 + 1);
  t.month = int(mp < 10 ? mp + 3 : mp - 9);
  t.year = yoe + era * 400 + (t.month <= 2);
  t.hour = int(rem / 3600);
  t.minute = int(rem % 3600 / 60);
  t.second = int(rem % 60);
  return t;
}

std::int64_t unix_from_calendar(const CalendarTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + std::int64_t(t.hour) * 3600 +
         std::int64_t(t.minute) * 60 + t.second;
}

// Fields are returned as written, without a range check. Each time field is read only when both of
// its characters are there: "D:2024010112" gives hour 12 with minute and second 0.
std::optional<CalendarTime> parse_pdf_date(std::string_view text) {
  if (text.size() == 1) return std::nullopt;
  if (text.starts_with("D:")) text.remove_prefix(2);
  if (text.size() < 8 || !all_digits(text.substr(0, 8))) return std::nullopt;
  CalendarTime t;
  t.year = to_int(text.substr(0, 4));
  t.month = to_int(text.substr(4, 2));
  t.day = to_int(text.substr(6, 2));
  if (text.size() >= 10) t.hour = two_digit_field(text, 8);
  if (text.size() >= 12) t.minute = two_digit_field(text, 10);
  if (text.size() >= 14) t.second = two_digit_field(text, 12);
  return t;
}

std::optional<int> parse_pdf_date_offset_minutes(std::string_view zone) {
  // White space after the zone is no part of it.
  zone = zone.substr(0, zone.find_last_not_of(std::string_view(" \t\r\n\f\0", 6)) + 1);
  if (zone.empty()) return std::nullopt;
  // Whatever follows the Z is ignored, so "Z00'00'" is also 0.
  if (zone[0] == 'Z') return 0;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  // +HH, +HH', +HHMM, +HH'MM and +HH'MM' alike.
  if (zone.size() < 3 || !all_digits(zone.substr(1, 2))) return std::nullopt;
  std::string_view rest = zone.substr(3);
  if (rest.starts_with('\'')) rest.remove_prefix(1);
  // For "+05'30'" mm is "30" and the closing quote is dropped, giving 330. "+05'" leaves mm empty
  // and gives 300. A single minute digit or trailing text yields nothing.
  std::string_view mm = rest.substr(0, std::min<std::size_t>(rest.size(), 2));
  rest.remove_prefix(mm.size());
  if (rest == "'" && !mm.empty()) rest.remove_prefix(1);
  if (!rest.empty() || (!mm.empty() && (mm.size() != 2 || !all_digits(mm)))) return std::nullopt;
  int hours = to_int(zone.substr(1, 2)), minutes = mm.empty() ? 0 : to_int(mm);
  if (hours > 23 || minutes > 59) return std::nullopt;
  int offset = hours * 60 + minutes;
  return zone[0] == '-' ? -offset : offset;
}

CalendarTime utc_from_offset_local(const CalendarTime& local, int offset_minutes) {
  // East of UTC is ahead, so the offset is subtracted: 10:00 at +330 is 04:30. Going through
  // seconds carries over day, month and year.
  return calendar_from_unix(unix_from_calendar(local) - std::int64_t(offset_minutes) * 60);
}

std::optional<CalendarTime> pdf_date_in_utc(std::string_view text) {
  auto fields = parse_pdf_date(text);
  if (!fields) return std::nullopt;
  std::string_view rest = text.starts_with("D:") ? text.substr(2) : text;
  // A zone is looked for only after all 14 digits. "D:20240101003000+01'00'" becomes 2023-12-31
  // 23:30:00. With a zero or unreadable offset the fields are returned as written.
  if (rest.size() > 14) {
    auto offset = parse_pdf_date_offset_minutes(rest.substr(14));
    if (offset && *offset != 0) return utc_from_offset_local(*fields, *offset);
  }
  return fields;
}

std::string xmp_date(const CalendarTime& t) {
  // Large enough for the widest output: 20 characters of year, five ints of 11 and the separators.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long)t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

std::string pdf_date(const CalendarTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "D:%04lld%02d%02d%02d%02d%02dZ", (long long)t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

// Numerals longer than this are written in decimal: a page-label start near
// the integer limit must not make a text of billions of letters.
constexpr std::int64_t kLongestNumeral = 4096;

std::string roman_numeral(std::int64_t value, bool upper) {
  if (value < 1) return "";
  if (value / 1000 > kLongestNumeral) return std::to_string(value);
  static const std::pair<int, const char*> kTable[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  // The table descends and includes the subtractive pairs, so taking the largest fit each time is
  // correct: 1994 gives M, CM, XC, IV.
  for (auto [n, text] : kTable)
    for (; value >= n; value -= n) out += text;
  if (!upper)
    for (char& c : out) c = char(c - 'A' + 'a');
  return out;
}

std::string page_label_text(const std::string& prefix, const std::optional<std::string>& style,
                            std::int64_t number) {
  if (!style || style->size() != 1) return prefix;
  switch ((*style)[0]) {
    case 'D': return prefix + std::to_string(number);
    case 'R': return prefix + roman_numeral(number, true);
    case 'r': return prefix + roman_numeral(number, false);
    case 'A':
    case 'a': {
      // Below 1 the remainder could be negative and select a character outside the alphabet.
      if (number < 1) return prefix;
      // Letters repeat instead of counting in base 26: 26 is Z, 27 is AA, 52 is ZZ and 53 is AAA.
      std::int64_t repeat = (number - 1) / 26 + 1;
      if (repeat > kLongestNumeral) return prefix + std::to_string(number);
      char letter = char(((*style)[0] == 'A' ? 'A' : 'a') + (number - 1) % 26);
      return prefix + std::string(std::size_t(repeat), letter);
    }
    default: return prefix;
  }
}

}  // namespace qv::properties
