/*
 * Checks the JSON that dataset rows turn into. A table runs one field of each listed category
 * through a one-row dataset and compares the exact JSON text, null values included. Further tests
 * build larger datasets to check regional settings, member order and repeated names, the cursor
 * before and after a conversion, and the failures. The last ones put a dataset inside a field,
 * where the field's origin selects an array, an object or no member at all.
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

// The flag at the end decides how `expected` is read. It defaults to false, so a row for a
// successful conversion can leave it out.
struct FieldCase {
  std::string name;
  FieldCategory category;
  std::string origin;
  Value value;
  std::string expected;  // the row object as JSON text, or the failure text
  bool fails = false;
};

// The 500 ms are there on purpose: the expected texts stop at the seconds, so a fraction that
// slipped through would fail the time rows.
const DateTime kMarch5{2024, 3, 5, 14, 7, 9, 500};

class DataSetToJSONFieldTest : public testing::TestWithParam<FieldCase> {};

// The dataset holds a single row, so the array form must be the object form in square brackets,
// and one expected text serves both calls.
TEST_P(DataSetToJSONFieldTest, WritesTheMemberForTheCategory) {
  const FieldCase& c = GetParam();
  auto ds = makeDataset({def("CAMPO", c.category, c.origin)});
  addRow(*ds, {c.value});
  auto converter = TConverter::New()->DataSet(*ds);
  // FAIL records the failure and returns from the test, so it is reached only if the conversion
  // did not throw. The message is compared in full, with the field name in lower case.
  if (c.fails) {
    try {
      converter->AsJSONObject();
      FAIL() << "converted a field of an unsupported type";
    } catch (const EDataSetConverterException& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
    return;
  }
  EXPECT_EQ(converter->AsJSONObject().dump(), c.expected);
  EXPECT_EQ(converter->AsJSONArray().dump(), "[" + c.expected + "]");
}

// A default-built Value is null. What null turns into depends on the category: "" for text and
// memo, 0 for integers and Float, false or 0 for Boolean, [] for Blob, but a JSON null for
// Decimal, Currency and the date and time categories.
const Value kNull{};

// Currency is written as a string with two to four decimals: 10.0 gives "10,00", 0.125 gives
// "0,125" and 1.23456 rounds to "1,2346". Float stays a number of at most 15 significant digits,
// so 0.1 + 0.2, stored as 0.30000000000000004, gives 0.3, and 250.0 loses its fraction.
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so LargeInt must not pass through one.
INSTANTIATE_TEST_SUITE_P(
    Categories, DataSetToJSONFieldTest,
    testing::ValuesIn(std::vector<FieldCase>{
        {"Text", FieldCategory::Text, "", Value{std::string("São Paulo")},
         R"({"campo":"São Paulo"})"},
        {"TextNullIsEmpty", FieldCategory::Text, "", kNull, R"({"campo":""})"},
        {"Memo", FieldCategory::Memo, "", Value{std::string("a\nb")}, R"({"campo":"a\nb"})"},
        {"MemoNullIsEmpty", FieldCategory::Memo, "", kNull, R"({"campo":""})"},
        {"SmallInt", FieldCategory::SmallInt, "", Value{std::int64_t{-7}}, R"({"campo":-7})"},
        {"Integer", FieldCategory::Integer, "", Value{std::int64_t{42}}, R"({"campo":42})"},
        {"IntegerNullIsZero", FieldCategory::Integer, "", kNull, R"({"campo":0})"},
        {"LargeIntKeepsAllDigits", FieldCategory::LargeInt, "",
         Value{std::int64_t{9007199254740993}}, R"({"campo":9007199254740993})"},
        {"LargeIntNullIsZero", FieldCategory::LargeInt, "", kNull, R"({"campo":0})"},
        {"BooleanTrue", FieldCategory::Boolean, "", Value{true}, R"({"campo":true})"},
        {"BooleanNullIsFalse", FieldCategory::Boolean, "", kNull, R"({"campo":false})"},
        {"BooleanOriginBoolean", FieldCategory::Boolean, " boolean ", Value{true},
         R"({"campo":true})"},
        {"BooleanOriginInteger", FieldCategory::Boolean, "Integer", Value{true}, R"({"campo":1})"},
        {"BooleanOriginIntegerFalse", FieldCategory::Boolean, "INTEGER", Value{false},
         R"({"campo":0})"},
        {"BooleanOriginIntegerNull", FieldCategory::Boolean, "integer", kNull, R"({"campo":0})"},
        {"FloatFraction", FieldCategory::Float, "", Value{1234.5}, R"({"campo":1234.5})"},
        {"FloatTenth", FieldCategory::Float, "", Value{0.1}, R"({"campo":0.1})"},
        {"FloatWholeHasNoFraction", FieldCategory::Float, "", Value{250.0}, R"({"campo":250})"},
        {"FloatFifteenDigits", FieldCategory::Float, "", Value{0.1 + 0.2}, R"({"campo":0.3})"},
        {"FloatLarge", FieldCategory::Float, "", Value{1e20}, R"({"campo":1e+20})"},
        {"FloatNullIsZero", FieldCategory::Float, "", kNull, R"({"campo":0})"},
        {"Decimal", FieldCategory::Decimal, "", Value{-12.75}, R"({"campo":-12.75})"},
        {"DecimalNullIsNull", FieldCategory::Decimal, "", kNull, R"({"campo":null})"},
        {"CurrencyTwoDecimals", FieldCategory::Currency, "", Value{1234.5},
         R"({"campo":"1234,50"})"},
        {"CurrencyWhole", FieldCategory::Currency, "", Value{10.0}, R"({"campo":"10,00"})"},
        {"CurrencyFourDecimals", FieldCategory::Currency, "", Value{1.23456},
         R"({"campo":"1,2346"})"},
        {"CurrencyThreeDecimals", FieldCategory::Currency, "", Value{0.125},
         R"({"campo":"0,125"})"},
        {"CurrencyNegative", FieldCategory::Currency, "", Value{-5.5}, R"({"campo":"-5,50"})"},
        {"CurrencyNullIsNull", FieldCategory::Currency, "", kNull, R"({"campo":null})"},
        {"Date", FieldCategory::Date, "", Value{kMarch5}, R"({"campo":"2024-03-05"})"},
        {"DateNullIsNull", FieldCategory::Date, "", kNull, R"({"campo":null})"},
        {"Time", FieldCategory::Time, "", Value{kMarch5}, R"({"campo":"14:07:09"})"},
        {"TimeNullIsNull", FieldCategory::Time, "", kNull, R"({"campo":null})"},
        {"TimeStampKeepsOnlyTheTime", FieldCategory::TimeStamp, "", Value{kMarch5},
         R"({"campo":"14:07:09"})"},
        {"TimeStampNullIsNull", FieldCategory::TimeStamp, "", kNull, R"({"campo":null})"},
        {"DateTimeWithoutFraction", FieldCategory::DateTime, "", Value{kMarch5},
         R"({"campo":"2024-03-05 14:07:09"})"},
        {"DateTimeNullIsNull", FieldCategory::DateTime, "", kNull, R"({"campo":null})"},
        {"BlobBytes", FieldCategory::Blob, "", Value{db::Bytes{1, 2, 255}},
         R"({"campo":[1,2,255]})"},
        {"BlobNullIsEmptyArray", FieldCategory::Blob, "", kNull, R"({"campo":[]})"},
        {"NestedWithoutDataset", FieldCategory::NestedDataset, "JSONArray", kNull, "{}"},
        {"UnsupportedFails", FieldCategory::Unsupported, "", Value{std::string("x")},
         "Cannot find type for field \"campo\"", true},
    }),
    [](const auto& row) { return row.param.name; });

// Settings with a point as decimal mark and a dot between time parts.
common::RegionalSettings otherSettings() {
  // Starts from the defaults and changes just the separators, each to a character that would be
  // visible in the output if it were used.
  common::RegionalSettings rs;
  rs.decimalSeparator = '.';
  rs.thousandSeparator = ',';
  rs.timeSeparator = '.';
  return rs;
}

// The settings belong to the dataset and reach only some categories. Currency becomes "10.00" and
// the time "14.07.09", while DateTime keeps its colons and Float is a plain JSON number.
TEST(DataSetToJSONRegionalTest, CurrencyAndTimeFollowTheDatasetSettings) {
  auto ds =
      makeDataset({def("VALOR", FieldCategory::Currency), def("HORA", FieldCategory::Time),
                   def("QUANDO", FieldCategory::DateTime), def("PESO", FieldCategory::Float)});
  ds->setRegional(otherSettings());
  addRow(*ds, {Value{10.0}, Value{kMarch5}, Value{kMarch5}, Value{1234.5}});
  EXPECT_EQ(
      AsJSONArray(*ds).dump(),
      R"([{"valor":"10.00","hora":"14.07.09","quando":"2024-03-05 14:07:09","peso":1234.5}])");
}

// Callers must expect null, not an empty array, when there are no rows. A single row still comes
// as an array of one, so the shape does not change between one row and many.
TEST(DataSetToJSONTest, NoRowsGiveNullAndOneRowAnArrayOfOne) {
  auto ds = makeDataset({def("ID_CLIENTE", FieldCategory::Integer)});
  EXPECT_TRUE(AsJSONArray(*ds).is_null());
  EXPECT_TRUE(TConverter::New()->DataSet(*ds)->AsJSONObject().is_null());
  addRow(*ds, {Value{std::int64_t{5}}});
  EXPECT_EQ(AsJSONArray(*ds).dump(), R"([{"id_cliente":5}])");
}

// The field names are in mixed case and out of alphabetical order, so sorting or keeping the case
// would show. The null id in the second row comes out as 0 and is not left out.
TEST(DataSetToJSONTest, MembersFollowTheFieldOrderInLowerCase) {
  auto ds = makeDataset({def("Zeta", FieldCategory::Integer), def("ALFA", FieldCategory::Text),
                         def("id_Cliente", FieldCategory::Integer)});
  addRow(*ds, {Value{std::int64_t{1}}, Value{std::string("a")}, Value{std::int64_t{2}}});
  addRow(*ds, {Value{std::int64_t{3}}, Value{std::string("b")}, kNull});
  EXPECT_EQ(AsJSONArray(*ds).dump(),
            R"([{"zeta":1,"alfa":"a","id_cliente":2},{"zeta":3,"alfa":"b","id_cliente":0}])");
}

TEST(DataSetToJSONTest, TwoFieldsOfOneNameGiveTwoMembersInFieldOrder) {
  // As a query that selects the same column twice.
  auto ds = makeDataset({def("SEQUENCIAL_TIPO_CLIENTE", FieldCategory::Integer),
                         def("CIDADE", FieldCategory::Text),
                         def("sequencial_tipo_cliente", FieldCategory::Integer)});
  addRow(*ds, {Value{std::int64_t{7}}, Value{std::string("Campinas")}, kNull});
  const auto object = TConverter::New()->DataSet(*ds)->AsJSONObject();
  // ordered_json looks a key up before it inserts by operator[] or emplace, so setting members by
  // name would merge the two equal ones and leave 2. Both must survive, the second with its own
  // value, a null integer written as 0.
  EXPECT_EQ(object.size(), 3u);
  EXPECT_EQ(object.dump(),
            R"({"sequencial_tipo_cliente":7,"cidade":"Campinas","sequencial_tipo_cliente":0})");
  EXPECT_EQ(AsJSONArray(*ds).dump(), "[" + object.dump() + "]");
}

TEST(DataSetToJSONTest, ObjectIsTheCurrentRow) {
  auto ds = makeDataset({def("N", FieldCategory::Integer)});
  for (std::int64_t i = 1; i <= 3; ++i) addRow(*ds, {Value{i}});
  // Row 2 is neither the first nor the last, so an object taken from either end would give another
  // number.
  ds->setRecNo(2);
  EXPECT_EQ(TConverter::New()->DataSet(*ds)->AsJSONObject().dump(), R"({"n":2})");
}

// Building the array walks all rows from the first, wherever the cursor stands, and then puts the
// cursor back on row 2.
TEST(DataSetToJSONTest, ArrayKeepsThePosition) {
  auto ds = makeDataset({def("N", FieldCategory::Integer)});
  for (std::int64_t i = 1; i <= 3; ++i) addRow(*ds, {Value{i}});
  ds->setRecNo(2);
  EXPECT_EQ(AsJSONArray(*ds).dump(), R"([{"n":1},{"n":2},{"n":3}])");
  EXPECT_EQ(ds->recNo(), 2u);
}

// The category alone makes the conversion fail, since the RAW values are null. The first row
// already throws, so without the restore the cursor would be left there instead of on row 3.
TEST(DataSetToJSONTest, FailureRestoresThePositionAndGivesNoResult) {
  auto ds = makeDataset({def("N", FieldCategory::Integer), def("RAW", FieldCategory::Unsupported)});
  for (std::int64_t i = 1; i <= 3; ++i) addRow(*ds, {Value{i}, kNull});
  ds->setRecNo(3);
  EXPECT_THROW(AsJSONArray(*ds), EDataSetConverterException);
  EXPECT_EQ(ds->recNo(), 3u);
}

// The source is checked when a result is asked for, not when the converter is made, so DataSet()
// without an argument succeeds.
TEST(DataSetToJSONTest, MissingSourceFails) {
  auto converter = TConverter::New()->DataSet();
  // Both methods have the same signature, which lets the list deduce one pointer-to-member type
  // and the body run once for each.
  for (auto call : {&IDataSetConverter::AsJSONArray, &IDataSetConverter::AsJSONObject}) {
    try {
      ((*converter).*call)();
      FAIL() << "converted without a dataset";
    } catch (const EDataSetConverterException& e) {
      EXPECT_EQ(std::string(e.what()), "DataSet Uninformed.");
    }
  }
}

// A dataset with one field DETALHES holding `nested`, read with `origin`.
std::shared_ptr<db::Dataset> withNested(const std::string& origin,
                                        std::shared_ptr<db::Dataset> nested) {
  // The nested pointer is moved into the row. A caller that passes a copy still shares the inner
  // dataset, so the cursor position it set there counts in the conversion.
  auto ds = makeDataset(
      {def("ID", FieldCategory::Integer), def("DETALHES", FieldCategory::NestedDataset, origin)});
  addRow(*ds, {Value{std::int64_t{1}}, Value{std::move(nested)}});
  return ds;
}

std::shared_ptr<db::Dataset> twoItems() {
  auto items = makeDataset({def("ITEM", FieldCategory::Text)});
  addRow(*items, {Value{std::string("a")}});
  addRow(*items, {Value{std::string("b")}});
  return items;
}

// With the array origin all inner rows are written; with the object origin only the inner current
// row, here "b". The origin is matched without regard to case or leading spaces. An empty origin
// drops the member altogether instead of writing null.
TEST(DataSetToJSONNestedTest, WritesByOrigin) {
  EXPECT_EQ(AsJSONArray(*withNested("JSONArray", twoItems())).dump(),
            R"([{"id":1,"detalhes":[{"item":"a"},{"item":"b"}]}])");
  auto items = twoItems();
  items->setRecNo(2);
  EXPECT_EQ(AsJSONArray(*withNested(" jsonobject", items)).dump(),
            R"([{"id":1,"detalhes":{"item":"b"}}])");
  EXPECT_EQ(AsJSONArray(*withNested("", twoItems())).dump(), R"([{"id":1}])");
}

// Unlike an outer dataset without rows, which gives null, an empty nested one leaves its member
// out. Readers of the JSON therefore cannot count on "detalhes" being present.
TEST(DataSetToJSONNestedTest, EmptyNestedDatasetAddsNoMember) {
  auto empty = makeDataset({def("ITEM", FieldCategory::Text)});
  EXPECT_EQ(AsJSONArray(*withNested("JSONArray", empty)).dump(), R"([{"id":1}])");
  EXPECT_EQ(AsJSONArray(*withNested("JSONObject", empty)).dump(), R"([{"id":1}])");
}

}  // namespace
}  // namespace trelvo::convert
