/*
 * Reads a clock time from the front of a text, in the form the caller describes. The small readers
 * consume a working copy of the view, and scanClockTime hands it back only once the whole time is
 * valid, so a failed scan leaves the caller's text where it was. Whatever follows the time is left
 * for the caller.
 */
#include "common/clock_time.h"

#include <cstddef>

namespace trelvo::common {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits of minDigits to maxDigits, removed from `s`.
std::optional<int> readNumber(std::string_view& s, std::size_t minDigits, std::size_t maxDigits) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  // The whole run is counted first, so "123" fails where two digits are allowed instead of being
  // read as 12.
  if (n < minDigits || n > maxDigits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return value;
}

bool skip(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::optional<int> readFraction(std::string_view& s, bool asMilliseconds) {
  if (asMilliseconds) return readNumber(s, 1, 3);
  int ms = 0;
  std::size_t digits = 0;
  for (; digits < s.size() && isDigit(s[digits]); ++digits) {
    if (digits < 3) ms = ms * 10 + (s[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  // Pads to thousandths: "5" goes 5, 50, 500. "1239" stays 123, cut and not rounded.
  for (std::size_t d = digits; d < 3; ++d) ms *= 10;
  s.remove_prefix(digits);
  return ms;
}

}  // namespace

std::optional<ClockTime> scanClockTime(std::string_view& text, const ClockTimeForm& form) {
  std::string_view s = text;
  const std::size_t minDigits = form.twoDigits ? 2 : 1;
  ClockTime t;
  const auto hour = readNumber(s, minDigits, 2);
  if (!hour || !skip(s, form.separator)) return std::nullopt;
  const auto minute = readNumber(s, minDigits, 2);
  if (!minute) return std::nullopt;
  t.hour = *hour;
  t.minute = *minute;
  // Seconds are optional, but a separator commits to them: "10:30:" fails.
  if (skip(s, form.separator)) {
    const auto second = readNumber(s, minDigits, 2);
    if (!second) return std::nullopt;
    t.second = *second;
    if (!s.empty() && form.fractionMarks.find(s.front()) != std::string_view::npos) {
      s.remove_prefix(1);
      const auto ms = readFraction(s, form.fractionIsMilliseconds);
      if (!ms) return std::nullopt;
      t.millisecond = *ms;
    }
  }
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  text = s;
  return t;
}

}  // namespace trelvo::common
