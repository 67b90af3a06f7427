#pragma once
// Clock times in text, "hh:mm[:ss[.fff]]", in the forms the system reads:
// regional texts, texts the embedded database stores, field texts.

#include <optional>
#include <string_view>

namespace trelvo::common {

struct ClockTime {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct ClockTimeForm {
  char separator = ':';
  // Hours, minutes and seconds of exactly two digits (stored texts);
  // otherwise of one or two.
  bool twoDigits = false;
  // Characters that may start a fraction after the seconds; none if empty.
  std::string_view fractionMarks;
  // A fraction is a count of milliseconds of one to three digits ("5" is
  // 5 ms, as regional texts have it) rather than decimals of a second ("5"
  // is 500 ms, digits past the third are dropped).
  bool fractionIsMilliseconds = false;
};

// Reads the clock time at the start of `text` and removes what it read. The
// seconds are optional. nullopt when there is none, or when the hour is past
// 23 or the minute or the second past 59.
std::optional<ClockTime> scanClockTime(std::string_view& text, const ClockTimeForm& form);

}  // namespace trelvo::common
