/*
 * Checks how JSON is written into datasets, who keeps a converter's source alive, and how a
 * field's origin text is turned into a role. A converter is made with TConverter::New(), given a
 * source and then told to write: ToRecord edits rows that exist, while ToDataSet appends. For a
 * nested dataset field the origin decides whether a JSON array replaces the inner rows or an
 * object edits the inner current row. A round trip ties both directions together by converting
 * rows to JSON, loading them into a second dataset and comparing the two.
 */
#include "convert/converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset_fixture.h"

namespace trelvo::convert {
namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

// Gives ids 1 to 3 with the names n1 to n3, so a test can tell untouched rows from written ones.
std::shared_ptr<db::Dataset> threeRows() {
  auto ds = makeDataset({def("ID", FieldCategory::Integer), def("NOME", FieldCategory::Text)});
  for (std::int64_t i = 1; i <= 3; ++i) addRow(*ds, {Value{i}, Value{"n" + std::to_string(i)}});
  return ds;
}

// Expects the name in the second field. The walk moves the cursor to the end, so callers that care
// about the position must set it again.
std::vector<std::string> names(db::Dataset& ds) {
  std::vector<std::string> out;
  for (ds.first(); !ds.eof(); ds.next()) out.push_back(ds.field(1).asText());
  return out;
}

const Json kThreeNames = Json::parse(R"([{"nome":"a"},{"nome":"b"},{"nome":"c"}])");

TEST(JSONConverterRowsTest, ToRecordEditsRowsOneToThreeInTurn) {
  auto ds = threeRows();
  // Starting on the last row shows that an array source is written from row 1 on, not from the
  // current row.
  ds->setRecNo(3);
  TConverter::New()->JSON(kThreeNames)->ToRecord(*ds);
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"a", "b", "c"}));
  // The source has no "id" member, and a field without a member keeps its value. After the walk in
  // names() the field still reads the last row, hence 3.
  EXPECT_EQ(ds->field(0).asInt64(), 3) << "ids are kept";
}

TEST(JSONConverterRowsTest, ToDataSetAppendsEveryObject) {
  auto ds = threeRows();
  TConverter::New()->JSON(kThreeNames)->ToDataSet(*ds);
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"n1", "n2", "n3", "a", "b", "c"}));

  auto empty = makeDataset({def("ID", FieldCategory::Integer), def("NOME", FieldCategory::Text)});
  TConverter::New()->JSON(kThreeNames)->ToDataSet(*empty);
  EXPECT_EQ(names(*empty), (std::vector<std::string>{"a", "b", "c"}));
}

// With no row to edit, ToRecord inserts one. The second half shows the same rule one level down,
// for an object written into an empty nested dataset.
TEST(JSONConverterRowsTest, ToRecordOnAnEmptyDatasetInsertsTheRow) {
  auto ds = makeDataset({def("ID", FieldCategory::Integer), def("NOME", FieldCategory::Text)});
  TConverter::New()->JSON(Json::parse(R"({"nome":"a"})"))->ToRecord(*ds);
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"a"}));

  auto nested = makeDataset({def("ITEM", FieldCategory::Text)});
  auto parent = makeDataset({def("DETALHES", FieldCategory::NestedDataset, "JSONObject")});
  // The test keeps its own pointer to the nested dataset, so rows written through the parent can
  // be read from it directly.
  addRow(*parent, {Value{nested}});
  TConverter::New()->JSON(Json::parse(R"({"detalhes":{"item":"x"}})"))->ToRecord(*parent);
  EXPECT_EQ(AsJSONArray(*nested).dump(), R"([{"item":"x"}])");
}

// An object stands for a single row: ToRecord changes the current one, here row 2, and ToDataSet
// adds one, taking the count from 3 to 4.
TEST(JSONConverterRowsTest, ObjectSourceWritesOneRow) {
  auto ds = threeRows();
  ds->setRecNo(2);
  TConverter::New()->JSON(Json::parse(R"({"nome":"x"})"))->ToRecord(*ds);
  EXPECT_EQ(names(*ds), (std::vector<std::string>{"n1", "x", "n3"}));
  TConverter::New()->JSON(Json::parse(R"({"nome":"y"})"))->ToDataSet(*ds);
  EXPECT_EQ(ds->recordCount(), 4u);
}

