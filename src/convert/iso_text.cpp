#include "convert/iso_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace trelvo::convert {
namespace {

std::string pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Digits at 1-based position `from`, `count` characters long.
int digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from - 1 + count) {
    throw common::ConversionError("'" + std::string(text) + "' is not a valid date and time");
  }
  std::string_view part = text.substr(from - 1, count);
  int value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') {
      throw common::ConversionError("'" + std::string(text) + "' is not a valid date and time");
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

void checkDate(std::string_view text, const DateTime& d) {
  if (!common::isValidDate(d.year, d.month, d.day)) {
    throw common::ConversionError("'" + std::string(text) + "' is not a valid date");
  }
}

// "hh?nn?ss" starting at 1-based position `from`.
void readTime(std::string_view text, std::size_t from, DateTime& d) {
  d.hour = digitsAt(text, from, 2);
  d.minute = digitsAt(text, from + 3, 2);
  d.second = digitsAt(text, from + 6, 2);
  if (d.hour > 23 || d.minute > 59 || d.second > 59) {
    throw common::ConversionError("'" + std::string(text) + "' is not a valid time");
  }
}

}  // namespace

std::string DateToISODate(const DateTime& value) {
  return pad(value.year, 4) + '-' + pad(value.month, 2) + '-' + pad(value.day, 2);
}

std::string TimeToISOTime(const DateTime& value, char timeSeparator) {
  return pad(value.hour, 2) + timeSeparator + pad(value.minute, 2) + timeSeparator +
         pad(value.second, 2);
}

std::string DateTimeToISOTimeStamp(const DateTime& value) {
  return DateToISODate(value) + ' ' + TimeToISOTime(value, ':');
}

DateTime ISODateToDate(std::string_view text) {
  DateTime d;
  d.year = digitsAt(text, 1, 4);
  d.month = digitsAt(text, 6, 2);
  d.day = digitsAt(text, 9, 2);
  checkDate(text, d);
  return d;
}

DateTime ISOTimeToTime(std::string_view text) {
  DateTime d;  // date part stays 1899-12-30, the day of time-only values
  readTime(text, 1, d);
  return d;
}

DateTime ISOTimeStampToDateTime(std::string_view text) {
  DateTime d = ISODateToDate(text);
  readTime(text, 12, d);
  return d;
}

nlohmann::ordered_json BooleanToJSON(bool value) {
  return nlohmann::ordered_json(value);
}

nlohmann::ordered_json FloatToJSON(double value) {
  if (!std::isfinite(value)) return nullptr;  // JSON has no spelling for these
  // Round to 15 significant digits through the general text form, so
  // 0.1 + 0.2 is written 0.3 as the general format would write it.
  const std::string text = common::formatGeneral(value, '.');
  double rounded = 0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  if (std::fabs(rounded) < 1e15 && rounded == std::trunc(rounded)) {
    return nlohmann::ordered_json(static_cast<std::int64_t>(rounded));
  }
  return nlohmann::ordered_json(rounded);
}

std::string CurrencyToText(double value, char decimalMark) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", value);
  std::string text(buf);
  // "0.00##": keep two decimals, drop the optional two when zero.
  std::size_t point = text.find('.');
  while (text.size() > point + 3 && text.back() == '0') text.pop_back();
  text[point] = decimalMark;
  // A value that rounds to zero is written without a sign.
  if (text.front() == '-' && text.find_first_of("123456789") == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

std::string CurrencyToText(const common::Decimal& value, char decimalMark) {
  // "0.00##": keep two decimals, drop the optional two when zero.
  std::string text = value.toFixed(4, decimalMark);
  const std::size_t mark = text.find(decimalMark);
  while (text.size() > mark + 3 && text.back() == '0') text.pop_back();
  return text;
}

nlohmann::ordered_json DecimalToJSON(const common::Decimal& value) {
  if (value.isWhole()) {
    const common::Decimal::Raw whole = value.units() / common::Decimal::kUnit;
    if (whole <= INT64_MAX && whole >= INT64_MIN) {
      return nlohmann::ordered_json(static_cast<std::int64_t>(whole));
    }
  }
  // The writer prints the shortest text of the double, which is the
  // decimal itself for up to 15 significant digits.
  return nlohmann::ordered_json(value.toDouble());
}

}  // namespace trelvo::convert
