/*
 * Writes and reads the text form of dates in the embedded database. Formatting picks the layout
 * from the field category, while parsing has no category and tells the forms apart by their shape.
 * The small readers consume the front of a string_view as they go, so the text is accepted only if
 * nothing is left at the end.
 */
#include "db/storage_date.h"

#include <cstdio>

#include "common/clock_time.h"

namespace trelvo::db {

namespace {

// Takes exactly `count` digits; on failure neither the text nor `out` has changed.
bool readDigits(std::string_view& s, std::size_t count, int& out) {
  if (s.size() < count) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  s.remove_prefix(count);
  return true;
}

bool expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool readTime(std::string_view& s, DateTime& d) {
  // Up to three digits of a fraction count; more precision is dropped.
  const auto t = common::scanClockTime(s, {':', true, ".", false});
  if (!t) return false;
  d.hour = t->hour;
  d.minute = t->minute;
  d.second = t->second;
  d.millisecond = t->millisecond;
  return true;
}

}  // namespace

std::string formatStorageDate(const DateTime& v, FieldCategory category) {
  char buf[40];
  if (category == FieldCategory::Date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.year, v.month, v.day);
  } else if (category == FieldCategory::Time) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.hour, v.minute, v.second);
  } else if (v.millisecond != 0) {
    // Milliseconds are padded to three digits, so 7 ms is written ".007" and not ".7", which would
    // read as 700 ms.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", v.year, v.month, v.day,
                  v.hour, v.minute, v.second, v.millisecond);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v.year, v.month, v.day, v.hour,
                  v.minute, v.second);
  }
  return buf;
}

std::optional<DateTime> parseStorageDate(std::string_view s) {
  DateTime d;
  // A colon in third place marks a time alone, as in "08:30"; a date has a digit of its year
  // there. The length test comes first so that s[2] exists.
  if (s.size() >= 5 && s[2] == ':') {
    if (!readTime(s, d) || !s.empty()) return std::nullopt;
    return d;
  }
  if (!readDigits(s, 4, d.year) || !expect(s, '-') || !readDigits(s, 2, d.month) ||
      !expect(s, '-') || !readDigits(s, 2, d.day) || !common::isValidDate(d.year, d.month, d.day)) {
    return std::nullopt;
  }
  // A date alone leaves the time fields as DateTime initialises them.
  if (s.empty()) return d;
  if (!expect(s, ' ') && !expect(s, 'T')) return std::nullopt;
  if (!readTime(s, d) || !s.empty()) return std::nullopt;
  return d;
}

}  // namespace trelvo::db
