// The routines reach connections the SQLite ODBC driver opens in this
// process, since it uses the same SQLite library.

#include <sql.h>
#include <sqlext.h>

#include "erp/erp_fixture.h"

namespace trelvo::erp::test {
namespace {

// Owns an ODBC environment and one connection. A failed connect is remembered rather than
// reported, so the test can skip on a machine without the driver.
class OdbcSession {
 public:
  explicit OdbcSession(const std::string& connection) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    // SQLDriverConnect takes a mutable character pointer, so the string is copied instead of
    // casting away const.
    std::string text = connection;
    const SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
  }
  // Handles go in reverse order of creation: ODBC refuses to free a connection that is still
  // connected, or an environment that still has connections.
  ~OdbcSession() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;
  bool connected() const { return connected_; }

  // First column of the first row, or the diagnostic text prefixed "error: ".
  std::string scalar(const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    std::string text = sql;
    std::string out;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    if (SQL_SUCCEEDED(rc)) {
      // Holds 511 characters and the terminator; a longer value is cut.
      char buf[512] = {};
      SQLLEN len = 0;
      SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len);
      out = buf;
    } else {
      SQLCHAR state[6] = {}, message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &len);
      out = std::string("error: ") + reinterpret_cast<char*>(message);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return out;
  }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// Takes a number from the sequence through ODBC and the next one through a raw connection: a
// followed by a + 1 shows that both work on the same stored sequence, whatever the case of its
// name. The error for the wrong role password is searched for its ORA code, not compared whole,
// because a driver may put text of its own around the message.
TEST_F(ErpTest, RoutinesWorkThroughTheSqliteOdbcDriver) {
  OdbcSession odbc("Driver=SQLite3;Database=" + dbPath() + ";");
  if (!odbc.connected()) GTEST_SKIP() << "the SQLite3 ODBC driver is not registered";
  const long long a = std::stoll(odbc.scalar("SELECT NEXTVAL('velmora_ven.sq_pedido') FROM DUAL"));
  RawConnection raw(dbPath());
  EXPECT_EQ(raw.scalar("SELECT NEXTVAL('VELMORA_VEN.SQ_PEDIDO')"), std::to_string(a + 1));
  EXPECT_EQ(odbc.scalar("SELECT VELMORA_SET_ROLE('VELMORA_USER', 'QW7RT2ZK9LMN4PX8VB3CY6DF5GH1J')"),
            "1");
  EXPECT_NE(odbc.scalar("SELECT VELMORA_SET_ROLE('VELMORA_USER', 'x')").find("ORA-01979"),
            std::string::npos);
  EXPECT_EQ(odbc.scalar("SELECT VELMORA_FIN_PKG_CLIENTE_VALOR_DEBITO(1001)"), "1800");
}

}  // namespace
}  // namespace trelvo::erp::test
