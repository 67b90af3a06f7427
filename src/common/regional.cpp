/*
 * Converts between text and numbers or dates using the separators and date order of a
 * RegionalSettings object. The parsers trim spaces, then consume the text from the front and throw
 * ConversionError if it does not match or something is left over. Local time goes through
 * localtime_r and mktime, which is why the zone is set up during static initialization. The
 * settings in force sit behind an atomic pointer: regional() reads it without a lock once it is
 * set, and setRegional() stores a further value and moves the pointer to it.
 */
#include "common/regional.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/clock_time.h"
#include "common/text.h"

namespace {

// Without TZ, glibc reads the time zone again on every mktime() and frees
// and copies its name each time (under a lock of its own that the thread
// sanitizer cannot see). Naming the default zone explicitly, before any
// thread starts, makes later calls find it unchanged.
const bool kTimeZoneNamed = [] {
  // The leading colon makes glibc take the rest as the path of a zone file.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
  return true;
}();

}  // namespace

namespace trelvo::common {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads a run of 1..maxDigits digits.
std::optional<int> readNumber(std::string_view& s, std::size_t maxDigits) {
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  // A run that is too long is refused, not split: with a limit of 4, "12345" fails instead of
  // giving 1234 and leaving "5". The limit also keeps the sum below within int.
  if (n == 0 || n > maxDigits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return value;
}

int currentYear() {
  return localNow().year;
}

// Two-digit years fall within fifty years of the current year.
int expandYear(int year, std::size_t digits) {
  if (digits > 2) return year;
  // If the current year is 2025 the threshold is 1975 and short years land in 1975 to 2074: 80
  // becomes 1980, while 30 first gives 1930 and then moves on to 2030.
  int threshold = currentYear() - 50;
  year += threshold / 100 * 100;
  if (year < threshold) year += 100;
  return year;
}

// Parses a short date at the start of `s`, consuming it.
std::optional<DateTime> scanDate(std::string_view& s, const RegionalSettings& rs) {
  int parts[3] = {0, 0, 0};
  std::size_t digits[3] = {0, 0, 0};
  int count = 0;
  while (count < 3) {
    std::size_t before = s.size();
    auto n = readNumber(s, 4);
    if (!n) return std::nullopt;
    // Counted with leading zeros, because the length as typed decides whether a year is short:
    // "0024" stays the year 24, "24" is expanded.
    digits[count] = before - s.size();
    parts[count++] = *n;
    if (s.empty() || s.front() != rs.dateSeparator) break;
    s.remove_prefix(1);
  }
  if (count < 2) return std::nullopt;
  const std::string& order = rs.dateOrder;
  DateTime d;
  d.hour = d.minute = d.second = d.millisecond = 0;
  if (count == 2) {
    // Day and month only: the current year.
    bool dayFirst = order != "MDY" && order != "YMD";
    d.day = dayFirst ? parts[0] : parts[1];
    d.month = dayFirst ? parts[1] : parts[0];
    d.year = currentYear();
    // Refuses a month and year such as "05/2024", which would otherwise be taken for a day and
    // month.
    if (digits[0] > 2 || digits[1] > 2) return std::nullopt;
  } else {
    // Positions of year, month and day within parts. These starting values are DMY, which also
    // serves any order text other than "MDY" and "YMD".
    int y = 2, m = 1, dd = 0;
    if (order == "MDY") {
      m = 0;
      dd = 1;
      y = 2;
    } else if (order == "YMD") {
      y = 0;
      m = 1;
      dd = 2;
    }
    // A four-digit number in the day or month place means another order was typed: "2024/01/02" is
    // refused under DMY.
    if (digits[m] > 2 || digits[dd] > 2) return std::nullopt;
    d.year = expandYear(parts[y], digits[y]);
    d.month = parts[m];
    d.day = parts[dd];
  }
  if (!isValidDate(d.year, d.month, d.day)) return std::nullopt;
  return d;
}

// Parses "hh:mm[:ss[.zzz]]" as the whole of `s`.
bool scanTime(std::string_view s, const RegionalSettings& rs, DateTime& d) {
  const char marks[] = {'.', rs.decimalSeparator};
  const auto t = scanClockTime(s, {rs.timeSeparator, false, std::string_view(marks, 2), true});
  // The date-time is written only once the whole text has matched, so a failure leaves it as it
  // was.
  if (!t || !s.empty()) return false;
  d.hour = t->hour;
  d.minute = t->minute;
  d.second = t->second;
  d.millisecond = t->millisecond;
  return true;
}

std::string twoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string fourDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", v);
  return buf;
}

}  // namespace

