// Queries through both drivers: binding by name, metadata, values, errors.

#include "db/query.h"

#include <gmock/gmock.h>

#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

using ::testing::HasSubstr;

// Runs each test against the ITEM table on the connection that DriverTest supplies, once per
// driver. Most tests add their rows with insertItem(), run a Query on the same connection and
// check its fields; a few go below Query to the connection's own cursors or open a second
// connection.
class QueryTest : public DriverTest {
 protected:
  // Without a name the monostate is bound, which stores NULL in NAME; the tests of null columns
  // rely on that.
  void insertItem(std::int64_t id, const std::string& code, Value name = std::monostate{}) {
    Query q(*conn_, "INSERT INTO ITEM (ID, CODE, NAME) VALUES (:ID, :CODE, :NAME)");
    q.bind("ID", id).bind("CODE", code).bind("NAME", std::move(name));
    ASSERT_EQ(q.execute(), 1);
  }
};

TEST_P(QueryTest, BindsParametersByNameInAnyCaseAndRepeated) {
  insertItem(1, "A", std::string("alpha"));
  insertItem(2, "B", std::string("beta"));
  // :code occurs twice and is bound once, under another case.
  Query q(*conn_, "SELECT ID FROM ITEM WHERE CODE = :code OR NAME = :Code || 'x' OR ID = :Id");
  // The names are reported in upper case, once each, in the order in which they first occur in the
  // text.
  EXPECT_EQ(q.paramNames(), (std::vector<std::string>{"CODE", "ID"}));
  // Row 2 matches through CODE = 'B' and row 1 through ID = 1. The middle condition compares NAME
  // with 'Bx' and matches neither row, but it needs the same value in a second place.
  q.bind("CODE", std::string("B")).bind("id", std::int64_t{1});
  q.open();
  ASSERT_EQ(q.recordCount(), 2u);
  EXPECT_EQ(q.fieldByName("id").asInt(), 1);
  q.next();
  EXPECT_EQ(q.fieldByName("ID").asInt(), 2);
}

// The native driver keeps a text's prepared statement when its cursor ends:
// two live cursors of one text never share one, and a kept one starts its
// next run with nothing bound.
TEST_P(QueryTest, CursorsOfOneTextRunApartAndStartWithNothingBound) {
  insertItem(1, "A");
  insertItem(2, "B");
  const std::string sql = "SELECT ID FROM ITEM WHERE ID >= ? ORDER BY ID";
  std::vector<Value> row;
  {
    auto first = conn_->prepare(sql);
    first->bind(1, Value{std::int64_t{1}}, FieldCategory::LargeInt);
    first->execute();
    ASSERT_TRUE(first->fetch(row));
    EXPECT_EQ(std::get<std::int64_t>(row[0]), 1);
    auto second = conn_->prepare(sql);
    second->bind(1, Value{std::int64_t{2}}, FieldCategory::LargeInt);
    second->execute();
    ASSERT_TRUE(second->fetch(row));
    EXPECT_EQ(std::get<std::int64_t>(row[0]), 2);
    // The first cursor goes on after the second has run. Had they shared a statement, the first
    // would have lost its place and its bound 1, and no row would follow row 2 here.
    ASSERT_TRUE(first->fetch(row));
    EXPECT_EQ(std::get<std::int64_t>(row[0]), 2);
  }
  if (GetParam() != Driver::Sqlite) return;  // ODBC refuses to run unbound
  auto again = conn_->prepare(sql);
  // A 1 or 2 left over from the cursors above would return a row. An unbound parameter is NULL in
  // SQLite, and no comparison with NULL is true.
  again->execute();
  EXPECT_FALSE(again->fetch(row));  // ID >= NULL
}

