/*
 * Pins down decimal arithmetic with six decimal places: sums are exact, while parsing, products
 * and rounding go half away from zero. Most tests build their operands from text through dec(), so
 * no binary float gets in before the value is compared. Text that is no number and results that do
 * not fit must throw rather than yield a wrong amount.
 */
#include "common/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvo::common {
namespace {

Decimal dec(std::string_view text) {
  return Decimal::parse(text, '.');
}

TEST(DecimalTest, CentsAddUpExactly) {
  EXPECT_EQ(dec("999.99") + dec("0.01"), Decimal(1000));
  EXPECT_EQ((dec("999.99") + dec("0.01")).toString(), "1000");
  EXPECT_EQ(dec("0.1") + dec("0.2"), dec("0.3"));
  EXPECT_EQ(Decimal(1000) - dec("999.99"), dec("0.01"));
}

TEST(DecimalTest, HundredThousandCentsSumToTheLimitAndNoMore) {
  Decimal sum;
  // 100000 x 0.01 is exactly 1000, so the limit is not exceeded until one more cent makes 1000.01.
  // Adding the same cents as doubles would drift.
  for (int i = 0; i < 100000; ++i) sum += dec("0.01");
  EXPECT_EQ(sum, Decimal(1000));
  EXPECT_FALSE(sum > Decimal(1000));
  sum += dec("0.01");
  EXPECT_GT(sum, Decimal(1000));
  EXPECT_EQ(sum.toString(','), "1000,01");
}

struct TextRow {
  const char* name;
  const char* text;
  // The decimal mark used both to parse the text and to write it back.
  char mark;
  const char* general;  // toString with the same mark
};

class DecimalTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(DecimalTextTest, ParsesAndWritesTheGeneralForm) {
  const TextRow& row = GetParam();
  EXPECT_EQ(Decimal::parse(row.text, row.mark).toString(row.mark), row.general);
}

// The smallest step is 0.000001. "0.0000005" is half a step and rounds up to a whole one,
// "0.00000049" is just under half and becomes 0, and "-2.0000005" moves away from zero to
// -2.000001. The output drops trailing zeros, a plus sign and the sign of a zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecimalTextTest,
    ::testing::Values(TextRow{"CommaMark", "250,50", ',', "250,5"},
                      TextRow{"PointMark", "250.50", '.', "250.5"},
                      TextRow{"WholeWithZeros", "1000,000", ',', "1000"},
                      TextRow{"Negative", "-0,01", ',', "-0,01"},
                      TextRow{"PlusSignAndBlanks", "  +12,5 ", ',', "12,5"},
                      TextRow{"LeadingMark", ",75", ',', "0,75"},
                      TextRow{"TrailingMark", "7.", '.', "7"},
                      TextRow{"Exponent", "1,5E3", ',', "1500"},
                      TextRow{"NegativeExponent", "25e-4", '.', "0.0025"},
                      TextRow{"SixPlaces", "0.000001", '.', "0.000001"},
                      TextRow{"SeventhPlaceRoundsUp", "0.0000005", '.', "0.000001"},
                      TextRow{"SeventhPlaceRoundsDown", "0.00000049", '.', "0"},
                      TextRow{"NegativeRoundsAwayFromZero", "-2.0000005", '.', "-2.000001"},
                      TextRow{"Zero", "-0", '.', "0"},
                      TextRow{"BigMoney", "9999999999999.99", '.', "9999999999999.99"},
                      TextRow{"ThirtyTwoDigits", "12345678901234567890123456789012", '.',
                              "12345678901234567890123456789012"}),
    [](const auto& row) { return std::string(row.param.name); });

// Thousands marks are refused, not skipped. The 36-digit text is made of digits alone but is too
// large, and it is reported with the same ConversionError as letters.
TEST(DecimalTest, RefusesTextThatIsNotANumber) {
  for (const char* bad : {"", " ", "abc", "1.000,00", "1,2,3", "12a", "-", ",", "1E", "1 2",
                          "123456789012345678901234567890123456"}) {
    EXPECT_THROW(Decimal::parse(bad, ','), ConversionError) << bad;
    EXPECT_FALSE(Decimal::tryParse(bad, ',').has_value()) << bad;
  }
  // The other mark is not a decimal mark.
  EXPECT_THROW(Decimal::parse("250.50", ','), ConversionError);
  try {
    Decimal::parse("12a", ',');
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid floating point value");
  }
}

