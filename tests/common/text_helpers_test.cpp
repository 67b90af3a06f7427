// The shared text helpers: trimming with a named blank set, ASCII letter
// case, whole-text integers and clock times.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "common/clock_time.h"
#include "common/text.h"

namespace trelvo::common {
namespace {

struct TrimSetCase {
  const char* name;
  std::string text;
  // A view owns no characters; the rows pass the named sets, which outlive them.
  std::string_view blanks;
  std::string expected;
};

class TrimSetTest : public ::testing::TestWithParam<TrimSetCase> {};

TEST_P(TrimSetTest, RemovesOnlyTheSetAtBothEnds) {
  EXPECT_EQ(trim(GetParam().text, GetParam().blanks), GetParam().expected);
}

// Trimming stops at the first character outside the set, even when a blank lies behind it. Under
// kSpaces the text "\ta \t" therefore keeps everything, including the space shielded by the last
// tab. Under kSpacesAndTabs a line break shields the text in the same way.
INSTANTIATE_TEST_SUITE_P(
    Sets, TrimSetTest,
    ::testing::Values(TrimSetCase{"Spaces", "  a b  ", kSpaces, "a b"},
                      TrimSetCase{"TabIsNoSpace", "\ta \t", kSpaces, "\ta \t"},
                      TrimSetCase{"SpacesAndTabs", " \ta b\t ", kSpacesAndTabs, "a b"},
                      TrimSetCase{"LineBreakIsNoTab", "\na\n", kSpacesAndTabs, "\na\n"},
                      TrimSetCase{"AsciiWhitespace", "\n\r a\v\f\t", kAsciiWhitespace, "a"},
                      TrimSetCase{"OnlyBlanks", " \t ", kSpacesAndTabs, ""},
                      TrimSetCase{"Empty", "", kSpaces, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AsciiCase, ComparesAndConvertsOnlyAsciiLetters) {
  EXPECT_TRUE(equalsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
  // The two characters differ by the same single bit as an upper and a lower case letter, so a
  // comparison that merely ignored that bit would call them equal.
  EXPECT_FALSE(equalsIgnoreCase("a[", "A{"));  // '[' and '{' are no letters
  // The accented letters differ in their UTF-8 bytes and are not folded; the next check keeps ã
  // the same and changes only the ASCII o.
  EXPECT_FALSE(equalsIgnoreCase("São", "SÃO"));
  EXPECT_TRUE(equalsIgnoreCase("São", "SãO"));
  EXPECT_EQ(toUpperAscii("São josé 1z"), "SãO JOSé 1Z");
  EXPECT_EQ(toLowerAscii("ID_CLIENTE É"), "id_cliente É");
}

struct IntegerCase {
  const char* name;
  std::string text;
  std::string_view blanks;
  // Holds nullopt when the text must be refused.
  std::optional<std::int64_t> expected;
};

class WholeIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(WholeIntegerTest, ReadsTheWholeTextOrNothing) {
  EXPECT_EQ(parseInteger<std::int64_t>(GetParam().text, GetParam().blanks), GetParam().expected);
}

// One sign at most is allowed, directly before the digits, and the blank set applies only outside
// them. The same "\t42" is refused under kSpaces and read once the set includes tabs. The last two
// rows stand at the lower limit of 64 bits and one past the upper.
INSTANTIATE_TEST_SUITE_P(
    Texts, WholeIntegerTest,
    ::testing::Values(IntegerCase{"Plain", "42", kSpaces, 42},
                      IntegerCase{"BlanksAround", "  42 ", kSpaces, 42},
                      IntegerCase{"TabNotInTheSet", "\t42", kSpaces, std::nullopt},
                      IntegerCase{"TabInTheSet", "\t42 ", kSpacesAndTabs, 42},
                      IntegerCase{"PlusSign", "+7", kSpaces, 7},
                      IntegerCase{"MinusSign", "-7", kSpaces, -7},
                      IntegerCase{"TwoSigns", "+-7", kSpaces, std::nullopt},
                      IntegerCase{"BlankAfterTheSign", "- 7", kSpaces, std::nullopt},
                      IntegerCase{"InnerBlank", "1 2", kSpaces, std::nullopt},
                      IntegerCase{"Hex", "0x10", kSpaces, std::nullopt},
                      IntegerCase{"Fraction", "1.0", kSpaces, std::nullopt},
                      IntegerCase{"Empty", "", kSpaces, std::nullopt},
                      IntegerCase{"SignOnly", "-", kSpaces, std::nullopt},
                      IntegerCase{"Smallest", "-9223372036854775808", kSpaces, INT64_MIN},
                      IntegerCase{"TooLarge", "9223372036854775808", kSpaces, std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WholeInteger, RangeIsTheTargetTypes) {
  EXPECT_EQ(parseInteger<int>("-2147483648", kSpaces), INT_MIN);
  // This number would fit 64 bits, so the refusal comes from the type asked for.
  EXPECT_EQ(parseInteger<int>("2147483648", kSpaces), std::nullopt);
}

struct ClockCase {
  const char* name;
  std::string text;
  ClockTimeForm form;
  std::optional<ClockTime> expected;
  std::string rest;  // what stays of the text when read
};

// One hour digit is enough here, and a point or a comma starts the fraction. Its digits are a
// count of milliseconds: ".5" means 5 ms, and a fourth digit makes the whole read fail.
const ClockTimeForm kRegional{':', false, ".,", true};
// Here the hour needs two digits and the fraction is a decimal part of the second: ".5" means 500
// ms, and ".123456" is cut to 123 ms.
const ClockTimeForm kStored{':', true, ".", false};
const ClockTimeForm kField{'.', false, "", false};

class ClockTimeTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTimeTest, ReadsTheTimeAtTheStart) {
  // A local view, because scanClockTime moves its start past what it has read.
  std::string_view text = GetParam().text;
  const auto t = scanClockTime(text, GetParam().form);
  // Has to stop the test on a mismatch, since the expected value is dereferenced further down.
  ASSERT_EQ(t.has_value(), GetParam().expected.has_value());
  if (!t) {
    EXPECT_EQ(text, GetParam().text) << "a failed read removes nothing";
    return;
  }
  const ClockTime& want = *GetParam().expected;
  EXPECT_EQ(t->hour, want.hour);
  EXPECT_EQ(t->minute, want.minute);
  EXPECT_EQ(t->second, want.second);
  EXPECT_EQ(t->millisecond, want.millisecond);
  EXPECT_EQ(text, GetParam().rest);
}

// A read covers only the start of the text, and what follows is left for the caller: "10:20 x"
// gives 10:20:00 and leaves " x". In the rows that expect nullopt, the last column is not
// compared.
INSTANTIATE_TEST_SUITE_P(
    Forms, ClockTimeTest,
    ::testing::Values(
        ClockCase{"HoursAndMinutes", "9:05", kRegional, ClockTime{9, 5, 0, 0}, ""},
        ClockCase{"MillisecondsAsCount", "23:59:59.5", kRegional, ClockTime{23, 59, 59, 5}, ""},
        ClockCase{"DecimalMarkStartsTheFraction", "10:20:30,125", kRegional,
                  ClockTime{10, 20, 30, 125}, ""},
        ClockCase{"FourMillisecondDigits", "10:20:30.1250", kRegional, std::nullopt, ""},
        ClockCase{"HourOutOfRange", "24:00", kRegional, std::nullopt, ""},
        ClockCase{"MinuteOutOfRange", "10:60", kRegional, std::nullopt, ""},
        ClockCase{"ThreeDigitHour", "010:00", kRegional, std::nullopt, ""},
        ClockCase{"NoMinutes", "10:", kRegional, std::nullopt, ""},
        ClockCase{"StoredFractionAsDecimals", "10:20:30.5Z", kStored, ClockTime{10, 20, 30, 500},
                  "Z"},
        ClockCase{"StoredExtraDigitsDropped", "10:20:30.123456", kStored,
                  ClockTime{10, 20, 30, 123}, ""},
        ClockCase{"StoredNeedsTwoDigits", "9:05:00", kStored, std::nullopt, ""},
        ClockCase{"StoredStopsBeforeWhatFollows", "10:20 x", kStored, ClockTime{10, 20, 0, 0},
                  " x"},
        ClockCase{"FieldSeparator", "7.30.15", kField, ClockTime{7, 30, 15, 0}, ""},
        ClockCase{"FieldHasNoFraction", "7.30.15.5", kField, ClockTime{7, 30, 15, 0}, ".5"},
        ClockCase{"OtherSeparator", "7:30", kField, std::nullopt, ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace trelvo::common
