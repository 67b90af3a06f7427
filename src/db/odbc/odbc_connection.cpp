/*
 * Opens an ODBC connection, runs statements on it, brackets transactions and turns ODBC
 * diagnostics into exceptions. The constructor builds the environment handle, then the connection
 * handle, and the destructor releases them in reverse. Errors on an open connection are checked
 * for signs of a lost session, which mark it broken so that isAlive reports false from then on.
 * Autocommit is on except between beginTransaction and the commit or rollback that ends it.
 */
#include "db/odbc/odbc_connection.h"

#include "db/odbc/odbc_cursor.h"

namespace trelvo::db::odbc {

namespace {

// Success with warnings counts as success. SQL_NO_DATA does not, so callers that accept it test
// for it themselves.
bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

std::string attribute(const std::string& key, const std::string& value) {
  // A semicolon would end the value early, and outer spaces could be trimmed. In braces both
  // survive: key PWD with value a;b}c gives "PWD={a;b}}c};".
  bool needsBraces = value.find_first_of(";{}") != std::string::npos ||
                     (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needsBraces) return key + "=" + value + ";";
  std::string braced;
  for (char c : value) {
    braced += c;
    if (c == '}') braced += '}';
  }
  return key + "={" + braced + "};";
}

}  // namespace

std::string connectionString(const std::string& database, const std::string& user,
                             const std::string& password) {
  std::string s;
  // An equals sign marks a ready connection string; anything else is a data source name. "ERP"
  // with user "app" and no password gives "DSN=ERP;UID=app;".
  if (database.find('=') != std::string::npos) {
    s = database;
    if (!s.empty() && s.back() != ';') s += ';';
  } else {
    s = attribute("DSN", database);
  }
  if (!user.empty()) s += attribute("UID", user);
  if (!password.empty()) s += attribute("PWD", password);
  return s;
}

bool meansLostSession(std::string_view sqlState, std::string_view message) {
  // SQLSTATE class 08 covers connection errors. Oracle codes are sought in the message as well,
  // since the driver may report them under a general state.
  if (sqlState.substr(0, 2) == "08") return true;
  static constexpr std::string_view kLost[] = {"ORA-03113", "ORA-03114", "ORA-03135", "ORA-01012",
                                               "ORA-00028", "ORA-02396", "ORA-01092", "ORA-01089",
                                               "ORA-00603", "ORA-16000"};
  for (std::string_view code : kLost) {
    if (message.find(code) != std::string_view::npos) return true;
  }
  return false;
}

// Joins the handle's diagnostic records with "; ", but takes the state from the first alone. Call
// it before the handle is freed or used again, as either loses the records.
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* sqlState) {
  std::string text;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message,
                                 static_cast<SQLSMALLINT>(sizeof message), &length);
    // Normally ends on SQL_NO_DATA. A message too long for the buffer reports success with info,
    // so it is kept, cut short.
    if (!ok(rc)) break;
    if (i == 1 && sqlState) *sqlState = reinterpret_cast<char*>(state);
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<char*>(message);
  }
  return text;
}

OdbcConnection::OdbcConnection(const std::string& database, const std::string& user,
                               const std::string& password, Dialect dialect)
    : Connection(dialect) {
  if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
    throw DatabaseError("ODBC environment could not be allocated");
  }
  // Must come before the connection handle is allocated; the driver manager refuses that while no
  // version is set.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    std::string message = diagnostics(SQL_HANDLE_ENV, env_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw DatabaseError(message.empty() ? "ODBC connection could not be allocated" : message);
  }
  std::string cs = connectionString(database, user, password);
  SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                  static_cast<SQLSMALLINT>(cs.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!ok(rc)) {
    // The destructor does not run when a constructor throws, so both handles are freed here, after
    // the message is read.
    std::string message = diagnostics(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw DatabaseError(message.empty() ? "ODBC connection failed" : message);
  }
}

OdbcConnection::~OdbcConnection() {
  // Goes first because SQLDisconnect fails while a transaction is open. Results are ignored, as a
  // destructor must not throw.
  if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

// Always throws, and frees nothing: a caller owning a temporary handle must release it itself, as
// executeDirect does.
void OdbcConnection::fail(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback) {
  std::string state;
  std::string message = diagnostics(handleType, handle, &state);
  if (meansLostSession(state, message)) markBroken();
  throw DatabaseError(message.empty() ? fallback : message);
}

std::unique_ptr<Cursor> OdbcConnection::prepare(const std::string& positionalSql) {
  return std::make_unique<OdbcCursor>(*this, positionalSql);
}

void OdbcConnection::executeDirect(const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
    fail(SQL_HANDLE_DBC, dbc_, "ODBC statement could not be allocated");
  }
  std::string text = sql;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA means an update or delete that matched no rows, which is no error.
  if (!ok(rc) && rc != SQL_NO_DATA) {
    std::string state;
    std::string message = diagnostics(SQL_HANDLE_STMT, stmt, &state);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (meansLostSession(state, message)) markBroken();
    throw DatabaseError(message.empty() ? "statement failed" : message);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

// ODBC has no begin call: turning autocommit off makes the next statement open the transaction.
// The flag is set only once that worked.
void OdbcConnection::beginTransaction() {
  if (inTransaction_) throw DbError("Transaction already active");
  SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!ok(rc)) fail(SQL_HANDLE_DBC, dbc_, "transaction could not start");
  inTransaction_ = true;
}

void OdbcConnection::endTransaction(SQLSMALLINT completion) {
  if (!inTransaction_) return;
  // Cleared before the call, so a later commit or rollback returns at once even if this one
  // throws.
  inTransaction_ = false;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  std::string state, message;
  // Read now because the next call on this handle replaces the records.
  if (!ok(rc)) message = diagnostics(SQL_HANDLE_DBC, dbc_, &state);
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  if (!ok(rc)) {
    if (meansLostSession(state, message)) markBroken();
    throw DatabaseError(message.empty() ? "transaction could not end" : message);
  }
}

void OdbcConnection::commit() {
  endTransaction(SQL_COMMIT);
}

void OdbcConnection::rollback() {
  endTransaction(SQL_ROLLBACK);
}

bool OdbcConnection::isAlive() {
  if (broken_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  // Reports what the driver last knew, without contacting the server. If the driver cannot answer,
  // the connection still counts as alive.
  if (ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE) {
    broken_ = true;
  }
  return !broken_;
}

}  // namespace trelvo::db::odbc