// A kept statement keeps the columns it had; after a change of the table
// by another connection the next run reads the table's columns again.
// (The SQLite ODBC driver describes a text by the schema its connection read
// last, before this driver's statements come into it.)
TEST_P(QueryTest, AKeptStatementSeesColumnsAddedMeanwhile) {
  if (GetParam() != Driver::Sqlite) GTEST_SKIP() << "the ODBC driver's own description";
  insertItem(1, "A");
  const std::string sql = "SELECT * FROM ITEM";
  {
    // The block ends this query first, so that its statement is kept with the old column list
    // before the table changes.
    Query q(*conn_, sql);
    q.open();
    EXPECT_EQ(q.findField("EXTRA"), nullptr);
  }
  {
    // The change comes from another connection, so conn_ is not told of it and has to notice when
    // it next runs the kept text.
    auto other = openConnection(settingsFor(GetParam(), file_));
    other->executeDirect("ALTER TABLE ITEM ADD COLUMN EXTRA VARCHAR2(10) DEFAULT 'x'");
  }
  Query q(*conn_, sql);
  q.open();
  ASSERT_NE(q.findField("EXTRA"), nullptr);
  EXPECT_EQ(q.fieldByName("EXTRA").asText(), "x");
  // An old column is checked too, because names and values would no longer match if only one of
  // them followed the new table.
  EXPECT_EQ(q.fieldByName("CODE").asText(), "A");
}

TEST_P(QueryTest, ColonsInLiteralsAreNotParameters) {
  insertItem(1, "A:B", std::string("x"));
  Query q(*conn_, "SELECT ID, ':NOPE' AS T FROM ITEM WHERE CODE = 'A:B' AND ID = :ID");
  EXPECT_EQ(q.paramNames(), std::vector<std::string>{"ID"});
  q.bind("ID", std::int64_t{1});
  q.open();
  ASSERT_EQ(q.recordCount(), 1u);
  // The quoted text has to reach the database unchanged: a colon replaced inside the literal would
  // change the value, and not just the list of parameters.
  EXPECT_EQ(q.fieldByName("T").asText(), ":NOPE");
}

TEST_P(QueryTest, UnknownParameterNameIsRefused) {
  Query q(*conn_, "SELECT ID FROM ITEM WHERE ID = :ID");
  try {
    q.bind("id_cliente", std::int64_t{1});
    FAIL() << "bound an unknown parameter";
  } catch (const DbError& e) {
    // The message repeats the name as the caller wrote it, not in the upper case used for
    // matching.
    EXPECT_STREQ(e.what(), "Parameter 'id_cliente' not found");
  }
}

TEST_P(QueryTest, FieldCategoriesComeFromMetadataWithoutRows) {
  Query q(*conn_, "SELECT * FROM ITEM WHERE ID = :ID");
  // No row has ID -1, so there is no value to judge by and the categories can come only from the
  // declared column types.
  q.bind("ID", std::int64_t{-1});
  q.open();
  EXPECT_TRUE(q.isEmpty());
  EXPECT_TRUE(q.eof());
  std::vector<std::pair<std::string, FieldCategory>> expected = {
      {"ID", FieldCategory::Integer},       {"CODE", FieldCategory::Text},
      {"NAME", FieldCategory::Text},        {"NOTES", FieldCategory::Memo},
      {"QTY", FieldCategory::SmallInt},     {"BIG", FieldCategory::LargeInt},
      {"PRICE", FieldCategory::Decimal},    {"RATE", FieldCategory::Float},
      {"AMOUNT", FieldCategory::Currency},  {"ACTIVE", FieldCategory::Boolean},
      {"CREATED", FieldCategory::DateTime}, {"STAMP", FieldCategory::TimeStamp},
      {"BORN", FieldCategory::Date},        {"AT_TIME", FieldCategory::Time},
      {"PHOTO", FieldCategory::Blob},       {"RAW_NUMBER", FieldCategory::Float},
  };
  // Ends the test on a mismatch, before the loop could index past the shorter list.
  ASSERT_EQ(q.fieldCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(q.field(i).name(), expected[i].first);
    // Compares the names of the categories, so that a failure prints words and not bare enum
    // numbers.
    EXPECT_STREQ(categoryName(q.field(i).category()), categoryName(expected[i].second))
        << expected[i].first;
  }
  EXPECT_FALSE(q.fieldByName("CODE").nullable());
  EXPECT_TRUE(q.fieldByName("NAME").nullable());
}

