#pragma once
// Exact decimal numbers for money, quantities and limits: a 128-bit count of
// millionths. Sums of cents never drift (999.99 + 0.01 is exactly 1000), so
// "equal passes, one cent more is refused" holds however many values were
// added. Every operation checks for overflow and throws DecimalOverflow.

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/regional.h"

namespace trelvo::common {

class DecimalOverflow : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

class Decimal {
 public:
  // 128 bits: 32 whole digits, and the product of two amounts, fit.
  __extension__ typedef __int128 Raw;
  static constexpr int kScale = 6;  // decimal places held
  static constexpr std::int64_t kUnit = 1'000'000;

  constexpr Decimal() = default;
  // Whole numbers convert implicitly: Decimal(1000), limit > 0.
  constexpr Decimal(int whole) : units_(static_cast<Raw>(whole) * kUnit) {}
  constexpr Decimal(std::int64_t whole) : units_(static_cast<Raw>(whole) * kUnit) {}

  // Exactly units / 10^kScale.
  static constexpr Decimal fromUnits(Raw units) {
    Decimal d;
    d.units_ = units;
    return d;
  }
  // Text with the given decimal mark: blanks around it, an optional sign,
  // digits with at most one decimal mark, an optional exponent ("1,5E3").
  // Thousands marks are refused. Places beyond kScale are rounded half away
  // from zero. Throws ConversionError naming the text.
  static Decimal parse(std::string_view text, char decimalMark);
  static Decimal parse(std::string_view text, const RegionalSettings& settings) {
    return parse(text, settings.decimalSeparator);
  }
  static std::optional<Decimal> tryParse(std::string_view text, char decimalMark);
  // A binary float by its shortest exact text, rounded to kScale places:
  // 1000 - 999.99 computed in double gives exactly 0.01. Throws
  // ConversionError for NaN and infinities.
  static Decimal fromDouble(double value);

  // General form: no trailing zeros, no thousands marks ("1000", "0,01", "-2,5").
  std::string toString(char decimalMark = '.') const;
  std::string toString(const RegionalSettings& settings) const {
    return toString(settings.decimalSeparator);
  }
  // Exactly `places` decimals (0..kScale), rounded half away from zero.
  std::string toFixed(int places, char decimalMark = '.') const;

  // Rounded half away from zero to `places` decimals (0..kScale).
  Decimal round(int places) const;
  // The whole part after rounding half away from zero; throws on overflow.
  std::int64_t toInt64() const;
  bool isWhole() const { return units_ % kUnit == 0; }
  double toDouble() const;
  constexpr Raw units() const { return units_; }
  constexpr int sign() const { return units_ < 0 ? -1 : units_ > 0 ? 1 : 0; }
  constexpr bool isZero() const { return units_ == 0; }

  Decimal operator-() const;
  Decimal& operator+=(const Decimal& other);
  Decimal& operator-=(const Decimal& other);
  // Product rounded half away from zero to kScale places.
  Decimal& operator*=(const Decimal& other);
  friend Decimal operator+(Decimal a, const Decimal& b) { return a += b; }
  friend Decimal operator-(Decimal a, const Decimal& b) { return a -= b; }
  friend Decimal operator*(Decimal a, const Decimal& b) { return a *= b; }

  friend constexpr bool operator==(const Decimal& a, const Decimal& b) {
    return a.units_ == b.units_;
  }
  friend constexpr std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    return a.units_ < b.units_   ? std::strong_ordering::less
           : a.units_ > b.units_ ? std::strong_ordering::greater
                                 : std::strong_ordering::equal;
  }

 private:
  Raw units_ = 0;
};

}  // namespace trelvo::common
