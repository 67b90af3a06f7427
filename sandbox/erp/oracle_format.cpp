/*
 * Converts dates and numbers to text and back, in a fixed stored form and through Oracle-style
 * masks. The two date parsers move a position through the text, fill a DateTime and answer nullopt
 * unless the text is used up and the result passes valid(). The mask functions walk the mask from
 * left to right and recognise tokens with startsWithToken. formatNumber first sorts the mask into
 * integer and fraction tokens, then lays the digits from roundHalfUp over them.
 */
#include "erp/oracle_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/clock_time.h"
#include "common/text.h"

namespace trelvo::erp {

namespace {

// Takes exactly width digits, with no sign or blanks; pos and out change only on success.
bool readInt(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += width;
  out = v;
  return true;
}

bool validDay(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool valid(const DateTime& d) {
  return validDay(d.year, d.month, d.day) && d.hour >= 0 && d.hour < 24 && d.minute >= 0 &&
         d.minute < 60 && d.second >= 0 && d.second < 60;
}

// Only the mask is upper-cased, so token has to be given in capitals.
bool startsWithToken(std::string_view mask, std::size_t pos, std::string_view token) {
  if (pos + token.size() > mask.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(mask[pos + i])) != token[i]) return false;
  }
  return true;
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Decimal rounding half away from zero, as Oracle rounds: the value is
// first written with 15 significant digits so that 5.55 is 5.55, not
// 5.5499999...
std::string roundHalfUp(double magnitude, std::size_t fracDigits) {
  char buf[512];
  // One digit before the point and 15 after it; the rounding below works on this text, not on the
  // binary value.
  std::snprintf(buf, sizeof buf, "%.15e", magnitude);
  // buf: d.ddddddddddddddde[+-]xx
  std::string mantissa;
  for (const char* p = buf; *p != 'e'; ++p) {
    if (*p != '.') mantissa += *p;
  }
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  // digits of the integer part: exponent + 1 (may be <= 0)
  long intLen = exponent + 1;
  std::string all;  // integer digits followed by fraction digits
  if (intLen <= 0) {
    // 0.05 has exponent -2, so one zero goes in front and the fraction reads 05.
    all = std::string(static_cast<std::size_t>(-intLen), '0') + mantissa;
    intLen = 0;
  } else {
    all = mantissa;
    if (all.size() < static_cast<std::size_t>(intLen))
      all.resize(static_cast<std::size_t>(intLen), '0');
  }
  const std::size_t keep = static_cast<std::size_t>(intLen) + fracDigits;
  // The digit after the last kept one decides the rounding, so it has to exist.
  if (all.size() < keep + 1) all.resize(keep + 1, '0');
  const bool up = all[keep] >= '5';
  all.resize(keep);
  if (up) {
    std::size_t i = all.size();
    // Carries left through nines: 99.5 without decimals keeps 99, which turns to 00 and gets a 1
    // in front. intLen grows with it so that the point stays in place.
    while (i > 0) {
      --i;
      if (all[i] == '9') {
        all[i] = '0';
      } else {
        ++all[i];
        break;
      }
      if (i == 0) {
        all.insert(all.begin(), '1');
        ++intLen;
      }
    }
    // 0.6 without decimals keeps no digit at all, so rounding up has to supply the 1.
    if (all.empty()) {
      all.assign(1, '1');
      ++intLen;
    }
  }
  std::string intPart = all.substr(0, static_cast<std::size_t>(intLen));
  const auto nonZero = intPart.find_first_not_of('0');
  intPart = nonZero == std::string::npos ? "0" : intPart.substr(nonZero);
  if (fracDigits == 0) return intPart;
  return intPart + "." + all.substr(static_cast<std::size_t>(intLen));
}

}  // namespace

std::optional<DateTime> parseStoredDate(std::string_view text) {
  DateTime d{};
  d.hour = d.minute = d.second = d.millisecond = 0;
  std::size_t pos = 0;
  if (!readInt(text, pos, 4, d.year) || pos >= text.size() || text[pos++] != '-' ||
      !readInt(text, pos, 2, d.month) || pos >= text.size() || text[pos++] != '-' ||
      !readInt(text, pos, 2, d.day)) {
    return std::nullopt;
  }
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    std::string_view rest = text.substr(pos + 1);
    const auto t = common::scanClockTime(rest, {':', true, ".", false});
    if (!t) return std::nullopt;
    d.hour = t->hour;
    d.minute = t->minute;
    d.second = t->second;
    d.millisecond = t->millisecond;
    // rest now holds what the scan left over, so this is the position just after the time.
    pos = text.size() - rest.size();
  }
  // The Z is accepted but shifts nothing; the time is kept as written.
  if (pos < text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size() || !valid(d)) return std::nullopt;
  return d;
}