TEST_P(QueryTest, ValuesRoundTripWithTheirCategories) {
  Query ins(*conn_,
            "INSERT INTO ITEM (ID, CODE, QTY, BIG, PRICE, RATE, AMOUNT, ACTIVE, CREATED, STAMP, "
            "BORN, AT_TIME, PHOTO, NOTES) VALUES (:ID, :CODE, :QTY, :BIG, :PRICE, :RATE, :AMOUNT, "
            ":ACTIVE, :CREATED, :STAMP, :BORN, :AT_TIME, :PHOTO, :NOTES)");
  // BORN and AT_TIME pass their category because a DateTime by itself does not tell a date or a
  // time from a full timestamp. The time carries the day 1899-12-30 and is expected back with it.
  // 9000000000 does not fit in 32 bits, so a narrowed BIG would show.
  ins.bind("ID", std::int64_t{7})
      .bind("CODE", std::string("C7"))
      .bind("QTY", std::int64_t{12})
      .bind("BIG", std::int64_t{9000000000})
      .bind("PRICE", 250.5)
      .bind("RATE", 0.125)
      .bind("AMOUNT", 10.0)
      .bind("ACTIVE", true)
      .bind("CREATED", DateTime{2024, 3, 5, 14, 7, 9, 0})
      .bind("STAMP", DateTime{2024, 3, 5, 14, 7, 9, 500})
      .bind("BORN", DateTime{1990, 12, 31, 0, 0, 0, 0}, FieldCategory::Date)
      .bind("AT_TIME", DateTime{1899, 12, 30, 8, 30, 0, 0}, FieldCategory::Time)
      .bind("PHOTO", Bytes{1, 2, 255})
      .bind("NOTES", std::string(10000, 'n'));
  ASSERT_EQ(ins.execute(), 1);

  Query q(*conn_, "SELECT * FROM ITEM");
  q.open();
  ASSERT_EQ(q.recordCount(), 1u);
  EXPECT_EQ(q.fieldByName("QTY").asInt(), 12);
  EXPECT_EQ(q.fieldByName("BIG").asInt64(), 9000000000);
  EXPECT_DOUBLE_EQ(q.fieldByName("PRICE").asDouble(), 250.5);
  EXPECT_DOUBLE_EQ(q.fieldByName("RATE").asDouble(), 0.125);
  EXPECT_DOUBLE_EQ(q.fieldByName("AMOUNT").asDouble(), 10.0);
  EXPECT_TRUE(q.fieldByName("ACTIVE").asBool());
  EXPECT_EQ(q.fieldByName("CREATED").asDateTime(), (DateTime{2024, 3, 5, 14, 7, 9, 0}));
  EXPECT_EQ(q.fieldByName("STAMP").asDateTime(), (DateTime{2024, 3, 5, 14, 7, 9, 500}));
  EXPECT_EQ(q.fieldByName("BORN").asDateTime(), (DateTime{1990, 12, 31, 0, 0, 0, 0}));
  EXPECT_EQ(q.fieldByName("AT_TIME").asDateTime(), (DateTime{1899, 12, 30, 8, 30, 0, 0}));
  EXPECT_EQ(q.fieldByName("PHOTO").asBytes(), (Bytes{1, 2, 255}));
  EXPECT_EQ(q.fieldByName("NOTES").asText(), std::string(10000, 'n'));
  EXPECT_TRUE(q.fieldByName("NAME").isNull());
  EXPECT_TRUE(q.fieldByName("RAW_NUMBER").isNull());

  // Dates are stored as text in the embedded database's storage form.
  Query raw(*conn_, "SELECT CREATED || '' AS C, BORN || '' AS B FROM ITEM");
  raw.open();
  EXPECT_EQ(raw.fieldByName("C").asText(), "2024-03-05 14:07:09");
  // Ten characters and no time of day: the Date category given at the binding decides the stored
  // form.
  EXPECT_EQ(raw.fieldByName("B").asText(), "1990-12-31");
}

