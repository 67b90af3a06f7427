/*
 * Converts between epoch seconds and the fixed-width GMT date text that HTTP headers carry. Both
 * directions share the month table, and neither depends on the process locale or time zone.
 */
#include "web/http_date.h"

#include <array>
#include <charconv>
#include <cstdio>

namespace trelvo::web {

namespace {

// Indexed by tm_wday, where 0 is Sunday, so the order matters.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Requires all len characters to be consumed, so "8 " in a two-character field fails instead of
// giving 8.
bool readNumber(std::string_view text, std::size_t pos, std::size_t len, int& out) {
  if (pos + len > text.size()) return false;
  const char* first = text.data() + pos;
  const char* last = first + len;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc{} && ptr == last;
}

}  // namespace

std::string formatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Built by hand: strftime's %a and %b follow the process locale.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(),
                tm.tm_mday, kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
    return std::nullopt;
  std::tm tm{};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!readNumber(text, 5, 2, day) || !readNumber(text, 12, 4, year) ||
      !readNumber(text, 17, 2, hour) || !readNumber(text, 20, 2, minute) ||
      !readNumber(text, 23, 2, second))
    return std::nullopt;
  // Stays -1 when no name matches; the comparison is case-sensitive, so "nov" is refused.
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text.substr(8, 3) == kMonths[i]) month = static_cast<int>(i);
  }
  // Second 60 admits a leap second, which timegm carries into the next minute.
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  // struct tm counts years from 1900: 1994 is stored as 94.
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // mktime would read the fields as local time.
  return timegm(&tm);
}

}  // namespace trelvo::web