// Inner arrays are flattened in place: two objects in the inner array plus one beside it make
// three rows.
TEST(JSONConverterRowsTest, NestedArraysAreWalked) {
  auto ds = makeDataset({def("NOME", FieldCategory::Text)});
  TConverter::New()
      ->JSON(Json::parse(R"([[{"nome":"a"},{"nome":"b"}],{"nome":"c"}])"))
      ->ToDataSet(*ds);
  EXPECT_EQ(ds->recordCount(), 3u);
}

// Elements are written as they are met and nothing is rolled back, so the row made before the
// scalar 1 remains.
TEST(JSONConverterRowsTest, ScalarArrayElementIsAnInvalidCast) {
  auto ds = makeDataset({def("NOME", FieldCategory::Text)});
  EXPECT_THROW(TConverter::New()->JSON(Json::parse(R"([{"nome":"a"},1])"))->ToDataSet(*ds),
               EInvalidCast);
  EXPECT_EQ(ds->recordCount(), 1u);
}

// Zero levels give the bare object, two give [[{"nome":"a"}]]. Json::array is spelled out because
// a braced list alone may be taken for a copy or for an object.
Json wrappedInArrays(int levels) {
  Json json = Json::parse(R"({"nome":"a"})");
  for (int i = 0; i < levels; ++i) json = Json::array({std::move(json)});
  return json;
}

// The limit is inclusive: kMaxArrayNesting levels still load, one more is refused. The count stays
// at 1 afterwards, so the refused source wrote no row.
TEST(JSONConverterRowsTest, DeeplyNestedArraysAreRefused) {
  auto ds = makeDataset({def("NOME", FieldCategory::Text)});
  TConverter::New()->JSON(wrappedInArrays(kMaxArrayNesting))->ToDataSet(*ds);
  EXPECT_EQ(ds->recordCount(), 1u);
  try {
    TConverter::New()->JSON(wrappedInArrays(kMaxArrayNesting + 1))->ToDataSet(*ds);
    FAIL() << "walked arrays nested too deep";
  } catch (const EDataSetConverterException& e) {
    EXPECT_EQ(std::string(e.what()), "JSON nesting too deep");
  }
  EXPECT_EQ(ds->recordCount(), 1u);
}

// Uses one converter twice, since ToRecord could leave it in edit mode when it throws. If it did,
// the second call would overwrite the existing row and the count would stay at 1 instead of
// reaching 2.
TEST(JSONConverterRowsTest, RecordModeEndsWithTheFailedCall) {
  auto ds = makeDataset({def("VALOR", FieldCategory::Float)});
  addRow(*ds, {Value{1.0}});
  auto converter = TConverter::New()->JSON(Json::parse(R"({"valor":"abc"})"));
  EXPECT_THROW(converter->ToRecord(*ds), EDataSetConverterException);
  EXPECT_EQ(ds->state(), db::DatasetState::Edit);
  // The failed write leaves the row open in Edit state, and ending that edit is up to the caller.
  ds->cancel();
  converter->Source(Json::parse(R"({"valor":2.5})"))->ToDataSet(*ds);
  EXPECT_EQ(ds->recordCount(), 2u) << "a later ToDataSet appends again";
}

// An empty list gives a dataset that has the field but no rows.
std::shared_ptr<db::Dataset> items(std::initializer_list<const char*> values) {
  auto ds = makeDataset({def("ITEM", FieldCategory::Text)});
  for (const char* v : values) addRow(*ds, {Value{std::string(v)}});
  return ds;
}

// Builds one outer row around the nested dataset. A caller that wants to inspect the inner rows
// afterwards passes a copy of its pointer and keeps the original.
std::shared_ptr<db::Dataset> parentOf(std::shared_ptr<db::Dataset> nested,
                                      const std::string& origin) {
  auto ds = makeDataset(
      {def("ID", FieldCategory::Integer), def("DETALHES", FieldCategory::NestedDataset, origin)});
  addRow(*ds, {Value{std::int64_t{1}}, Value{std::move(nested)}});
  return ds;
}