std::string formatStoredDate(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

DateTime localNowSeconds() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min,         tm.tm_sec,     0};
}

std::string formatDate(const DateTime& d, std::string_view mask) {
  std::string out;
  std::size_t i = 0;
  // Longer tokens are tried before their own prefixes: with HH first, HH24 would print the 12-hour
  // value followed by a literal 24.
  while (i < mask.size()) {
    if (mask[i] == '"') {
      const auto end = mask.find('"', i + 1);
      // An unclosed quote runs to the end of the mask.
      const auto stop = end == std::string_view::npos ? mask.size() : end;
      out.append(mask.substr(i + 1, stop - i - 1));
      i = stop + 1;
    } else if (startsWithToken(mask, i, "YYYY")) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%04d", d.year);
      out += buf;
      i += 4;
    } else if (startsWithToken(mask, i, "YY")) {
      out += two(d.year % 100);
      i += 2;
    } else if (startsWithToken(mask, i, "MM")) {
      out += two(d.month);
      i += 2;
    } else if (startsWithToken(mask, i, "DD")) {
      out += two(d.day);
      i += 2;
    } else if (startsWithToken(mask, i, "HH24")) {
      out += two(d.hour);
      i += 4;
    } else if (startsWithToken(mask, i, "HH")) {
      // Hours 0 and 12 both show as 12, and 15 shows as 03.
      out += two(d.hour % 12 == 0 ? 12 : d.hour % 12);
      i += 2;
    } else if (startsWithToken(mask, i, "MI")) {
      out += two(d.minute);
      i += 2;
    } else if (startsWithToken(mask, i, "SS")) {
      out += two(d.second);
      i += 2;
    } else {
      out += mask[i++];
    }
  }
  return out;
}

std::optional<DateTime> parseDate(std::string_view text, std::string_view mask) {
  // Fields the mask leaves out keep these values, so a mask without time tokens gives midnight.
  DateTime d{1, 1, 1, 0, 0, 0, 0};
  std::size_t pos = 0;
  std::size_t i = 0;
  // Oracle takes one or two digits for day, month and time fields.
  auto field = [&](int& out, std::size_t maxWidth) {
    std::size_t w = 0;
    int v = 0;
    // Reads up to maxWidth digits and needs at least one: under DD/MM/YYYY, 1/5/2024 gives day 1
    // and month 5.
    while (w < maxWidth && pos < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[pos]))) {
      v = v * 10 + (text[pos++] - '0');
      ++w;
    }
    out = v;
    return w > 0;
  };
  while (i < mask.size()) {
    bool ok = true;
    if (startsWithToken(mask, i, "YYYY")) {
      ok = field(d.year, 4);
      i += 4;
    } else if (startsWithToken(mask, i, "YY")) {
      ok = field(d.year, 2);
      // Two-digit years all fall in 2000 to 2099, so 99 becomes 2099.
      d.year += 2000;
      i += 2;
    } else if (startsWithToken(mask, i, "MM")) {
      ok = field(d.month, 2);
      i += 2;
    } else if (startsWithToken(mask, i, "DD")) {
      ok = field(d.day, 2);
      i += 2;
    } else if (startsWithToken(mask, i, "HH24")) {
      ok = field(d.hour, 2);
      i += 4;
    } else if (startsWithToken(mask, i, "HH")) {
      ok = field(d.hour, 2);
      i += 2;
    } else if (startsWithToken(mask, i, "MI")) {
      ok = field(d.minute, 2);
      i += 2;
    } else if (startsWithToken(mask, i, "SS")) {
      ok = field(d.second, 2);
      i += 2;
    } else {
      ok = pos < text.size() && text[pos] == mask[i];
      ++pos;
      ++i;
    }
    if (!ok) return std::nullopt;
  }
  // The day can be judged only here, since the mask may name it before the month and year. 31/02
  // fails, as does text beyond the mask.
  if (pos != text.size() || !valid(d)) return std::nullopt;
  return d;
}

