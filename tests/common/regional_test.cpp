/*
 * Checks how regional settings turn text into integers, floating point numbers and dates, and turn
 * values back into text. The tables feed one row at a time to a parameterised test: a row either
 * names the value to expect or demands a ConversionError whose message quotes the text. Small
 * builder functions make the settings afresh for each check, so a changed separator or date order
 * stays within its test. The last test is the exception: it replaces the settings shared by the
 * whole process and has to put them back.
 */
#include "common/regional.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace trelvo::common {
namespace {

// Default-constructed settings stand for Brazil: the rows below need them to read "250,50" as
// 250.5 and "05/03/2024" as 5 March, so a change of the defaults shows up here.
RegionalSettings brazilian() {
  return RegionalSettings{};
}

// Sets both marks together so that they cannot end up the same character. The date order stays day
// first.
RegionalSettings pointDecimal() {
  RegionalSettings rs;
  rs.decimalSeparator = '.';
  rs.thousandSeparator = ',';
  return rs;
}

// Adds month-first dates to the point decimal mark and keeps the default date separator, which is
// why the dates below still use slashes.
RegionalSettings american() {
  RegionalSettings rs = pointDecimal();
  rs.dateOrder = "MDY";
  return rs;
}

// ---- integers -----------------------------------------------------------

struct IntCase {
  std::string name;
  std::string text;
  bool ok;
  // Compared only when ok is true; the refused rows carry 0 as a filler.
  std::int64_t value;
};

class ToInt64Test : public testing::TestWithParam<IntCase> {};

TEST_P(ToInt64Test, ConvertsOrRefuses) {
  const auto& c = GetParam();
  if (c.ok) {
    EXPECT_EQ(brazilian().toInt64(c.text), c.value);
  } else {
    // Caught by hand because the message matters too. FAIL leaves the test body, so an accepted
    // text cannot pass unnoticed.
    try {
      brazilian().toInt64(c.text);
      FAIL() << "accepted " << c.text;
    } catch (const ConversionError& e) {
      // The message quotes the text as it was given, before trimming: three blanks come back as
      // three blanks between the quotes.
      EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid integer value");
    }
  }
}

// Blanks around the number are dropped, but a tab is not a blank and nothing may follow the
// digits. 9223372036854775808 is one past the largest 64-bit value and has to be refused, not
// wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToInt64Test,
    testing::ValuesIn(std::vector<IntCase>{
        {"Plain", "42", true, 42},
        {"Negative", "-17", true, -17},
        {"PlusSign", "+5", true, 5},
        {"BlanksAround", "  12  ", true, 12},
        {"Largest", "9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"Smallest", "-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"Overflow", "9223372036854775808", false, 0},
        {"Letters", "abc", false, 0},
        {"Empty", "", false, 0},
        {"BlanksOnly", "   ", false, 0},
        {"SignOnly", "-", false, 0},
        {"Decimal", "1,5", false, 0},
        {"InnerBlank", "1 2", false, 0},
        {"Tab", "\t12", false, 0},
        {"TrailingLetter", "12a", false, 0},
    }),
    [](const auto& row) { return row.param.name; });

TEST(ToIntTest, RefusesValuesBeyondThirtyTwoBits) {
  EXPECT_EQ(brazilian().toInt("2147483647"), 2147483647);
  // Written as a subtraction because the literal 2147483648 does not fit an int.
  EXPECT_EQ(brazilian().toInt("-2147483648"), -2147483647 - 1);
  EXPECT_THROW(brazilian().toInt("2147483648"), ConversionError);
}

// ---- floating point -----------------------------------------------------

struct FloatCase {
  std::string name;
  bool commaDecimal;
  std::string text;
  bool ok;
  double value;
};

class ToFloatTest : public testing::TestWithParam<FloatCase> {};

TEST_P(ToFloatTest, ConvertsOrRefuses) {
  const auto& c = GetParam();
  // Picks the decimal mark for the row; refusals depend on it, as "250.50" is an error under the
  // comma and 250.5 under the point.
  RegionalSettings rs = c.commaDecimal ? brazilian() : pointDecimal();
  if (c.ok) {
    EXPECT_DOUBLE_EQ(rs.toFloat(c.text), c.value);
  } else {
    try {
      rs.toFloat(c.text);
      FAIL() << "accepted " << c.text;
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + c.text + "' is not a valid floating point value");
    }
  }
}