// The two old rows disappear although the array has one element; the rows are not matched up one
// by one.
TEST(JSONConverterNestedTest, ArrayReplacesTheNestedRows) {
  auto nested = items({"a", "b"});
  auto ds = parentOf(nested, "JSONArray");
  TConverter::New()->JSON(Json::parse(R"({"detalhes":[{"item":"x"}]})"))->ToRecord(*ds);
  EXPECT_EQ(AsJSONArray(*nested).dump(), R"([{"item":"x"}])");
}

TEST(JSONConverterNestedTest, ObjectEditsTheNestedCurrentRow) {
  auto nested = items({"a", "b"});
  // Row 2 is chosen so that an edit of the first row would show up as a failure.
  nested->setRecNo(2);
  auto ds = parentOf(nested, "JSONObject");
  TConverter::New()->JSON(Json::parse(R"({"detalhes":{"item":"x"}})"))->ToRecord(*ds);
  EXPECT_EQ(AsJSONArray(*nested).dump(), R"([{"item":"a"},{"item":"x"}])");
}

// Both origins refuse null and plain text. The message names the outer field in lower case, not
// the inner ITEM, and shows the offending value, with null written as the word "null".
TEST(JSONConverterNestedTest, WrongKindOrNullFailsWithTheOuterField) {
  for (const char* origin : {"JSONArray", "JSONObject"}) {
    for (const char* source : {R"({"detalhes":null})", R"({"detalhes":"abc"})"}) {
      auto ds = parentOf(items({"a"}), origin);
      try {
        TConverter::New()->JSON(Json::parse(source))->ToRecord(*ds);
        FAIL() << origin << " took " << source;
      } catch (const EDataSetConverterException& e) {
        const std::string text = Json::parse(source)["detalhes"].is_null() ? "null" : "abc";
        EXPECT_EQ(std::string(e.what()), "Valor [" + text + "] inválido para o campo [detalhes]");
      }
    }
  }
}

TEST(ConverterSourceTest, SourceReturnsTheSameConverter) {
  auto ds = threeRows();
  auto converter = TConverter::New()->DataSet();
  EXPECT_EQ(converter->Source(*ds).get(), converter.get());
  auto json = TConverter::New()->JSON();
  EXPECT_EQ(json->Source(kThreeNames).get(), json.get());
}

// The pointer is moved in and the second argument is true, so the converter is the sole owner. The
// weak pointer tells when the dataset is destroyed without keeping it alive itself.
TEST(ConverterSourceTest, OwnedDatasetLivesAsLongAsTheConverter) {
  auto ds = threeRows();
  std::weak_ptr<db::Dataset> watch = ds;
  auto converter = TConverter::New()->DataSet(std::move(ds), true);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(converter->AsJSONArray().size(), 3u);
  converter->Source(*items({}));  // a new source lets go of the owned one
  EXPECT_TRUE(watch.expired());
}

// The pointer is passed by copy, yet with false the converter holds no share: once ds is reset,
// nobody owns the dataset.
TEST(ConverterSourceTest, DatasetNotOwnedIsOnlyObserved) {
  auto ds = threeRows();
  std::weak_ptr<db::Dataset> watch = ds;
  auto converter = TConverter::New()->DataSet(ds, false);
  ds.reset();
  EXPECT_TRUE(watch.expired());
}

