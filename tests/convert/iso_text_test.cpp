/*
 * Pins down the text that dates, times, currency amounts and JSON numbers turn into, and the texts
 * that read back as dates and times. The first test writes one DateTime and both booleans; the
 * others are tables whose named rows each become a test of their own. A parsing row picks one of
 * three readers by number and expects either an exact DateTime or a ConversionError. Currency and
 * float rows go one way only, from a double to text.
 */
#include "convert/iso_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trelvo::convert {
namespace {

TEST(IsoTextTest, WritesDatesAndTimesWithFixedWidths) {
  // Year 987 shows the zero padding to four digits, and the 999 milliseconds show that fractions
  // are cut, not rounded: the time stays 04:07:09 instead of becoming 04:07:10.
  const common::DateTime d{987, 3, 5, 4, 7, 9, 999};
  EXPECT_EQ(DateToISODate(d), "0987-03-05");
  EXPECT_EQ(DateTimeToISOTimeStamp(d), "0987-03-05 04:07:09");
  EXPECT_EQ(TimeToISOTime(d), "04:07:09");
  EXPECT_EQ(TimeToISOTime(d, '.'), "04.07.09");
  EXPECT_EQ(BooleanToJSON(true).dump(), "true");
  EXPECT_EQ(BooleanToJSON(false).dump(), "false");
}

struct ParseCase {
  std::string name;
  std::string text;
  int kind;  // 0 date, 1 time, 2 date and time
  bool ok;
  common::DateTime expected;
};

class IsoParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(IsoParseTest, ReadsByPosition) {
  const ParseCase& c = GetParam();
  // The call is wrapped so that it runs inside whichever EXPECT macro is chosen below, which lets
  // EXPECT_THROW see the exception. The return type is deduced, so the three readers must return
  // the same type.
  auto parse = [&] {
    switch (c.kind) {
      case 0:
        return ISODateToDate(c.text);
      case 1:
        return ISOTimeToTime(c.text);
      default:
        return ISOTimeStampToDateTime(c.text);
    }
  };
  if (c.ok) {
    EXPECT_EQ(parse(), c.expected);
  } else {
    EXPECT_THROW(parse(), common::ConversionError);
  }
}

// Fields are found by position, so 2024x03y05 reads like 2024-03-05 and a date ignores what
// follows its tenth character. Digits and ranges are still checked: +3 is no month, and 2023-02-29
// does not exist. A time alone is placed on 1899-12-30. The empty expected value in failing rows
// is not read.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsoParseTest,
    testing::ValuesIn(std::vector<ParseCase>{
        {"Date", "2024-03-05", 0, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"DateAnySeparators", "2024x03y05", 0, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"DateExtraTextIgnored", "2024-03-05T10:00", 0, true, {2024, 3, 5, 0, 0, 0, 0}},
        {"DateLeapDay", "2024-02-29", 0, true, {2024, 2, 29, 0, 0, 0, 0}},
        {"DateNoSuchDay", "2023-02-29", 0, false, {}},
        {"DateMonthZero", "2024-00-10", 0, false, {}},
        {"DateShort", "2024-03-5", 0, false, {}},
        {"DateLetters", "abcd-ef-gh", 0, false, {}},
        {"DateSignInside", "2024-+3-05", 0, false, {}},
        {"Time", "14:07:09", 1, true, {1899, 12, 30, 14, 7, 9, 0}},
        {"TimeMidnight", "00:00:00", 1, true, {1899, 12, 30, 0, 0, 0, 0}},
        {"TimeLastSecond", "23:59:59", 1, true, {1899, 12, 30, 23, 59, 59, 0}},
        {"TimeHour24", "24:00:00", 1, false, {}},
        {"TimeMinute60", "10:60:00", 1, false, {}},
        {"TimeShort", "14:07", 1, false, {}},
        {"TimeStamp", "2024-03-05 14:07:09", 2, true, {2024, 3, 5, 14, 7, 9, 0}},
        {"TimeStampIsoT", "2024-03-05T14:07:09", 2, true, {2024, 3, 5, 14, 7, 9, 0}},
        {"TimeStampDateOnly", "2024-03-05", 2, false, {}},
        {"TimeStampBadTime", "2024-03-05 14:61:09", 2, false, {}},
        {"Empty", "", 2, false, {}},
    }),
    [](const auto& row) { return row.param.name; });

struct CurrencyCase {
  std::string name;
  double value;
  std::string comma;
  std::string point;
};

class CurrencyTextTest : public testing::TestWithParam<CurrencyCase> {};

TEST_P(CurrencyTextTest, KeepsTwoToFourDecimals) {
  EXPECT_EQ(CurrencyToText(GetParam().value, ','), GetParam().comma);
  EXPECT_EQ(CurrencyToText(GetParam().value, '.'), GetParam().point);
}

INSTANTIATE_TEST_SUITE_P(Values, CurrencyTextTest,
                         testing::ValuesIn(std::vector<CurrencyCase>{
                             {"Ten", 10, "10,00", "10.00"},
                             {"OneDecimal", 1234.5, "1234,50", "1234.50"},
                             {"ThreeDecimals", 0.125, "0,125", "0.125"},
                             {"FourDecimals", 2.5001, "2,5001", "2.5001"},
                             {"RoundedToFour", 1.23456, "1,2346", "1.2346"},
                             {"Zero", 0, "0,00", "0.00"},
                             {"TinyNegativeHasNoSign", -0.00001, "0,00", "0.00"},
                             {"Negative", -99.9, "-99,90", "-99.90"},
                             {"NoThousandsMark", 1234567.89, "1234567,89", "1234567.89"},
                         }),
                         [](const auto& row) { return row.param.name; });

struct FloatCase {
  std::string name;
  double value;
  std::string json;
};

class FloatJSONTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatJSONTest, WritesAtMostFifteenDigits) {
  EXPECT_EQ(FloatToJSON(GetParam().value).dump(), GetParam().json);
}

// Fifteen significant digits hide binary noise: 0.1 + 0.2 is 0.30000000000000004 as a double but
// comes out as 0.3. The JSON library prints a float 250 as 250.0, so the expected 250 calls for an
// integer value, while 1e15 must stay a float to print as 1e+15.
INSTANTIATE_TEST_SUITE_P(Values, FloatJSONTest,
                         testing::ValuesIn(std::vector<FloatCase>{
                             {"Fraction", 1234.5, "1234.5"},
                             {"Tenth", 0.1, "0.1"},
                             {"Whole", 250, "250"},
                             {"NegativeWhole", -3, "-3"},
                             {"Large", 1e20, "1e+20"},
                             {"Sum", 0.1 + 0.2, "0.3"},
                             {"Third", 1.0 / 3, "0.333333333333333"},
                             {"Small", 0.00001, "1e-05"},
                             {"BigWholeStaysAFloat", 1e15, "1e+15"},
                         }),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace trelvo::convert
