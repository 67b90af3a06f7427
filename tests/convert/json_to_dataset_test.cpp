/*
 * Checks how a JSON object is written into dataset fields through TConverter, where ToDataSet
 * appends a row and ToRecord changes the current one. A table runs one member value against one
 * field of a given category and expects either the posted value or the exact refusal message. The
 * separate tests cover what spans several fields or calls: matching of member names, members that
 * are absent, and sources that are not objects. Refusals surface as EDataSetConverterException,
 * and its text is compared in full.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/converter.h"
#include "dataset_fixture.h"

namespace trelvo::convert {
namespace {

using namespace testing_support;
using common::DateTime;
using Json = nlohmann::ordered_json;

struct MemberCase {
  std::string name;
  FieldCategory category;
  std::string member;  // JSON text of the member value
  Value expected;      // the field's value after the row is posted
  std::string error;   // the failure text instead, when not empty
};

class JSONToDataSetFieldTest : public testing::TestWithParam<MemberCase> {};

TEST_P(JSONToDataSetFieldTest, SetsTheFieldOrRefuses) {
  const MemberCase& c = GetParam();
  // The field is declared in upper case while the member below is in lower case; the converter
  // looks members up by the lower-case field name, and the refusal message shows that form too.
  auto ds = makeDataset({def("CAMPO", c.category)});
  // The member is spliced in as raw JSON, so a row decides the JSON type as well as the value: 12
  // is a number, while "12" in quotes is a string.
  const Json source = Json::parse(R"({"campo":)" + c.member + "}");
  auto converter = TConverter::New()->JSON(source);
  if (!c.error.empty()) {
    try {
      converter->ToDataSet(*ds);
      // FAIL records the failure and returns from the test, so the state check after the catch
      // runs only when the converter did throw.
      FAIL() << "accepted " << c.member;
    } catch (const EDataSetConverterException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // The appended row is left being inserted, as it was when the field failed.
    EXPECT_EQ(ds->state(), db::DatasetState::Insert);
    return;
  }
  converter->ToDataSet(*ds);
  // The row must be posted even when the field was left null or ignored, so the count is checked
  // before the value.
  ASSERT_EQ(ds->recordCount(), 1u);
  EXPECT_TRUE(ds->field(0).value() == c.expected) << c.member;
}

// Builds the whole message expected for a refused value; the field name is fixed because the table
// uses a single field.
std::string refused(const std::string& text) {
  return "Valor [" + text + "] inválido para o campo [campo]";
}

// A default Value holds NULL. Rows that expect an error also use it as a filler, since the test
// returns before comparing values.
const Value kNullValue{};
const DateTime kDate{2024, 3, 5, 0, 0, 0, 0};
// A time without a date is stored on 1899-12-30, the day that stands for no date here.
const DateTime kTime{1899, 12, 30, 14, 7, 9, 0};
const DateTime kDateTime{2024, 3, 5, 14, 7, 9, 0};

// Categories differ in how they treat a bad value. Integer and LargeInt turn unreadable text into
// 0, and Integer does the same with 1.5 and with 3000000000, which does not fit 32 bits. SmallInt
// refuses 40000, Boolean leaves the field alone, and Float and Currency refuse any string, even
// "12.5". JSON null gives a NULL field except for Unsupported, which refuses it. TimeStamp reads
// only a time, and currency is rounded to four places, 1.23456 to 1.2346.
INSTANTIATE_TEST_SUITE_P(
    Categories, JSONToDataSetFieldTest,
    testing::ValuesIn(std::vector<MemberCase>{
        {"TextFromString", FieldCategory::Text, R"("abc")", Value{std::string("abc")}, ""},
        {"TextFromNumber", FieldCategory::Text, "12", Value{std::string("12")}, ""},
        {"TextFromTrue", FieldCategory::Text, "true", Value{std::string("true")}, ""},
        {"TextFromNull", FieldCategory::Text, "null", kNullValue, ""},
        {"MemoFromString", FieldCategory::Memo, R"("a\nb")", Value{std::string("a\nb")}, ""},
        {"IntegerFromString", FieldCategory::Integer, R"("42")", Value{std::int64_t{42}}, ""},
        {"IntegerFromNumber", FieldCategory::Integer, "-7", Value{std::int64_t{-7}}, ""},
        {"IntegerFromLettersIsZero", FieldCategory::Integer, R"("abc")", Value{std::int64_t{0}},
         ""},
        {"IntegerFromFractionIsZero", FieldCategory::Integer, "1.5", Value{std::int64_t{0}}, ""},
        {"IntegerBeyondRangeIsZero", FieldCategory::Integer, "3000000000", Value{std::int64_t{0}},
         ""},
        {"IntegerFromNull", FieldCategory::Integer, "null", kNullValue, ""},
        {"SmallIntOutOfRangeFails", FieldCategory::SmallInt, "40000", kNullValue, refused("40000")},
        {"LargeIntFromString", FieldCategory::LargeInt, R"("9000000000")",
         Value{std::int64_t{9000000000}}, ""},
        {"LargeIntFromLettersIsZero", FieldCategory::LargeInt, R"("x")", Value{std::int64_t{0}},
         ""},
        {"BooleanTrue", FieldCategory::Boolean, "true", Value{true}, ""},
        {"BooleanFalse", FieldCategory::Boolean, "false", Value{false}, ""},
        {"BooleanFromText", FieldCategory::Boolean, R"("True")", Value{true}, ""},
        {"BooleanFromOne", FieldCategory::Boolean, "1", Value{true}, ""},
        {"BooleanFromZero", FieldCategory::Boolean, "0", Value{false}, ""},
        {"BooleanUnconvertibleLeftAlone", FieldCategory::Boolean, R"("talvez")", kNullValue, ""},
        {"BooleanFromNull", FieldCategory::Boolean, "null", kNullValue, ""},
        {"FloatFromNumber", FieldCategory::Float, "250.5", Value{250.5}, ""},
        {"FloatFromInteger", FieldCategory::Float, "3", Value{3.0}, ""},
        {"FloatFromLettersFails", FieldCategory::Float, R"("abc")", kNullValue, refused("abc")},
        {"FloatFromNumericTextFails", FieldCategory::Float, R"("12.5")", kNullValue,
         refused("12.5")},
        {"FloatFromNull", FieldCategory::Float, "null", kNullValue, ""},
        {"DecimalFromNumber", FieldCategory::Decimal, "-0.25",
         Value{common::Decimal::parse("-0.25", '.')}, ""},
        {"CurrencyRoundedToFourPlaces", FieldCategory::Currency, "1.23456",
         Value{common::Decimal::parse("1.2346", '.')}, ""},
        {"CurrencyFromTextFails", FieldCategory::Currency, R"("1234,50")", kNullValue,
         refused("1234,50")},
        {"Date", FieldCategory::Date, R"("2024-03-05")", Value{kDate}, ""},
        {"DateSeparatorsNotChecked", FieldCategory::Date, R"("2024/03/05")", Value{kDate}, ""},
        {"DateThatDoesNotExistFails", FieldCategory::Date, R"("2023-02-29")", kNullValue,
         refused("2023-02-29")},
        {"DateTooShortFails", FieldCategory::Date, R"("2024-3-5")", kNullValue,
         refused("2024-3-5")},
        {"DateFromNumberFails", FieldCategory::Date, "20240305", kNullValue, refused("20240305")},
        {"DateFromNull", FieldCategory::Date, "null", kNullValue, ""},
        {"Time", FieldCategory::Time, R"("14:07:09")", Value{kTime}, ""},
        {"TimeHour25Fails", FieldCategory::Time, R"("25:00:00")", kNullValue, refused("25:00:00")},
        {"TimeStampTakesTheTime", FieldCategory::TimeStamp, R"("14:07:09")", Value{kTime}, ""},
        {"DateTime", FieldCategory::DateTime, R"("2024-03-05 14:07:09")", Value{kDateTime}, ""},
        {"DateTimeWithoutTimeFails", FieldCategory::DateTime, R"("2024-03-05")", kNullValue,
         refused("2024-03-05")},
        {"BlobFromBytes", FieldCategory::Blob, "[1,2,255]", Value{db::Bytes{1, 2, 255}}, ""},
        {"BlobFromEmptyArray", FieldCategory::Blob, "[]", Value{db::Bytes{}}, ""},
        {"BlobByteOutOfRangeFails", FieldCategory::Blob, "[1,256]", kNullValue, refused("")},
        {"BlobFromTextFails", FieldCategory::Blob, R"("AQL/")", kNullValue, refused("AQL/")},
        {"BlobFromNull", FieldCategory::Blob, "null", kNullValue, ""},
        {"UnsupportedFails", FieldCategory::Unsupported, R"("x")", kNullValue, refused("x")},
        {"UnsupportedNullFails", FieldCategory::Unsupported, "null", kNullValue, refused("null")},
        {"NestedOfUnknownOriginIgnored", FieldCategory::NestedDataset, R"({"a":1})", kNullValue,
         ""},
    }),
    [](const auto& row) { return row.param.name; });

// Puts the two outcomes side by side: the same text abc becomes 0 in an integer field without any
// error, yet raises one in a float field.
TEST(JSONToDataSetTest, NonNumericTextIsZeroForIntegersButFailsForFloats) {
  auto ds =
      makeDataset({def("QUANTIDADE", FieldCategory::Integer), def("VALOR", FieldCategory::Float)});
  // VALOR has no member here and is skipped, so this row posts normally before the failing call
  // starts another.
  TConverter::New()->JSON(Json::parse(R"({"quantidade":"abc"})"))->ToDataSet(*ds);
  EXPECT_TRUE(ds->field(0).value() == Value{std::int64_t{0}});
  try {
    TConverter::New()->JSON(Json::parse(R"({"valor":"abc"})"))->ToDataSet(*ds);
    FAIL() << "a float took a text";
  } catch (const EDataSetConverterException& e) {
    EXPECT_EQ(std::string(e.what()), "Valor [abc] inválido para o campo [valor]");
  }
}

// Members whose names are not entirely in lower case are passed over without an error, so a
// wrongly cased name shows up only as a NULL field.
TEST(JSONToDataSetTest, MemberNamesMatchOnlyInLowerCase) {
  auto ds = makeDataset({def("ID", FieldCategory::Integer), def("NOME", FieldCategory::Text)});
  TConverter::New()->JSON(Json::parse(R"({"ID":5,"Nome":"x"})"))->ToDataSet(*ds);
  EXPECT_TRUE(ds->field(0).isNull());
  EXPECT_TRUE(ds->field(1).isNull());
  // This appends a second row and leaves the cursor on it, which is why the reads below see 5 and
  // x and not the NULLs of the first row.
  TConverter::New()->JSON(Json::parse(R"({"id":5,"nome":"x"})"))->ToDataSet(*ds);
  EXPECT_EQ(ds->field(0).asInt64(), 5);
  EXPECT_EQ(ds->field(1).asText(), "x");
}

TEST(JSONToDataSetTest, MissingMembersLeaveFieldsAsTheyAre) {
  auto ds = makeDataset({def("ID", FieldCategory::Integer), def("NOME", FieldCategory::Text)});
  addRow(*ds, {Value{std::int64_t{1}}, Value{std::string("antes")}});
  // ToRecord works on the row just added. An absent member differs from a null one: it leaves the
  // old text antes in place while the id changes from 1 to 9.
  TConverter::New()->JSON(Json::parse(R"({"id":9})"))->ToRecord(*ds);
  EXPECT_EQ(ds->field(0).asInt64(), 9);
  EXPECT_EQ(ds->field(1).asText(), "antes");
}

TEST(JSONToDataSetTest, MissingSourceFails) {
  auto ds = makeDataset({def("ID", FieldCategory::Integer)});
  // A null value, a string and a number are all refused with the same message, because none of
  // them is an object with members to read.
  for (const Json& source : {Json(), Json("texto"), Json(12)}) {
    try {
      TConverter::New()->JSON(source)->ToDataSet(*ds);
      FAIL() << "wrote without a JSON source";
    } catch (const EDataSetConverterException& e) {
      EXPECT_EQ(std::string(e.what()), "JSON Value Uninformed.");
    }
  }
  // JSON called without an argument sets no source, and ToRecord must refuse that just as
  // ToDataSet does. The count below confirms that none of the refused calls posted a row.
  EXPECT_THROW(TConverter::New()->JSON()->ToRecord(*ds), EDataSetConverterException);
  EXPECT_EQ(ds->recordCount(), 0u);
}

}  // namespace
}  // namespace trelvo::convert
