// Exact money through both drivers: Decimal parameters are stored and read
// back as the same decimal, and match in comparisons, for amounts of
// NUMBER(15,2) and quantities of NUMBER(15,4).

#include <gtest/gtest.h>

#include <string>

#include "db/query.h"
#include "db_fixture.h"

namespace trelvo::db::test {
namespace {

// The base fixture supplies conn_, this one adds a table of its own, and each test writes rows
// through insert() and reads them back on the same connection.
class DecimalRoundTrip : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // A skip in the base SetUp ends only that function, so without this check the next statement
    // would use conn_ although no driver may have been opened.
    if (IsSkipped()) return;
    Query(*conn_,
          "CREATE TABLE MONEY_ROW (ID NUMBER(9) PRIMARY KEY, VALOR NUMBER(15,2), "
          "QUANTIDADE NUMBER(15,4))")
        .execute();
  }

  void insert(std::int64_t id, const Decimal& valor, const Decimal& quantidade) {
    Query ins(*conn_, "INSERT INTO MONEY_ROW (ID, VALOR, QUANTIDADE) VALUES (:ID, :V, :Q)");
    ins.bind("ID", id).bind("V", valor).bind("Q", quantidade);
    ASSERT_EQ(ins.execute(), 1);
  }
};

Decimal dec(const char* text) {
  return Decimal::parse(text, '.');
}

TEST_P(DecimalRoundTrip, AmountsComeBackAsTheSameDecimal) {
  // The large values fill their columns: 9999999999999.99 has 13 + 2 digits for NUMBER(15,2), and
  // 99999999999.9999 has 11 + 4 for NUMBER(15,4).
  const char* amounts[] = {"999.99", "0.01", "1000", "9999999999999.99", "-0.01", "1234567.89"};
  const char* quantities[] = {"0.0001", "12345.6789", "3", "99999999999.9999", "-1.5", "0.17"};
  for (int i = 0; i < 6; ++i) insert(i + 1, dec(amounts[i]), dec(quantities[i]));

  Query q(*conn_, "SELECT ID, VALOR, QUANTIDADE FROM MONEY_ROW ORDER BY ID");
  q.open();
  ASSERT_EQ(q.recordCount(), 6u);
  for (int i = 0; i < 6; ++i, q.next()) {
    EXPECT_EQ(q.fieldByName("VALOR").category(), FieldCategory::Decimal);
    // Looks at the alternative the value really holds, since the category describes the column and
    // would not reveal a double underneath.
    EXPECT_TRUE(std::holds_alternative<Decimal>(q.fieldByName("VALOR").value()));
    EXPECT_EQ(q.fieldByName("VALOR").asDecimal(), dec(amounts[i])) << amounts[i];
    EXPECT_EQ(q.fieldByName("QUANTIDADE").asDecimal(), dec(quantities[i])) << quantities[i];
  }
}

TEST_P(DecimalRoundTrip, ADecimalParameterMatchesTheStoredAmount) {
  insert(1, dec("999.99"), dec("1"));
  insert(2, dec("1000"), dec("1"));
  insert(3, dec("1000.01"), dec("1"));
  Query q(*conn_, "SELECT ID FROM MONEY_ROW WHERE VALOR = :V");
  for (auto [valor, id] : {std::pair{"999.99", 1}, std::pair{"1000", 2}, std::pair{"1000.01", 3}}) {
    // open() on an open query does not run it again, so without close() the second pass would
    // still show row 1.
    q.close();
    q.bind("V", dec(valor));
    q.open();
    ASSERT_EQ(q.recordCount(), 1u) << valor;
    EXPECT_EQ(q.fieldByName("ID").asInt64(), id);
  }
  Query above(*conn_, "SELECT COUNT(*) N FROM MONEY_ROW WHERE VALOR > :V");
  // 1000 and 1000.01 are above 999.99, which gives 2. Compared as text, both would sort before
  // "999.99" and the count would be 0.
  above.bind("V", dec("999.99"));
  above.open();
  EXPECT_EQ(above.fieldByName("N").asInt64(), 2);
}

TEST_P(DecimalRoundTrip, TextGoesToTheFieldWithTheRegionalMark) {
  insert(1, dec("0"), dec("0"));
  Query q(*conn_, "SELECT ID, VALOR FROM MONEY_ROW");
  q.open();
  common::RegionalSettings comma;
  q.setRegional(comma);
  q.edit();
  q.fieldByName("VALOR").setText("999,99");
  EXPECT_EQ(q.fieldByName("VALOR").asDecimal(), dec("999.99"));
  EXPECT_EQ(q.fieldByName("VALOR").asText(), "999,99");
  // Under the comma settings a point is refused; it is not dropped to read 99999.
  EXPECT_THROW(q.fieldByName("VALOR").setText("999.99"), FieldConversionError);
  common::RegionalSettings point;
  point.decimalSeparator = '.';
  q.cancel();
  q.setRegional(point);
  q.edit();
  q.fieldByName("VALOR").setText("0.01");
  EXPECT_EQ(q.fieldByName("VALOR").asDecimal(), dec("0.01"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DecimalRoundTrip, ::testing::Values(Driver::Sqlite, Driver::Odbc),
                         driverTestName);

}  // namespace
}  // namespace trelvo::db::test