std::string formatNumber(double value, std::string_view mask, const NumberSymbols& symbols) {
  bool fm = false;
  if (startsWithToken(mask, 0, "FM")) {
    fm = true;
    mask.remove_prefix(2);
  }
  std::vector<char> intTokens, fracTokens;
  bool inFrac = false, currency = false;
  // The width covers the whole field: 999G990D00 gives 10 places plus the sign, 11 in all.
  std::size_t width = 1;  // sign position
  for (char raw : mask) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    if (c == 'L') {
      currency = true;
      // L takes room for the whole currency text, which goes in front of the number wherever the L
      // stands.
      width += symbols.currency.size();
      continue;
    }
    ++width;
    if (c == 'D' || c == '.') {
      inFrac = true;
      fracTokens.push_back('D');
    } else if (inFrac) {
      fracTokens.push_back(c);
    } else {
      intTokens.push_back(c == ',' ? 'G' : c);
    }
  }
  const std::size_t fracDigits = static_cast<std::size_t>(std::count_if(
      fracTokens.begin(), fracTokens.end(), [](char c) { return c == '9' || c == '0'; }));
  // Rounding comes before the width test because it can add a digit: 999.5 in 999 becomes 1000 and
  // gives ####.
  const std::string digits = roundHalfUp(std::fabs(value), fracDigits);
  const auto dot = digits.find('.');
  std::string intPart = digits.substr(0, dot);
  const std::string fracPart = dot == std::string::npos ? "" : digits.substr(dot + 1);
  // A lone 0 is dropped so that the mask decides: 0.5 prints as 0.50 in 990D00 but as .50 in
  // 999D00.
  if (intPart == "0") intPart.clear();
  // -0.001 with two decimals rounds to 0.00 and loses its sign.
  const bool negative = value < 0 && digits.find_first_not_of("0.") != std::string::npos;

  std::size_t intDigits = 0, firstZero = SIZE_MAX;
  for (char c : intTokens) {
    // Places from the leftmost 0 on are printed even where the value has no digit; SIZE_MAX means
    // the mask has no 0.
    if (c == '0' && firstZero == SIZE_MAX) firstZero = intDigits;
    if (c == '9' || c == '0') ++intDigits;
  }
  if (intPart.size() > intDigits) return std::string(width, '#');

  // Integer part, left to right; suppressed positions are blanks.
  std::string body;
  std::size_t digitIndex = 0;
  bool printed = false;
  for (char c : intTokens) {
    if (c == '9' || c == '0') {
      // Digits are matched from the right: 5 in 990 leaves two places blank and lands on the last.
      const std::size_t fromRight = intDigits - 1 - digitIndex;
      if (fromRight < intPart.size()) {
        body += intPart[intPart.size() - 1 - fromRight];
        printed = true;
      } else if (digitIndex >= firstZero) {
        body += '0';
        printed = true;
      } else {
        body += ' ';
      }
      ++digitIndex;
    } else if (c == 'G') {
      // No group mark comes before the first digit: in 999G990, 500 has a blank there and 1234 has
      // the mark.
      body += printed ? symbols.group : ' ';
    } else {
      body += c;
    }
  }
  std::size_t fracIndex = 0;
  for (char c : fracTokens) {
    if (c == 'D') {
      body += symbols.decimal;
    } else if (c == '9' || c == '0') {
      body += fracIndex < fracPart.size() ? fracPart[fracIndex] : '0';
      ++fracIndex;
    } else {
      body += c;
    }
  }
  // Leading blanks go first so that currency and sign stand directly at the number, as in
  // -R$1.234,50; the padding is added outside them.
  const auto first = body.find_first_not_of(' ');
  std::string core = first == std::string::npos ? std::string() : body.substr(first);
  if (currency) core = symbols.currency + core;
  if (negative) core = "-" + core;
  if (fm || core.size() >= width) return core;
  return std::string(width - core.size(), ' ') + core;
}

std::string formatPlainNumber(double value) {
  // Whole values take their own path because the %g loop below would settle for 1e+06 when given
  // 1000000.
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
  }
  char buf[64];
  // Raises the precision until the text reads back equal; 17 significant digits are enough for any
  // double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

std::optional<double> parseNumber(std::string_view text) {
  text = common::trim(text, common::kAsciiWhitespace);
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace trelvo::erp
