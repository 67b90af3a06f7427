/*
 * Turns text and doubles into counts of millionths and back, and does the rounding arithmetic on
 * those counts. Reading runs in two steps: split() checks the syntax and yields digits with a
 * power of ten, then toUnits() scales and rounds them. fromDouble() goes through the same path by
 * way of text. Writing takes the digits of the magnitude, pads them with zeros and cuts them at
 * the decimal mark. Overflow surfaces as DecimalOverflow from arithmetic, but the text readers
 * turn it into ConversionError or nullopt.
 */
#include "common/decimal.h"

#include <charconv>
#include <cmath>

namespace trelvo::common {
namespace {

using Raw = Decimal::Raw;
// Unsigned, so that the magnitude of the lowest Raw, 2^127, still fits.
__extension__ typedef unsigned __int128 URaw;

[[noreturn]] void overflow() {
  throw DecimalOverflow("Decimal value out of range");
}

Raw checkedMul(Raw a, Raw b) {
  Raw r = 0;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}

Raw checkedAdd(Raw a, Raw b) {
  Raw r = 0;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}

Raw pow10(int n) {
  Raw r = 1;
  for (int i = 0; i < n; ++i) r = checkedMul(r, 10);
  return r;
}

// Quotient rounded half away from zero (divisor > 0).
Raw divideRounded(Raw value, Raw divisor) {
  Raw q = value / divisor;
  Raw r = value % divisor;
  Raw twice = r < 0 ? -r : r;
  if (twice >= divisor - twice) q += value < 0 ? -1 : 1;
  return q;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The loop body runs once even for zero, so the result is "0" and never empty.
std::string digitsOf(URaw magnitude) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  return out;
}

// Keeps kScale - places within 0..kScale, the exponent callers hand to pow10().
void checkPlaces(int places) {
  if (places < 0 || places > Decimal::kScale) {
    throw std::invalid_argument("Decimal places out of range");
  }
}

// Parsed parts of a decimal text; nullopt when the text is not a number.
struct Parts {
  bool negative = false;
  std::string digits;  // integer and fraction digits, leading zeros removed
  int pointShift = 0;  // value = digits * 10^pointShift
};

// "1,5E3" with mark ',' gives digits "15" and pointShift -1 + 3 = 2. Digits may be missing on one
// side of the mark (",5" or "5,") but not on both.
std::optional<Parts> split(std::string_view text, char decimalMark) {
  std::string_view s = trimBlanks(text);
  Parts p;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
  std::size_t mantissa = 0;
  for (; i < s.size() && isDigit(s[i]); ++i, ++mantissa) p.digits += s[i];
  if (i < s.size() && s[i] == decimalMark) {
    for (++i; i < s.size() && isDigit(s[i]); ++i, ++mantissa) {
      p.digits += s[i];
      --p.pointShift;
    }
  }
  if (mantissa == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negativeExponent = s[i++] == '-';
    int exponent = 0;
    std::size_t expDigits = 0;
    for (; i < s.size() && isDigit(s[i]); ++i, ++expDigits) {
      // Stops growing at five digits, so a long exponent cannot overflow the int.
      if (exponent < 10000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (expDigits == 0) return std::nullopt;
    p.pointShift += negativeExponent ? -exponent : exponent;
  }
  // Anything left over, such as a thousands mark or a second decimal mark, refuses the whole text.
  if (i != s.size()) return std::nullopt;
  std::size_t firstNonZero = p.digits.find_first_not_of('0');
  p.digits.erase(0, firstNonZero == std::string::npos ? p.digits.size() : firstNonZero);
  return p;
}

Raw toUnits(const Parts& p) {
  // Zero leaves before the range check, so "0E9999" is 0 and not an overflow.
  if (p.digits.empty()) return 0;
  // Units are value * 10^kScale.
  const long shift = static_cast<long>(p.pointShift) + Decimal::kScale;
  // Number of leading digits that land in whole units. "1.2345675" has shift -1 and keep 7: units
  // become 1234567, and the dropped 5 raises them to 1234568. With keep 0 the first digit itself
  // decides; below 0 the value is under a tenth of a unit and becomes 0.
  const long keep = static_cast<long>(p.digits.size()) + shift;
  // Raw holds at most 39 digits, so this refuses huge exponents before any loop runs.
  if (keep > 40) overflow();
  Raw units = 0;
  if (keep > 0) {
    const auto kept = static_cast<std::size_t>(std::min(keep, static_cast<long>(p.digits.size())));
    for (std::size_t k = 0; k < kept; ++k) {
      units = checkedAdd(checkedMul(units, 10), p.digits[k] - '0');
    }
    if (shift > 0) units = checkedMul(units, pow10(static_cast<int>(shift)));
  }
  // The first dropped digit decides: half away from zero.
  if (keep >= 0 && static_cast<std::size_t>(keep) < p.digits.size() &&
      p.digits[static_cast<std::size_t>(keep)] >= '5') {
    units = checkedAdd(units, 1);
  }
  return p.negative ? -units : units;
}

}  // namespace

std::optional<Decimal> Decimal::tryParse(std::string_view text, char decimalMark) {
  auto parts = split(text, decimalMark);
  if (!parts) return std::nullopt;
  try {
    return fromUnits(toUnits(*parts));
  } catch (const DecimalOverflow&) {
    return std::nullopt;
  }
}

Decimal Decimal::parse(std::string_view text, char decimalMark) {
  auto parts = split(text, decimalMark);
  if (!parts) {
    throw ConversionError("'" + std::string(text) + "' is not a valid floating point value");
  }
  try {
    return fromUnits(toUnits(*parts));
  } catch (const DecimalOverflow&) {
    throw ConversionError("'" + std::string(text) + "' is out of range");
  }
}

Decimal Decimal::fromDouble(double value) {
  if (!std::isfinite(value)) throw ConversionError("not a finite number");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) throw ConversionError("not a finite number");
  // to_chars may write an exponent, as in "1e-07", which split() accepts.
  return parse(std::string_view(buf, static_cast<std::size_t>(end - buf)), '.');
}

std::string Decimal::toString(char decimalMark) const {
  const bool negative = units_ < 0;
  // Negating in unsigned arithmetic is defined even for the lowest Raw, where -units_ would
  // overflow.
  URaw magnitude = negative ? URaw(0) - static_cast<URaw>(units_) : static_cast<URaw>(units_);
  std::string digits = digitsOf(magnitude);
  if (digits.size() <= static_cast<std::size_t>(kScale)) {
    // Leaves at least one digit before the mark: 10000 units become "0010000", then "0.01".
    digits.insert(0, static_cast<std::size_t>(kScale) + 1 - digits.size(), '0');
  }
  std::string whole = digits.substr(0, digits.size() - kScale);
  std::string fraction = digits.substr(digits.size() - kScale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string out = negative ? "-" : "";
  out += whole;
  if (!fraction.empty()) {
    out += decimalMark;
    out += fraction;
  }
  return out;
}

std::string Decimal::toFixed(int places, char decimalMark) const {
  checkPlaces(places);
  const Raw scaled = divideRounded(units_, pow10(kScale - places));
  // The sign is taken after rounding, so -0.004 to two places is "0.00" without a minus.
  const bool negative = scaled < 0;
  URaw magnitude = negative ? URaw(0) - static_cast<URaw>(scaled) : static_cast<URaw>(scaled);
  std::string digits = digitsOf(magnitude);
  if (digits.size() <= static_cast<std::size_t>(places)) {
    digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
  }
  std::string out = negative ? "-" : "";
  out.append(digits, 0, digits.size() - static_cast<std::size_t>(places));
  if (places > 0) {
    out += decimalMark;
    out.append(digits, digits.size() - static_cast<std::size_t>(places));
  }
  return out;
}

Decimal Decimal::round(int places) const {
  checkPlaces(places);
  const Raw factor = pow10(kScale - places);
  // Rounding up near the limit can leave the range, hence the checked multiplication.
  return fromUnits(checkedMul(divideRounded(units_, factor), factor));
}

std::int64_t Decimal::toInt64() const {
  const Raw whole = divideRounded(units_, kUnit);
  if (whole > INT64_MAX || whole < INT64_MIN) overflow();
  return static_cast<std::int64_t>(whole);
}

double Decimal::toDouble() const {
  // Going through text rounds once, to the nearest double; converting the units and then dividing
  // could round twice.
  const std::string text = toString('.');
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

Decimal Decimal::operator-() const {
  // Multiplying by -1 lets the overflow check catch the lowest Raw, which has no positive
  // counterpart.
  return fromUnits(checkedMul(units_, -1));
}

Decimal& Decimal::operator+=(const Decimal& other) {
  units_ = checkedAdd(units_, other.units_);
  return *this;
}

Decimal& Decimal::operator-=(const Decimal& other) {
  Raw r = 0;
  if (__builtin_sub_overflow(units_, other.units_, &r)) overflow();
  // Assigned only after the check, so a throw leaves the value unchanged.
  units_ = r;
  return *this;
}

Decimal& Decimal::operator*=(const Decimal& other) {
  // The raw product counts units of 10^-12 and must itself fit in Raw before it is scaled back.
  // 0.001 * 0.0005 is 1000 * 500 = 500000, half of kUnit, and rounds up to one unit.
  units_ = divideRounded(checkedMul(units_, other.units_), kUnit);
  return *this;
}

}  // namespace trelvo::common