// The JSON variant of the ownership rule; here the source is released by destroying the converter
// instead of replacing its source.
TEST(ConverterSourceTest, OwnedJSONLivesAsLongAsTheConverter) {
  auto json = std::make_shared<Json>(kThreeNames);
  std::weak_ptr<Json> watch = json;
  auto converter = TConverter::New()->JSON(std::move(json), true);
  auto ds = makeDataset({def("NOME", FieldCategory::Text)});
  converter->ToDataSet(*ds);
  EXPECT_EQ(ds->recordCount(), 3u);
  converter.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(ConverterRoundTripTest, RowsSurviveDatasetToJSONToDataset) {
  std::vector<FieldDef> defs = {
      def("T", FieldCategory::Text),      def("I", FieldCategory::Integer),
      def("L", FieldCategory::LargeInt),  def("B", FieldCategory::Boolean),
      def("F", FieldCategory::Float),     def("D", FieldCategory::Date),
      def("DT", FieldCategory::DateTime), def("X", FieldCategory::Blob)};
  auto source = makeDataset(defs);
  // The values sit at awkward spots: a number beyond 32 bits, a leap day, the bytes 0 and 255,
  // text outside ASCII. The times are whole seconds because the JSON form carries no fraction, so
  // milliseconds would not survive the trip.
  addRow(*source, {Value{std::string("ção")}, Value{std::int64_t{-4}}, Value{std::int64_t{1} << 40},
                   Value{true}, Value{1234.5}, Value{common::DateTime{2024, 2, 29}},
                   Value{common::DateTime{2024, 3, 5, 23, 59, 58}}, Value{db::Bytes{0, 7, 255}}});
  addRow(*source, {Value{std::string("")}, Value{std::int64_t{0}}, Value{std::int64_t{0}},
                   Value{false}, Value{0.1}, Value{common::DateTime{1999, 12, 31}},
                   Value{common::DateTime{2000, 1, 1, 0, 0, 0}}, Value{db::Bytes{}}});
  const Json json = AsJSONArray(*source);
  auto copy = makeDataset(defs);
  TConverter::New()->JSON(json)->ToDataSet(*copy);
  EXPECT_EQ(AsJSONArray(*copy), json);
  // Equal JSON could hide a difference in the stored values, so the first row is also compared
  // value by value.
  EXPECT_TRUE(copy->rows()[0].values == source->rows()[0].values);
}

// One origin text is given to both lookups; a name known to one of them must come back as unknown
// from the other.
struct OriginCase {
  std::string name;
  std::string origin;
  TBooleanFieldType boolean;
  TDataSetFieldType nested;
};

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, NamesTheRole) {
  EXPECT_EQ(BooleanFieldToType(GetParam().origin), GetParam().boolean);
  EXPECT_EQ(DataSetFieldToType(GetParam().origin), GetParam().nested);
}

using B = TBooleanFieldType;
using D = TDataSetFieldType;

// Spaces around the name and letter case are ignored, but the whole name must match: "Int" is
// unknown, and so is a tab before "Integer". An origin such as "PEDIDO.ATIVO", in the form of a
// table and column, also gives no role.
INSTANTIATE_TEST_SUITE_P(Origins, OriginTest,
                         testing::ValuesIn(std::vector<OriginCase>{
                             {"Empty", "", B::bfUnknown, D::dfUnknown},
                             {"Integer", "Integer", B::bfInteger, D::dfUnknown},
                             {"IntegerAnyCaseWithBlanks", "  iNTEGER ", B::bfInteger, D::dfUnknown},
                             {"Boolean", "BOOLEAN", B::bfBoolean, D::dfUnknown},
                             {"UnknownByName", "unknown", B::bfUnknown, D::dfUnknown},
                             {"Object", "jsonObject", B::bfUnknown, D::dfJSONObject},
                             {"Array", " JSONArray", B::bfUnknown, D::dfJSONArray},
                             {"TabIsNotTrimmed", "\tInteger", B::bfUnknown, D::dfUnknown},
                             {"Prefix", "Int", B::bfUnknown, D::dfUnknown},
                             {"TableColumn", "PEDIDO.ATIVO", B::bfUnknown, D::dfUnknown},
                         }),
                         [](const auto& row) { return row.param.name; });

// The parameterized suite is registered as Origins/OriginTest, so this plain test does not mix
// with its fixture. The tables are indexed by the enumerator's number, so reordering either side
// alone would pair names with the wrong roles.
TEST(OriginTest, NameTablesKeepTheirOrder) {
  EXPECT_EQ(DESC_BOOLEAN_FIELD_TYPE[static_cast<int>(B::bfInteger)], "Integer");
  EXPECT_EQ(DESC_DATASET_FIELD_TYPE[static_cast<int>(D::dfJSONArray)], "JSONArray");
}

}  // namespace
}  // namespace trelvo::convert