TEST(DecimalTest, ProductIsRoundedHalfAwayFromZero) {
  // The exact product 0.0000005 lies halfway between 0 and 0.000001 and goes to the latter; with
  // 0.4 it is below half and becomes zero.
  EXPECT_EQ(dec("3") * dec("19.99"), dec("59.97"));
  EXPECT_EQ(dec("0.000001") * dec("0.5"), dec("0.000001"));
  EXPECT_EQ(dec("-0.000001") * dec("0.5"), dec("-0.000001"));
  EXPECT_EQ(dec("0.000001") * dec("0.4"), Decimal());
  EXPECT_EQ(dec("2.5") * dec("-4"), Decimal(-10));
}

TEST(DecimalTest, RoundsToPlacesHalfAwayFromZero) {
  EXPECT_EQ(dec("2.345").round(2), dec("2.35"));
  EXPECT_EQ(dec("-2.345").round(2), dec("-2.35"));
  // Rounding looks at the full value once. Going through 2.345 first would wrongly give 2.35.
  EXPECT_EQ(dec("2.344999").round(2), dec("2.34"));
  EXPECT_EQ(dec("0.5").round(0), Decimal(1));
  EXPECT_EQ(dec("2.5").toInt64(), 3);
  EXPECT_EQ(dec("-2.5").toInt64(), -3);
  // The double nearest to 1.005 lies slightly below it and would give 1.00; the decimal holds it
  // exactly.
  EXPECT_EQ(dec("1.005").toFixed(2, ','), "1,01");
  EXPECT_EQ(dec("-0.001").toFixed(2), "0.00");  // no sign on a zero
  EXPECT_EQ(Decimal(7).toFixed(2), "7.00");
  // Six places are the most a value holds, so a seventh is an error.
  EXPECT_THROW(dec("1").round(7), std::invalid_argument);
}

TEST(DecimalTest, ComparesAndConvertsFromIntegers) {
  EXPECT_LT(dec("500"), dec("500.01"));
  EXPECT_GT(Decimal(0), dec("-0.000001"));
  EXPECT_EQ(Decimal(std::int64_t{9000000000000}).toString(), "9000000000000");
  EXPECT_TRUE(Decimal(5).isWhole());
  EXPECT_FALSE(dec("5.1").isWhole());
  EXPECT_EQ(dec("-3").sign(), -1);
  EXPECT_TRUE(Decimal().isZero());
}

TEST(DecimalTest, BinaryFloatsComeInByTheirShortestText) {
  EXPECT_EQ(Decimal::fromDouble(999.99), dec("999.99"));
  // The double difference is about 0.00999999999999; taken to six places it is 0.01 again.
  EXPECT_EQ(Decimal::fromDouble(1000.0 - 999.99), dec("0.01"));
  EXPECT_EQ(Decimal::fromDouble(0.1 + 0.2), dec("0.3"));
  EXPECT_EQ(Decimal::fromDouble(1e20).toString(), "100000000000000000000");
  EXPECT_DOUBLE_EQ(dec("999.99").toDouble(), 999.99);
  EXPECT_THROW(Decimal::fromDouble(1.0 / 0.0), ConversionError);
}

TEST(DecimalTest, OverflowThrowsInsteadOfWrapping) {
  const Decimal big = dec("99999999999999999999999999999999");
  EXPECT_THROW(big * big, DecimalOverflow);
  // 2^126 + 2^126 is 2^127, one more than a signed 128-bit integer can hold, so the addition
  // itself has to notice it.
  EXPECT_THROW(Decimal::fromUnits(Decimal::fromUnits(1).units() << 126) +
                   Decimal::fromUnits(Decimal::fromUnits(1).units() << 126),
               DecimalOverflow);
}

}  // namespace
}  // namespace trelvo::common
