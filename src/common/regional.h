#pragma once
// Regional settings as an object, never the process locale. Brazilian
// defaults; config.ini section "Regional" may override them.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trelvo::common {

// A conversion failure; the message names the offending text.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Calendar date-time without time zone, milliseconds precision.
struct DateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

DateTime localNow();
DateTime toLocal(std::chrono::system_clock::time_point tp);
// The point in time of a local date-time (whole seconds; the zone's rules
// decide summer time).
std::chrono::system_clock::time_point fromLocal(const DateTime& local);
bool isValidDate(int year, int month, int day);

struct RegionalSettings {
  char decimalSeparator = ',';
  char thousandSeparator = '.';
  char dateSeparator = '/';
  char timeSeparator = ':';
  // Order of day, month and year in short dates: "DMY", "MDY" or "YMD".
  std::string dateOrder = "DMY";

  friend bool operator==(const RegionalSettings&, const RegionalSettings&) = default;

  // Whole-text conversions; leading and trailing blanks are allowed, nothing else.
  int toInt(std::string_view text) const;
  std::int64_t toInt64(std::string_view text) const;
  // Decimal mark is decimalSeparator; thousands marks are refused.
  double toFloat(std::string_view text) const;
  // Short date ("dd/mm/yyyy" in DMY order with dateSeparator).
  DateTime toDate(std::string_view text) const;
  // Short date, optionally followed by a blank and "hh:mm[:ss[.zzz]]".
  DateTime toDateTime(std::string_view text) const;

  // General format: up to 15 significant digits, regional decimal mark.
  std::string floatToText(double value) const;
  std::string dateToText(const DateTime& d) const;      // short date
  std::string dateTimeToText(const DateTime& d) const;  // short date + long time
};

// General number format with the given decimal mark: up to 15 significant
// digits, no trailing zeros, exponent form ("1E20", "1,5E-7") for very large
// or very small magnitudes.
std::string formatGeneral(double value, char decimalMark);

// The settings the server runs with (read once from config.ini, else defaults).
const RegionalSettings& regional();
void setRegional(const RegionalSettings& settings);

}  // namespace trelvo::common
