// Working sets (cached updates) and transactions through both drivers.

#include "db/working_set.h"

#include <gmock/gmock.h>

#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The lower bound is a parameter so that a test can choose its rows: 0 takes those with positive
// IDs, 100 none of the small IDs used here. ID stays the first column because a test below reads
// it as `values[0]`.
constexpr const char* kSelect = "SELECT ID, CODE, NAME, PRICE, CREATED FROM ITEM WHERE ID > :MIN";

class WorkingSetTest : public DriverTest {
 protected:
  // Reads the table itself through a separate query, so rows that are only posted in a working set
  // don't show up. Sorting by ID gives the tests a fixed order to compare with.
  std::vector<std::string> codes() {
    Query q(*conn_, "SELECT CODE FROM ITEM ORDER BY ID");
    q.open();
    std::vector<std::string> out;
    for (; !q.eof(); q.next()) out.push_back(q.fieldByName("CODE").asText());
    return out;
  }

  // Leaves the row posted in the set only; the caller still has to call `applyUpdates`. Columns
  // other than ID and CODE are not given a value.
  void appendItem(WorkingSet& ws, std::int64_t id, const std::string& code) {
    ws.append();
    ws.fieldByName("ID").setInt64(id);
    ws.fieldByName("CODE").setText(code);
    ws.post();
  }

  // Returns the set already open, standing on its first row if the table has one, so a caller can
  // edit without `locate`.
  std::unique_ptr<WorkingSet> openSet() {
    auto ws = std::make_unique<WorkingSet>(*conn_, kSelect, "ITEM", std::vector<std::string>{"ID"});
    ws->bind("MIN", std::int64_t{0});
    ws->open();
    return ws;
  }
};

// Follows a row through its three states: `post` keeps it in the set, `applyUpdates` writes it to
// the table, and `commitUpdates` ends its pending state.
TEST_P(WorkingSetTest, AppendedRowsAreWrittenOnlyWhenApplied) {
  WorkingSet ws(*conn_, kSelect, "ITEM", {"ID"});
  ws.bind("MIN", std::int64_t{0});
  ws.open();
  appendItem(ws, 1, "A");
  ws.append();
  ws.fieldByName("ID").setText("2");
  ws.fieldByName("CODE").setText("B");
  // Text input uses a decimal comma and puts the day before the month: "1234,5" is read back as
  // 1234.5, and "05/03/2024" as 5 March, not 3 May.
  ws.fieldByName("PRICE").setText("1234,5");
  ws.fieldByName("CREATED").setText("05/03/2024 14:07:09");
  ws.post();
  EXPECT_TRUE(codes().empty());
  EXPECT_TRUE(ws.hasPendingUpdates());

  EXPECT_EQ(ws.applyUpdates(), 0u);
  ws.commitUpdates();
  EXPECT_FALSE(ws.hasPendingUpdates());
  EXPECT_THAT(codes(), ElementsAre("A", "B"));

  Query q(*conn_, "SELECT PRICE, CREATED FROM ITEM WHERE ID = 2");
  q.open();
  EXPECT_DOUBLE_EQ(q.fieldByName("PRICE").asDouble(), 1234.5);
  EXPECT_EQ(q.fieldByName("CREATED").asDateTime(), (DateTime{2024, 3, 5, 14, 7, 9, 0}));
}

// Changes one row, deletes another and leaves the first alone. Its name must still be "one"
// afterwards, which shows that the writes reached only the rows with the matching ID.
TEST_P(WorkingSetTest, EditedAndDeletedRowsAreWrittenByKey) {
  conn_->executeDirect(
      "INSERT INTO ITEM (ID, CODE, NAME) VALUES (1, 'A', 'one'), (2, 'B', 'two'),"
      " (3, 'C', 'three')");
  WorkingSet ws(*conn_, kSelect, "ITEM", {"ID"});
  ws.bind("MIN", std::int64_t{0});
  ws.open();
  ASSERT_TRUE(ws.locate("ID", std::int64_t{2}));
  ws.edit();
  ws.fieldByName("NAME").setText("TWO");
  ws.post();
  ASSERT_TRUE(ws.locate("CODE", std::string("C")));
  ws.remove();
  // The removed row leaves the count at once, 3 - 1 = 2, although the table still holds it until
  // the updates are applied.
  EXPECT_EQ(ws.recordCount(), 2u);
  EXPECT_EQ(ws.applyUpdates(), 0u);
  ws.commitUpdates();

  Query q(*conn_, "SELECT CODE, NAME FROM ITEM ORDER BY ID");
  q.open();
  ASSERT_EQ(q.recordCount(), 2u);
  EXPECT_EQ(q.fieldByName("NAME").asText(), "one");
  q.next();
  EXPECT_EQ(q.fieldByName("NAME").asText(), "TWO");
}

