// Datasets in memory: cursor, editing states, text conversion by category.

#include "db/dataset.h"

#include <gmock/gmock.h>

namespace trelvo::db {
namespace {

// Positions matter: tests read ID as values[0] and NAME as values[1]. The second NAME, a memo at
// the end, is there for the test of duplicate names.
std::vector<FieldDef> itemFields() {
  return {{"ID", FieldCategory::Integer},      {"NAME", FieldCategory::Text},
          {"QTY", FieldCategory::SmallInt},    {"PRICE", FieldCategory::Float},
          {"AMOUNT", FieldCategory::Currency}, {"ACTIVE", FieldCategory::Boolean},
          {"BORN", FieldCategory::Date},       {"CREATED", FieldCategory::DateTime},
          {"AT", FieldCategory::Time},         {"BIG", FieldCategory::LargeInt},
          {"NAME", FieldCategory::Memo}};
}

class DatasetTest : public ::testing::Test {
 protected:
  // Leaves three posted rows, 1/n1 to 3/n3, with the cursor on the first and the other fields
  // unset. The rows count as newly inserted until a test calls commitUpdates, after which they
  // behave like fetched ones.
  DatasetTest() : ds_(itemFields()) {
    for (int id = 1; id <= 3; ++id) {
      ds_.append();
      ds_.fieldByName("ID").setInt64(id);
      ds_.fieldByName("NAME").setText("n" + std::to_string(id));
      ds_.post();
    }
    ds_.first();
  }
  Dataset ds_;
};

TEST_F(DatasetTest, CursorWalksTheRowsAndReportsEnds) {
  std::vector<int> seen;
  for (ds_.first(); !ds_.eof(); ds_.next()) seen.push_back(ds_.fieldByName("id").asInt());
  EXPECT_THAT(seen, ::testing::ElementsAre(1, 2, 3));
  // Stepping past the end sets eof but leaves the cursor on the last row, so the record number is
  // 3 and not 4.
  EXPECT_EQ(ds_.recNo(), 3u);
  ds_.first();
  EXPECT_TRUE(ds_.bof());
  // moveBy returns the rows really moved: from row 1 only two more exist, so asking for 5 gives 2.
  // One step back from that end lands on row 2.
  EXPECT_EQ(ds_.moveBy(5), 2);
  EXPECT_TRUE(ds_.eof());
  EXPECT_EQ(ds_.moveBy(-1), -1);
  EXPECT_EQ(ds_.recNo(), 2u);
  ds_.setRecNo(3);
  EXPECT_EQ(ds_.fieldByName("ID").asInt(), 3);
  EXPECT_TRUE(ds_.locate("NAME", std::string("n1")));
  EXPECT_EQ(ds_.recNo(), 1u);
  // A failed search must not move the cursor; the record number is checked again for that reason.
  EXPECT_FALSE(ds_.locate("NAME", std::string("zz")));
  EXPECT_EQ(ds_.recNo(), 1u);
  EXPECT_TRUE(ds_.locate("ID", std::int64_t{2}));
  EXPECT_EQ(ds_.recNo(), 2u);
}

TEST_F(DatasetTest, EmptyDatasetReadsNullsAndRefusesEdit) {
  // With no rows, fields can still be found and read, as NULL or empty text, but edit has no row
  // to work on and throws.
  Dataset empty(itemFields());
  EXPECT_TRUE(empty.eof());
  EXPECT_EQ(empty.recNo(), 0u);
  EXPECT_TRUE(empty.fieldByName("ID").isNull());
  EXPECT_EQ(empty.fieldByName("NAME").asText(), "");
  EXPECT_THROW(empty.edit(), DbError);
}

TEST_F(DatasetTest, SettersNeedEditOrInsertState) {
  try {
    ds_.fieldByName("NAME").setText("x");
    FAIL() << "set outside edit";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
}

// Between edit and post, reads come from the edit buffer, so the new text is visible at once.
// Cancel throws the buffer away and the row shows n1 again.
TEST_F(DatasetTest, EditReadsTheBufferAndCancelDropsIt) {
  ds_.edit();
  ds_.fieldByName("NAME").setText("changed");
  EXPECT_EQ(ds_.fieldByName("NAME").asText(), "changed");
  ds_.cancel();
  EXPECT_EQ(ds_.fieldByName("NAME").asText(), "n1");
  // The fixture's rows are uncommitted inserts, so pending updates may exist already; what counts
  // is that the cancelled edit did not mark the first row Modified.
  EXPECT_FALSE(ds_.hasPendingUpdates() && ds_.rows()[0].status == RowStatus::Modified);
}

TEST_F(DatasetTest, MovingPostsAPendingEditAndKeepsTheOriginal) {
  // Committing first makes the rows count as unchanged, so the edit below turns the row into
  // Modified and not into a still new one.
  ds_.commitUpdates();
  ds_.edit();
  ds_.fieldByName("NAME").setText("changed");
  // Moving the cursor posts the open edit by itself. The row then holds both versions, since the
  // old values are kept beside the new ones.
  ds_.next();
  EXPECT_EQ(ds_.state(), DatasetState::Browse);
  ASSERT_EQ(ds_.rows()[0].status, RowStatus::Modified);
  EXPECT_EQ(std::get<std::string>(ds_.rows()[0].original[1]), "n1");
  EXPECT_EQ(std::get<std::string>(ds_.rows()[0].values[1]), "changed");
}

// Starts with three fetched rows: removing ID 1 leaves two and logs it, then adding and removing
// ID 9 returns to two and logs nothing. A row that was never committed has nothing to be deleted
// from.
TEST_F(DatasetTest, RemoveKeepsFetchedRowsForTheChangeLogOnly) {
  ds_.commitUpdates();
  ds_.remove();  // fetched row: logged
  ds_.append();
  ds_.fieldByName("ID").setInt64(9);
  ds_.post();
  ds_.remove();  // new row: just gone
  EXPECT_EQ(ds_.recordCount(), 2u);
  ASSERT_EQ(ds_.deletedRows().size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(ds_.deletedRows()[0].values[0]), 1);
}

TEST_F(DatasetTest, DuplicateFieldNamesFindTheFirst) {
  // The lookup ignores case and stops at the first match, the text field at position 1. An unknown
  // name throws.
  EXPECT_EQ(ds_.fieldByName("name").index(), 1u);
  EXPECT_THROW(ds_.fieldByName("MISSING"), DbError);
}

struct TextCase {
  const char* name;
  const char* field;
  const char* text;
  Value expected;  // monostate: NULL
};

// DatasetTest is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SetText : public DatasetTest, public ::testing::WithParamInterface<TextCase> {};

// No regional settings are set, so the texts follow the defaults: a decimal comma and dates as
// day/month/year.
TEST_P(SetText, ConvertsWithTheRegionalSettings) {
  const TextCase& c = GetParam();
  ds_.edit();
  ds_.fieldByName(c.field).setText(c.text);
  EXPECT_EQ(ds_.fieldByName(c.field).value(), c.expected);
}

// Numbers drop surrounding blanks while text keeps them. Blank text sets a number or date to NULL.
// Currency is rounded to four places, so 10,123456 becomes 10.1235, and a time may leave out its
// seconds and lands on 1899-12-30.
const TextCase kTextCases[] = {
    {"Integer", "ID", " 12 ", std::int64_t{12}},
    {"NegativeInteger", "BIG", "-9000000000", std::int64_t{-9000000000}},
    {"FloatWithComma", "PRICE", "1,5", 1.5},
    {"CurrencyRoundsToFourPlaces", "AMOUNT", "10,123456", Decimal::parse("10.1235", '.')},
    {"EmptyClearsANumber", "PRICE", "", std::monostate{}},
    {"EmptyClearsADate", "BORN", "  ", std::monostate{}},
    {"BooleanTrue", "ACTIVE", "True", true},
    {"BooleanZero", "ACTIVE", "0", false},
    {"Date", "BORN", "05/03/2024", DateTime{2024, 3, 5, 0, 0, 0, 0}},
    {"DateTime", "CREATED", "05/03/2024 14:07:09", DateTime{2024, 3, 5, 14, 7, 9, 0}},
    {"Time", "AT", "08:30", DateTime{1899, 12, 30, 8, 30, 0, 0}},
    {"TextKeepsBlanks", "NAME", " a b ", std::string(" a b ")},
};

INSTANTIATE_TEST_SUITE_P(Fields, SetText, ::testing::ValuesIn(kTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct BadTextCase {
  const char* name;
  const char* field;
  const char* text;
  const char* message;
};

class SetBadText : public DatasetTest, public ::testing::WithParamInterface<BadTextCase> {};

// The message must quote the text as it was given and name the field, with wording that depends on
// the field's category.
TEST_P(SetBadText, FailsNamingTheTextAndTheField) {
  const BadTextCase& c = GetParam();
  ds_.edit();
  try {
    ds_.fieldByName(c.field).setText(c.text);
    FAIL() << "accepted " << c.text;
  } catch (const FieldConversionError& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

// With a comma as decimal separator, 1.5 is refused outright and not read as 15. Well-formed input
// can fail too: 31/02/2024 is no real day, and 40000 is beyond what a small integer holds.
const BadTextCase kBadTextCases[] = {
    {"Integer", "ID", "abc", "'abc' is not a valid integer value for field 'ID'"},
    {"IntegerWithDecimals", "ID", "1,5", "'1,5' is not a valid integer value for field 'ID'"},
    {"Float", "PRICE", "abc", "'abc' is not a valid floating point value for field 'PRICE'"},
    {"FloatWithPoint", "PRICE", "1.5",
     "'1.5' is not a valid floating point value for field 'PRICE'"},
    {"Date", "BORN", "31/02/2024", "'31/02/2024' is not a valid date for field 'BORN'"},
    {"DateTime", "CREATED", "x", "'x' is not a valid date and time for field 'CREATED'"},
    {"Time", "AT", "25:00", "'25:00' is not a valid time for field 'AT'"},
    {"Boolean", "ACTIVE", "maybe", "'maybe' is not a valid boolean value for field 'ACTIVE'"},
    {"SmallIntRange", "QTY", "40000", "'40000' is not a valid small integer value for field 'QTY'"},
};

INSTANTIATE_TEST_SUITE_P(Fields, SetBadText, ::testing::ValuesIn(kBadTextCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DatasetTest, NumbersAndDatesReadAsRegionalText) {
  common::RegionalSettings rs;
  ds_.setRegional(rs);
  ds_.edit();
  ds_.fieldByName("PRICE").setDouble(1234.5);
  ds_.fieldByName("BORN").setDateTime(DateTime{2024, 3, 5, 10, 0, 0, 0});
  EXPECT_EQ(ds_.fieldByName("PRICE").asText(), "1234,5");
  EXPECT_EQ(ds_.fieldByName("BORN").asText(), "05/03/2024");
  EXPECT_EQ(ds_.fieldByName("BORN").asDateTime().hour, 0) << "a date field keeps no time";
  // Text is formed when the field is read, so the stored 1234.5 changes from 1234,5 to 1234.5 with
  // the settings alone, without being set again.
  rs.decimalSeparator = '.';
  ds_.setRegional(rs);
  EXPECT_EQ(ds_.fieldByName("PRICE").asText(), "1234.5");
}

TEST(NestedDataset, FieldHoldsASharedDataset) {
  Dataset outer({{"ITEMS", FieldCategory::NestedDataset, true, "JSONArray"}});
  auto inner = std::make_shared<Dataset>(std::vector<FieldDef>{{"X", FieldCategory::Integer}});
  outer.append();
  outer.field(0).setDataset(inner);
  outer.post();
  // Compares the shared pointers, so the field must give back the very same dataset and not an
  // equal copy.
  EXPECT_EQ(outer.field(0).asDataset(), inner);
  EXPECT_EQ(outer.field(0).origin(), "JSONArray");
}

}  // namespace
}  // namespace trelvo::db
