#include "db/storage_date.h"

#include <cstdio>

namespace trelvo::db {

namespace {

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
  if (!readDigits(s, 2, d.hour) || !expect(s, ':') || !readDigits(s, 2, d.minute)) return false;
  if (expect(s, ':') && !readDigits(s, 2, d.second)) return false;
  if (expect(s, '.')) {
    // Up to three digits count; more precision is dropped.
    int ms = 0, digits = 0;
    while (!s.empty() && s.front() >= '0' && s.front() <= '9') {
      if (digits < 3) ms = ms * 10 + (s.front() - '0');
      ++digits;
      s.remove_prefix(1);
    }
    if (digits == 0) return false;
    for (; digits < 3; ++digits) ms *= 10;
    d.millisecond = ms;
  }
  return d.hour < 24 && d.minute < 60 && d.second < 60;
}

}  // namespace

std::string formatStorageDate(const DateTime& v, FieldCategory category) {
  char buf[40];
  if (category == FieldCategory::Date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v.year, v.month, v.day);
  } else if (category == FieldCategory::Time) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v.hour, v.minute, v.second);
  } else if (v.millisecond != 0) {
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
  if (s.size() >= 5 && s[2] == ':') {
    if (!readTime(s, d) || !s.empty()) return std::nullopt;
    return d;
  }
  if (!readDigits(s, 4, d.year) || !expect(s, '-') || !readDigits(s, 2, d.month) ||
      !expect(s, '-') || !readDigits(s, 2, d.day) || !common::isValidDate(d.year, d.month, d.day)) {
    return std::nullopt;
  }
  if (s.empty()) return d;
  if (!expect(s, ' ') && !expect(s, 'T')) return std::nullopt;
  if (!readTime(s, d) || !s.empty()) return std::nullopt;
  return d;
}

}  // namespace trelvo::db