// Milliseconds are dropped, since mktime works in whole seconds. The -1 in tm_isdst leaves it to
// the zone's rules whether summer time applies.
std::chrono::system_clock::time_point fromLocal(const DateTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

DateTime toLocal(std::chrono::system_clock::time_point tp) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(tp);
  // The cast truncates toward zero, which rounds up before 1970. Half a second before the epoch
  // becomes second 0, is moved back to -1, and so gives 500 milliseconds instead of -500.
  if (secs > tp) secs -= seconds(1);
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.millisecond = static_cast<int>(duration_cast<milliseconds>(tp - secs).count());
  return d;
}

DateTime localNow() {
  return toLocal(clock().now());
}

// The month is checked before it indexes kDays. Century years are leap only when divisible by 400,
// so 29 February is valid in 2000 but not in 1900.
bool isValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

// No regional separator is accepted here: "1.000" throws, as does a number too large for int.
int RegionalSettings::toInt(std::string_view text) const {
  auto v = parseInteger<int>(text, kSpaces);
  if (!v) throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

std::int64_t RegionalSettings::toInt64(std::string_view text) const {
  auto v = parseInteger<std::int64_t>(text, kSpaces);
  if (!v) throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

double RegionalSettings::toFloat(std::string_view text) const {
  auto fail = [&]() -> double {
    throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
  };
  std::string_view s = trim(text, kSpaces);
  // Rebuilt with a point so the parser does not depend on the process locale.
  std::string plain;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // Only a minus is copied, because std::from_chars does not accept a leading plus.
    if (s[i] == '-') plain += '-';
    ++i;
  }
  std::size_t mantissaDigits = 0;
  while (i < s.size() && isDigit(s[i])) plain += s[i++], ++mantissaDigits;
  if (i < s.size() && s[i] == decimalSeparator) {
    plain += '.';
    ++i;
    while (i < s.size() && isDigit(s[i])) plain += s[i++], ++mantissaDigits;
  }
  // Digits on one side of the mark are enough, so "5," and ",5" pass, but a lone sign or mark does
  // not.
  if (mantissaDigits == 0) return fail();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    plain += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain += s[i++];
    std::size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) plain += s[i++], ++expDigits;
    if (expDigits == 0) return fail();
  }
  // A thousands mark ends up here: in "1.234,5" with a decimal comma, reading stops at the point
  // and the text is refused.
  if (i != s.size()) return fail();
  double value = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (ec != std::errc{} || end != plain.data() + plain.size() || !std::isfinite(value)) {
    return fail();
  }
  return value;
}

DateTime RegionalSettings::toDate(std::string_view text) const {
  std::string_view s = trim(text, kSpaces);
  auto d = scanDate(s, *this);
  if (!d || !s.empty()) throw ConversionError("'" + std::string(text) + "' is not a valid date");
  return *d;
}

DateTime RegionalSettings::toDateTime(std::string_view text) const {
  std::string_view s = trim(text, kSpaces);
  auto d = scanDate(s, *this);
  bool ok = d.has_value();
  if (ok && !s.empty()) {
    // At least one space must separate date and time; further ones are skipped. A date alone skips
    // this block and keeps midnight.
    ok = s.front() == ' ';
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    ok = ok && scanTime(s, *this, *d);
  }
  if (!ok) throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
  return *d;
}