TEST_P(QueryTest, LargeBinaryAndTextValuesSurviveWhole) {
  Bytes blob(20000);
  // The cast keeps the low 8 bits, so i = 37 gives 259 - 256 = 3. Each run of 256 bytes holds
  // every byte value once, zero included, which would cut short a value handled as a C string.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 7);
  std::string text;
  // In UTF-8 each "ção-" takes 6 bytes for 4 characters, so the text is 28890 bytes long but 22890
  // characters. A length counted in the wrong unit would lose its end.
  for (int i = 0; i < 3000; ++i) text += "ção-" + std::to_string(i);
  Query ins(*conn_, "INSERT INTO ITEM (ID, CODE, PHOTO, NOTES) VALUES (1, 'A', :PHOTO, :NOTES)");
  ins.bind("PHOTO", blob).bind("NOTES", text);
  ins.execute();
  Query q(*conn_, "SELECT PHOTO, NOTES FROM ITEM");
  q.open();
  EXPECT_EQ(q.fieldByName("PHOTO").asBytes(), blob);
  EXPECT_EQ(q.fieldByName("NOTES").asText(), text);
}

TEST_P(QueryTest, RowsAffectedCountsOnlyThisStatement) {
  insertItem(1, "A");
  insertItem(2, "B");
  Query update(*conn_, "UPDATE ITEM SET NAME = :N WHERE ID > :ID");
  update.bind("N", std::string("x")).bind("ID", std::int64_t{0});
  EXPECT_EQ(update.execute(), 2);
  Query select(*conn_, "SELECT ID FROM ITEM");
  // SQLite's own change counter still holds the 2 of the update before, because a SELECT does not
  // reset it, so the driver must not simply pass it on.
  EXPECT_EQ(select.execute(), 0);
  // Only ID is bound again; N keeps its value from the first run. No ID is above 5, hence 0.
  update.bind("ID", std::int64_t{5});
  EXPECT_EQ(update.execute(), 0);
}

TEST_P(QueryTest, NullParametersAndNullColumns) {
  insertItem(1, "A");
  Query q(*conn_, "SELECT NAME, PRICE, CREATED FROM ITEM WHERE ID = :ID AND :MISSING IS NULL");
  q.bind("ID", std::int64_t{1});  // MISSING stays unbound: NULL
  q.open();
  ASSERT_EQ(q.recordCount(), 1u);
  for (const char* name : {"NAME", "PRICE", "CREATED"}) {
    EXPECT_TRUE(q.fieldByName(name).isNull()) << name;
  }
  // A null reads as empty text or as zero, so only isNull() tells it from a real empty or zero
  // value.
  EXPECT_EQ(q.fieldByName("NAME").asText(), "");
  EXPECT_EQ(q.fieldByName("PRICE").asDouble(), 0.0);
}

TEST_P(QueryTest, ReusedStatementRebindsAndOpenOnOpenDatasetChangesNothing) {
  insertItem(1, "A");
  insertItem(2, "B");
  Query q(*conn_, "SELECT CODE FROM ITEM WHERE ID = :ID");
  q.bind("ID", std::int64_t{1});
  q.open();
  EXPECT_EQ(q.fieldByName("CODE").asText(), "A");
  q.bind("ID", std::int64_t{2});
  q.open();  // already open: no re-run
  EXPECT_EQ(q.fieldByName("CODE").asText(), "A");
  // reopen() runs the statement with the 2 that was bound while the old result was still open.
  q.reopen();
  EXPECT_EQ(q.fieldByName("CODE").asText(), "B");
}