// A refused row doesn't stop the run: 12 is written although 11 failed before it. The callback
// gets the failures in the order the rows were appended, and the return value is their number.
TEST_P(WorkingSetTest, RefusedRowsGoToReconcileInOrderAndTheOthersAreApplied) {
  conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A'), (2, 'B')");
  WorkingSet ws(*conn_, kSelect, "ITEM", {"ID"});
  ws.bind("MIN", std::int64_t{100});  // selects nothing
  ws.open();
  appendItem(ws, 10, "X");
  appendItem(ws, 11, "A");  // refused: CODE is unique
  appendItem(ws, 12, "Y");
  appendItem(ws, 13, "B");  // refused
  std::vector<std::pair<std::int64_t, std::string>> refused;
  std::size_t errors = ws.applyUpdates([&](const ApplyError& e) {
    EXPECT_EQ(e.kind, UpdateKind::Insert);
    // `values` follows the column order of the select, so index 0 is ID. `std::get` throws if the
    // value is held as another type than a 64-bit integer.
    refused.emplace_back(std::get<std::int64_t>(e.row.values[0]), e.message);
  });
  EXPECT_EQ(errors, 2u);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].first, 11);
  EXPECT_EQ(refused[1].first, 13);
  EXPECT_THAT(refused[0].second, HasSubstr("UNIQUE constraint failed: ITEM.CODE"));
  EXPECT_THAT(codes(), ElementsAre("A", "B", "X", "Y"));

  // A second apply tries only the refused rows again.
  refused.clear();
  // Rows 10 and 12 are already in the table. Were they sent again, their unique codes would be
  // refused too and the count would be 4 instead of 2.
  EXPECT_EQ(ws.applyUpdates([&](const ApplyError& e) { refused.emplace_back(0, e.message); }), 2u);
  EXPECT_EQ(refused.size(), 2u);
  EXPECT_THAT(codes(), ElementsAre("A", "B", "X", "Y"));
  ws.commitUpdates();
  // `commitUpdates` also lets go of the refused rows 11 and 13, so nothing is left to try and no
  // error comes back.
  EXPECT_EQ(ws.applyUpdates(), 0u);
}

// An UPDATE that matches no row is no error in SQL. The set has to report it itself, or the user's
// edit would be lost without notice.
TEST_P(WorkingSetTest, UpdateOfAVanishedRowIsRefused) {
  conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  auto set = openSet();
  WorkingSet& ws = *set;
  // Deletes the row behind the set's back, after `openSet` has read it and before the edit is
  // applied.
  conn_->executeDirect("DELETE FROM ITEM");
  ws.edit();
  ws.fieldByName("NAME").setText("gone");
  ws.post();
  std::vector<std::string> messages;
  EXPECT_EQ(ws.applyUpdates([&](const ApplyError& e) { messages.push_back(e.message); }), 1u);
  EXPECT_THAT(messages, ElementsAre("Record not found or changed by another user"));
}

// SQL can't bind a table or column name as a parameter, so these names have to be checked as text.
// The constructor itself throws, before the set is opened.
TEST_P(WorkingSetTest, TableAndKeyNamesMustBePlainSqlNames) {
  EXPECT_THROW(WorkingSet(*conn_, kSelect, "ITEM; DROP TABLE ITEM", {"ID"}), DbError);
  EXPECT_THROW(WorkingSet(*conn_, kSelect, "ITEM", {"ID = 1 OR 1"}), DbError);
}

TEST_P(WorkingSetTest, ASelectNamingAColumnTwiceWritesItOnce) {
  WorkingSet ws(*conn_, "SELECT ID, CODE, NAME, CODE FROM ITEM WHERE ID = :ID", "ITEM", {"ID"});
  // No row has ID -1, so the set opens empty and the insert below is its only write.
  ws.bind("ID", std::int64_t{-1});
  ws.open();
  ASSERT_EQ(ws.fieldCount(), 4u);
  appendItem(ws, 5, "E");
  EXPECT_EQ(ws.applyUpdates(), 0u);
  EXPECT_THAT(codes(), ElementsAre("E"));
}

// Tries the three ways a transaction can end: destroyed without a commit, rolled back by hand, and
// committed. Only C, from the last one, may remain.
TEST_P(WorkingSetTest, TransactionRollsBackUnlessCommitted) {
  {
    Transaction t(*conn_);
    conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
    EXPECT_TRUE(conn_->inTransaction());
  }  // destroyed without commit
  EXPECT_FALSE(conn_->inTransaction());
  EXPECT_TRUE(codes().empty());
  {
    Transaction t(*conn_);
    conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')");
    t.rollback();
  }
  EXPECT_TRUE(codes().empty());
  {
    Transaction t(*conn_);
    auto ws = openSet();
    appendItem(*ws, 3, "C");
    // Writes inside the open transaction, so `t.commit()` is what makes the row last.
    // `commitUpdates` isn't needed for that: it concerns the set's pending rows, not the database.
    ws->applyUpdates();
    t.commit();
  }
  EXPECT_THAT(codes(), ElementsAre("C"));
}

// A write outside a transaction is visible to a second connection at once; one inside becomes
// visible only on commit. The count seen from there goes 1, 1, 2.
TEST_P(WorkingSetTest, AutoCommitWritesAreSeenByAnotherConnection) {
  std::string reason;
  auto other = tryOpen(GetParam(), file_, reason);
  ASSERT_TRUE(other) << reason;
  conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (1, 'A')");
  Query q(*other, "SELECT COUNT(*) AS N FROM ITEM");
  q.open();
  EXPECT_EQ(q.fieldByName("N").asInt(), 1);

  Transaction t(*conn_);
  conn_->executeDirect("INSERT INTO ITEM (ID, CODE) VALUES (2, 'B')");
  // The query has to run again each time, since the count it holds was read before the latest
  // write.
  q.reopen();
  EXPECT_EQ(q.fieldByName("N").asInt(), 1) << "uncommitted row visible";
  t.commit();
  q.reopen();
  EXPECT_EQ(q.fieldByName("N").asInt(), 2);
}

// The inner constructor must throw without ending the outer transaction, which is still open
// afterwards and rolls back when `t` is destroyed.
TEST_P(WorkingSetTest, NestedTransactionIsRefused) {
  Transaction t(*conn_);
  EXPECT_THROW({ Transaction inner(*conn_); }, DbError);
  EXPECT_TRUE(conn_->inTransaction());
}

// Runs the whole suite once per driver, so both have to give the same results, down to the error
// texts.
INSTANTIATE_TEST_SUITE_P(Drivers, WorkingSetTest, ::testing::Values(Driver::Sqlite, Driver::Odbc),
                         driverTestName);

}  // namespace
}  // namespace trelvo::db::test
