/*
 * Opens and drives one ODBC connection: it builds the connection string, runs direct statements,
 * ends transactions and turns driver diagnostics into exceptions. Prepared statements go to
 * OdbcCursor, which calls back into beforeStatement, beforeWrite, afterStatement and fail. For an
 * embedded SQLite file, a writer first takes a turn in the file's shared queue; outside a
 * transaction it keeps the turn for one statement, inside one until commit or rollback.
 * inTransaction_, writePending_ and turn_ carry that state between calls, so their order of change
 * matters. A failure that means a lost session marks the connection broken, and isAlive reports it
 * from then on.
 */
#include "db/odbc/odbc_connection.h"

#include <cctype>

#include "db/odbc/odbc_cursor.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/text_util.h"

namespace trelvo::db::odbc {

namespace {

// SQL_NO_DATA is not a success here, so callers that accept it test for it separately.
bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Braces keep a value from ending its attribute early: "a;b" becomes key={a;b}; and "p}q" becomes
// key={p}}q}; with the inner brace doubled. Outer spaces need braces too, or they could be trimmed
// away.
std::string attribute(const std::string& key, const std::string& value) {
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

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

// Walks the key=value pairs from left to right and returns the first DATABASE value, whatever the
// case of the key. It undoes the bracing of attribute(): "Database={a}}b};" gives "a}b".
std::string databaseFileOf(std::string_view cs) {
  std::size_t i = 0;
  while (i < cs.size()) {
    const std::size_t eq = cs.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string key = toUpperAscii(trimmed(cs.substr(i, eq - i)));
    std::string value;
    std::size_t j = eq + 1;
    if (j < cs.size() && cs[j] == '{') {
      // A braced value; "}}" is a brace inside it.
      for (++j; j < cs.size(); ++j) {
        if (cs[j] == '}') {
          if (j + 1 < cs.size() && cs[j + 1] == '}') {
            value += '}';
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += cs[j];
      }
      // Whatever stands between the closing brace and the next semicolon is skipped.
      j = cs.find(';', j);
    } else {
      const std::size_t end = cs.find(';', j);
      value = trimmed(cs.substr(j, end == std::string_view::npos ? end : end - j));
      j = end;
    }
    if (key == "DATABASE") return value;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return {};
}

bool textWrites(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c) || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
    } else if (sql.substr(i, 2) == "/*") {
      i = sql.find("*/", i);
      if (i != std::string_view::npos) i += 2;
    } else {
      break;
    }
  }
  // An unclosed comment leaves i at npos, which also ends here: a text without any statement does
  // not write.
  if (i >= sql.size()) return false;
  std::size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  const std::string word = toUpperAscii(sql.substr(i, end - i));
  return word != "SELECT" && word != "WITH" && word != "VALUES" && word != "EXPLAIN";
}

// "erp" with user "u" gives "DSN=erp;UID=u;". A full connection string gets a closing semicolon
// first, so the added attributes do not run into its last value.
std::string connectionString(const std::string& database, const std::string& user,
                             const std::string& password) {
  std::string s;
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
  if (sqlState.substr(0, 2) == "08") return true;
  static constexpr std::string_view kLost[] = {"ORA-03113", "ORA-03114", "ORA-03135", "ORA-01012",
                                               "ORA-00028", "ORA-02396", "ORA-01092", "ORA-01089",
                                               "ORA-00603", "ORA-16000"};
  // The whole message is searched, because diagnostics() joins several records while the state
  // comes from the first one alone.
  for (std::string_view code : kLost) {
    if (message.find(code) != std::string_view::npos) return true;
  }
  return false;
}

std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* sqlState) {
  std::string text;
  // Records are numbered from 1 and read until the driver has no more. A message cut to the buffer
  // returns SQL_SUCCESS_WITH_INFO and is still kept.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message,
                                 static_cast<SQLSMALLINT>(sizeof message), &length);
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
  // The version must be set before a connection handle is allocated from the environment; the
  // driver manager refuses the allocation otherwise.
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
    // the message has been read from one of them.
    std::string message = diagnostics(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    throw DatabaseError(message.empty() ? "ODBC connection failed" : message);
  }
  if (dialect == Dialect::Sqlite) {
    // A plain DSN yields no Database key in cs, so queue_ stays empty and beforeWrite does
    // nothing.
    const std::string file = databaseFileOf(cs);
    if (!file.empty()) queue_ = sqlite::WriteQueue::forFile(file);
  }
}

OdbcConnection::~OdbcConnection() {
  // An open transaction must end before SQLDisconnect, which refuses to close over one. The turn
  // goes back only after the rollback, so the next writer does not meet this one's locks.
  if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  turn_.release();
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

void OdbcConnection::fail(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback) {
  std::string state;
  std::string message = diagnostics(handleType, handle, &state);
  if (meansLostSession(state, message)) markBroken();
  throw DatabaseError(message.empty() ? fallback : message);
}

// asWrite puts a statement in the writers' queue even when its first word reads as a query.
std::unique_ptr<Cursor> OdbcConnection::prepare(const std::string& positionalSql, bool asWrite) {
  return std::make_unique<OdbcCursor>(*this, positionalSql,
                                      queue_ && (asWrite || textWrites(positionalSql)));
}

void OdbcConnection::beforeWrite() {
  if (!queue_ || turn_.held()) return;
  if (inTransaction_ && writePending_) {
    // The reads so far ran on one snapshot, which SQLite would refuse to
    // write on if another writer committed since; nothing was written, so
    // ending it costs nothing, and the driver begins the next at once.
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
    if (!ok(rc)) fail(SQL_HANDLE_DBC, dbc_, "transaction could not end");
  }
  // From here the transaction counts as writing: readsBehindWrites() turns false, and the early
  // commit above cannot run again and split the transaction.
  writePending_ = false;
  turn_.take(*queue_, std::chrono::milliseconds(sqlite::kBusyTimeoutMs));
}

void OdbcConnection::executeDirect(const std::string& sql) {
  beforeStatement();
  if (textWrites(sql)) beforeWrite();
  // Gives the turn back on every way out, exceptions included; within a transaction afterStatement
  // keeps it.
  struct Release {
    OdbcConnection& c;
    ~Release() { c.afterStatement(); }
  } release{*this};
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
    fail(SQL_HANDLE_DBC, dbc_, "ODBC statement could not be allocated");
  }
  std::string text = sql;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                               static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is how ODBC 3 reports an update or delete that touched no row.
  if (!ok(rc) && rc != SQL_NO_DATA) {
    std::string state;
    std::string message = diagnostics(SQL_HANDLE_STMT, stmt, &state);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (meansLostSession(state, message)) markBroken();
    throw DatabaseError(message.empty() ? "statement failed" : message);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

void OdbcConnection::beginTransaction() {
  if (inTransaction_) throw DbError("Transaction already active");
  // ODBC has no begin call: with autocommit off, the driver opens the transaction at the next
  // statement.
  SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!ok(rc)) fail(SQL_HANDLE_DBC, dbc_, "transaction could not start");
  inTransaction_ = true;
  writePending_ = true;
}

void OdbcConnection::endTransaction(SQLSMALLINT completion) {
  if (!inTransaction_) return;
  // Cleared before the driver is asked, so a failed end still leaves the object outside a
  // transaction and a later rollback() is a no-op.
  inTransaction_ = false;
  writePending_ = false;
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
  std::string state, message;
  // Read now, because the next call on the same handle discards its diagnostics.
  if (!ok(rc)) message = diagnostics(SQL_HANDLE_DBC, dbc_, &state);
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  // The turn is released on failure too, or other writers would keep waiting; release() is told of
  // a commit only when one succeeded.
  turn_.release(ok(rc) && completion == SQL_COMMIT);
  if (completion != SQL_COMMIT) turn_.forgetPlace();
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
  // Broken is final: once set, the driver is not asked again. A driver that cannot answer the
  // attribute leaves the connection counted as alive.
  if (broken_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE) {
    broken_ = true;
  }
  return !broken_;
}

}  // namespace trelvo::db::odbc