TEST_P(QueryTest, DatabaseRefusalCarriesTheDriversMessage) {
  insertItem(1, "A");
  Query q(*conn_, "INSERT INTO ITEM (ID, CODE) VALUES (:ID, :CODE)");
  // ID 2 is free, so the only conflict is the code, and the message can name ITEM.CODE alone.
  q.bind("ID", std::int64_t{2}).bind("CODE", std::string("A"));
  try {
    q.execute();
    FAIL() << "duplicate accepted";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("UNIQUE constraint failed: ITEM.CODE"));
  }
  // The connection stays usable after a refusal.
  q.bind("CODE", std::string("B"));
  // ID is still bound to 2 from before the refusal: the failed run must leave the statement
  // reusable and its other bindings in place.
  EXPECT_EQ(q.execute(), 1);
}

TEST_P(QueryTest, SyntaxErrorIsReportedWithTheDriversMessage) {
  // Built outside the try block, so the constructor must accept the bad text; the error is
  // expected from open().
  Query q(*conn_, "SELEC * FROM ITEM");
  try {
    q.open();
    FAIL() << "bad statement ran";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("syntax error"));
  }
}

TEST_P(QueryTest, ComputedColumnsTakeTheirKindFromTheirValue) {
  Query q(*conn_, "SELECT 42 AS N, 1.5 AS R, 'x' AS T");
  q.open();
  EXPECT_EQ(q.fieldByName("N").asInt(), 42);
  EXPECT_DOUBLE_EQ(q.fieldByName("R").asDouble(), 1.5);
  EXPECT_EQ(q.fieldByName("T").asText(), "x");
}

// A kept statement keeps its columns, but a computed column's kind comes
// from the first value of each run, and is text when a run has no row.
TEST_P(QueryTest, AComputedColumnIsTypedAgainOnEveryRun) {
  insertItem(1, "A");
  const std::string sql = "SELECT :V AS V FROM ITEM WHERE ID = :ID";
  // Returns the query on the heap so that the four results below stay open together while the same
  // text is run again.
  auto run = [&](Value v, std::int64_t id) {
    auto q = std::make_unique<Query>(*conn_, sql);
    q->bind("V", std::move(v)).bind("ID", id);
    q->open();
    return q;
  };
  auto number = run(std::int64_t{42}, 1);
  EXPECT_EQ(number->fieldByName("V").asInt(), 42);
  auto text = run(std::string("abc"), 1);
  EXPECT_EQ(text->fieldByName("V").asText(), "abc");
  // There is no row with ID 2, so the bound 7 never reaches the result.
  auto none = run(std::int64_t{7}, 2);
  EXPECT_TRUE(none->isEmpty());
  auto again = run(std::int64_t{43}, 1);
  EXPECT_EQ(again->fieldByName("V").asInt(), 43);
  if (GetParam() != Driver::Sqlite) return;  // the ODBC driver describes by its own rules
  // Checked only after all four runs, so a later run that changed the columns of an earlier, still
  // open result would show here.
  EXPECT_EQ(number->fieldByName("V").category(), FieldCategory::LargeInt);
  EXPECT_EQ(text->fieldByName("V").category(), FieldCategory::Text);
  // Text although a number was bound: without a first row there is no value to take the kind from.
  EXPECT_EQ(none->fieldByName("V").category(), FieldCategory::Text);
  EXPECT_EQ(again->fieldByName("V").category(), FieldCategory::LargeInt);
}

// Every TEST_P above runs for both values, so a check that holds for the native driver alone has
// to look at GetParam() first, as some tests here do.
INSTANTIATE_TEST_SUITE_P(Drivers, QueryTest, ::testing::Values(Driver::Sqlite, Driver::Odbc),
                         driverTestName);

}  // namespace
}  // namespace trelvo::db::test