// Thousands marks are refused under either setting, so "1.234,5" is an error and not 1234.5. An
// exponent needs digits: "1,5E3" is 1.5 times 1000, while "1E" fails. 1E999 lies beyond the range
// of a double and is refused instead of becoming infinity.
INSTANTIATE_TEST_SUITE_P(Texts, ToFloatTest,
                         testing::ValuesIn(std::vector<FloatCase>{
                             {"CommaMark", true, "250,50", true, 250.5},
                             {"CommaMarkNegative", true, "-0,25", true, -0.25},
                             {"Integer", true, "7", true, 7},
                             {"Exponent", true, "1,5E3", true, 1500},
                             {"NegativeExponent", true, "2e-2", true, 0.02},
                             {"BlanksAround", true, " 3,5 ", true, 3.5},
                             {"NoIntegerPart", true, ",5", true, 0.5},
                             {"PointUnderComma", true, "250.50", false, 0},
                             {"ThousandsMark", true, "1.234,5", false, 0},
                             {"PointMark", false, "250.50", true, 250.5},
                             {"CommaUnderPoint", false, "250,50", false, 0},
                             {"ThousandsMarkUnderPoint", false, "1,234.5", false, 0},
                             {"Letters", true, "abc", false, 0},
                             {"Empty", true, "", false, 0},
                             {"MarkOnly", true, ",", false, 0},
                             {"ExponentWithoutDigits", true, "1E", false, 0},
                             {"Infinity", true, "INF", false, 0},
                             {"OutOfRange", true, "1E999", false, 0},
                         }),
                         [](const auto& row) { return row.param.name; });

// ---- dates --------------------------------------------------------------

struct DateCase {
  std::string name;
  std::string text;
  // Chooses toDateTime over toDate, and with it the longer ending of the error message.
  bool withTime;
  bool ok;
  DateTime value;
};

class ToDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(ToDateTest, ConvertsOrRefuses) {
  const auto& c = GetParam();
  RegionalSettings rs = brazilian();
  if (c.ok) {
    // Compares the whole DateTime, so toDate must also leave the time fields at zero.
    EXPECT_EQ(c.withTime ? rs.toDateTime(c.text) : rs.toDate(c.text), c.value);
  } else {
    try {
      // The result is dropped on purpose; a refused row is about the exception alone.
      c.withTime ? rs.toDateTime(c.text) : rs.toDate(c.text);
      FAIL() << "accepted " << c.text;
    } catch (const ConversionError& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + c.text + "' is not a valid date" + (c.withTime ? " and time" : ""));
    }
  }
}

// The two parsers differ on the time part: toDate refuses "05/03/2024 10:00", while toDateTime
// accepts a bare date and gives midnight. A two-digit year 24 becomes 2024. Seconds may be left
// out, but hour 24 is refused even as 24:00:00.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToDateTest,
    testing::ValuesIn(std::vector<DateCase>{
        {"ShortDate", "05/03/2024", false, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"SingleDigits", "5/3/2024", false, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"TwoDigitYear", "05/03/24", false, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"LeapDay", "29/02/2024", false, true, {2024, 2, 29, 0, 0, 0, 0}},
        {"NotALeapYear", "29/02/2023", false, false, {}},
        {"MonthThirteen", "01/13/2024", false, false, {}},
        {"IsoOrder", "2024-03-05", false, false, {}},
        {"Letters", "xx", false, false, {}},
        {"Empty", "", false, false, {}},
        {"TrailingText", "05/03/2024x", false, false, {}},
        {"DateWithTimeRefusedAsDate", "05/03/2024 10:00", false, false, {}},
        {"DateTimeFull", "05/03/2024 14:07:09", true, true, {2024, 3, 5, 14, 7, 9, 0}},
        {"DateTimeMillis", "05/03/2024 14:07:09.500", true, true, {2024, 3, 5, 14, 7, 9, 500}},
        {"DateTimeNoSeconds", "05/03/2024 14:07", true, true, {2024, 3, 5, 14, 7, 0, 0}},
        {"DateTimeDateOnly", "05/03/2024", true, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"DateTimeHour24", "05/03/2024 24:00:00", true, false, {}},
        {"DateTimeNoBlank", "05/03/202414:07", true, false, {}},
        {"DateTimeLetters", "xx", true, false, {}},
    }),
    [](const auto& row) { return row.param.name; });