std::string formatGeneral(double value, char decimalMark) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  constexpr int kPrecision = 15;
  char buf[64];
  // One digit before the point plus 14 after it make the 15 significant digits. Rounding happens
  // here, before the layout is chosen, so a value that rounds up to 1E15 already carries the new
  // exponent.
  std::snprintf(buf, sizeof buf, "%.*e", kPrecision - 1, value);
  // buf is "[-]d.dddddddddddddde[+-]xx": split digits and exponent.
  std::string text(buf);
  bool negative = text.front() == '-';
  if (negative) text.erase(0, 1);
  std::size_t ePos = text.find('e');
  int exponent = std::stoi(text.substr(ePos + 1));
  // Leaves out the point at index 1, so 1234.5 gives the digits "12345" (zeros stripped below) and
  // exponent 3.
  std::string digits = text.substr(0, 1) + text.substr(2, ePos - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = negative ? "-" : "";
  // Plain notation covers exponents -4 to 14, where 15 digits are enough to write the integer
  // part.
  if (exponent >= kPrecision || exponent < -4) {
    out += digits.front();
    if (digits.size() > 1) {
      out += decimalMark;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += '0';
    out += decimalMark;
    // For 0.00012 the exponent is -4, so three zeros go between the mark and "12".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    auto intDigits = static_cast<std::size_t>(exponent) + 1;
    // 1500 has digits "15" and four integer places, so two zeros are appended. With more digits
    // than places, as in 1234.5, the mark goes after the fourth.
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += decimalMark;
      out.append(digits, intDigits);
    }
  }
  return out;
}

std::string RegionalSettings::floatToText(double value) const {
  return formatGeneral(value, decimalSeparator);
}

std::string RegionalSettings::dateToText(const DateTime& d) const {
  std::string dd = twoDigits(d.day), mm = twoDigits(d.month), yyyy = fourDigits(d.year);
  const char sep = dateSeparator;
  if (dateOrder == "MDY") return mm + sep + dd + sep + yyyy;
  if (dateOrder == "YMD") return yyyy + sep + mm + sep + dd;
  return dd + sep + mm + sep + yyyy;
}

// Milliseconds are not written, so reading the text back with toDateTime() loses them.
std::string RegionalSettings::dateTimeToText(const DateTime& d) const {
  return dateToText(d) + ' ' + twoDigits(d.hour) + timeSeparator + twoDigits(d.minute) +
         timeSeparator + twoDigits(d.second);
}

namespace {

// Every value ever set stays alive, so a reference handed out by regional()
// never dangles; the setting is made once at start-up, so this stays tiny.
std::mutex gSettingsMutex;
// Starts with one default entry, which regional() falls back on. A deque keeps references to its
// elements valid across push_back, which a growing vector would not. Callers hold gSettingsMutex.
std::deque<RegionalSettings>& settingsStore() {
  static std::deque<RegionalSettings> store(1);
  return store;
}
std::atomic<const RegionalSettings*> gCurrent{nullptr};

}  // namespace

const RegionalSettings& regional() {
  const RegionalSettings* current = gCurrent.load(std::memory_order_acquire);
  if (current) return *current;
  std::lock_guard lock(gSettingsMutex);
  // Checked again under the lock, since setRegional() may have stored a value in the meantime that
  // the default must not replace.
  current = gCurrent.load(std::memory_order_acquire);
  if (!current) {
    current = &settingsStore().front();
    gCurrent.store(current, std::memory_order_release);
  }
  return *current;
}

// References taken from regional() earlier keep showing the old values; only later calls see the
// new ones.
void setRegional(const RegionalSettings& settings) {
  std::lock_guard lock(gSettingsMutex);
  auto& store = settingsStore();
  store.push_back(settings);
  gCurrent.store(&store.back(), std::memory_order_release);
}

}  // namespace trelvo::common