TEST(ToDateTest, FollowsTheDateOrder) {
  // Day first, this text would be 3 May; month first makes it 5 March.
  EXPECT_EQ(american().toDate("03/05/2024"), (DateTime{2024, 3, 5, 0, 0, 0, 0}));
  RegionalSettings ymd = brazilian();
  ymd.dateOrder = "YMD";
  // The separator has to change along with the order: the default settings refuse "2024-03-05", as
  // the IsoOrder row shows.
  ymd.dateSeparator = '-';
  EXPECT_EQ(ymd.toDate("2024-03-05"), (DateTime{2024, 3, 5, 0, 0, 0, 0}));
}

// ---- text output --------------------------------------------------------

struct FloatTextCase {
  std::string name;
  double value;
  std::string comma;  // under a comma decimal mark
  std::string point;  // under a point decimal mark
};

class FloatToTextTest : public testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatToTextTest, WritesGeneralFormat) {
  const auto& c = GetParam();
  EXPECT_EQ(brazilian().floatToText(c.value), c.comma);
  EXPECT_EQ(pointDecimal().floatToText(c.value), c.point);
}

INSTANTIATE_TEST_SUITE_P(Values, FloatToTextTest,
                         testing::ValuesIn(std::vector<FloatTextCase>{
                             {"Fraction", 1234.5, "1234,5", "1234.5"},
                             {"Tenth", 0.1, "0,1", "0.1"},
                             {"Zero", 0, "0", "0"},
                             {"Integral", 250, "250", "250"},
                             {"Negative", -2.75, "-2,75", "-2.75"},
                             {"Large", 1e20, "1E20", "1E20"},
                             {"LargeWithFraction", 1.5e20, "1,5E20", "1.5E20"},
                             {"FifteenDigits", 123456789012345.0, "123456789012345",
                              "123456789012345"},
                             {"SixteenDigitsGoExponent", 1e15, "1E15", "1E15"},
                             {"SmallFixed", 0.0001, "0,0001", "0.0001"},
                             {"SmallExponent", 0.00001, "1E-5", "1E-5"},
                             {"RoundedToFifteenDigits", 0.1 + 0.2, "0,3", "0.3"},
                             {"OneThird", 1.0 / 3, "0,333333333333333", "0.333333333333333"},
                         }),
                         [](const auto& row) { return row.param.name; });

TEST(DateToTextTest, WritesShortDateAndLongTime) {
  // The 45 milliseconds are there to show that the text leaves them out.
  DateTime d{2024, 3, 5, 14, 7, 9, 45};
  EXPECT_EQ(brazilian().dateToText(d), "05/03/2024");
  EXPECT_EQ(brazilian().dateTimeToText(d), "05/03/2024 14:07:09");
  EXPECT_EQ(american().dateToText(d), "03/05/2024");
}

TEST(DateToTextTest, RoundTripsThroughTheParser) {
  // Milliseconds must be zero here: dateTimeToText does not write them, so any others would be
  // lost on the way back.
  DateTime d{1999, 12, 31, 23, 59, 58, 0};
  EXPECT_EQ(brazilian().toDateTime(brazilian().dateTimeToText(d)), d);
}

TEST(IsValidDateTest, KnowsMonthLengthsAndLeapYears) {
  // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400, so it has
  // no 29 February.
  EXPECT_TRUE(isValidDate(2000, 2, 29));
  EXPECT_FALSE(isValidDate(1900, 2, 29));
  EXPECT_FALSE(isValidDate(2024, 4, 31));
  EXPECT_TRUE(isValidDate(2024, 12, 31));
  EXPECT_FALSE(isValidDate(0, 1, 1));
  EXPECT_FALSE(isValidDate(2024, 0, 1));
}

TEST(ToLocalTest, KeepsMilliseconds) {
  using namespace std::chrono;
  // A whole second plus 123 ms, so the expected millisecond part is known whatever the local time
  // zone.
  auto tp = system_clock::time_point(seconds(1700000000)) + milliseconds(123);
  EXPECT_EQ(toLocal(tp).millisecond, 123);
  EXPECT_TRUE(isValidDate(localNow().year, localNow().month, localNow().day));
}

TEST(RegionalTest, SetReplacesTheProcessSettings) {
  // A copy: the settings change below.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const RegionalSettings before = regional();
  setRegional(pointDecimal());
  // EXPECT, not ASSERT: a failure here must not leave the test before the old settings are back.
  EXPECT_EQ(regional().decimalSeparator, '.');
  // Without this, later tests in the same process that use regional() would find the point decimal
  // mark.
  setRegional(before);
  EXPECT_EQ(regional().decimalSeparator, before.decimalSeparator);
}

}  // namespace
}  // namespace trelvo::common
