#pragma once
// ODBC driver (unixODBC). Connects with SQLDriverConnect: "Database" is a
// DSN, or a connection string when it holds '='. Error texts are the
// driver's diagnostic messages (SQLGetDiagRec), joined by "; ".

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

#include "db/connection.h"

namespace trelvo::db::odbc {

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(const std::string& database, const std::string& user, const std::string& password,
                 Dialect dialect);
  ~OdbcConnection() override;

  const char* driverName() const override { return "odbc"; }
  std::unique_ptr<Cursor> prepare(const std::string& positionalSql) override;
  void executeDirect(const std::string& sql) override;
  void beginTransaction() override;
  void commit() override;
  void rollback() override;
  bool isAlive() override;

  SQLHDBC handle() const { return dbc_; }
  // Throws DatabaseError with the handle's diagnostics; a lost session
  // (meansLostSession) marks the connection broken.
  [[noreturn]] void fail(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback);

 private:
  void endTransaction(SQLSMALLINT completion);

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};

// The connection string for the settings: the database text itself when it
// holds '=', else "DSN=...". UID and PWD are added when not empty; values
// with ';', '{' or '}' are braced.
std::string connectionString(const std::string& database, const std::string& user,
                             const std::string& password);

// True when a failure means the database session is gone or unusable for
// good, so the connection must not be lent again: a connection-class
// SQLSTATE ("08..."), or one of Oracle's lost-session errors, which its
// driver reports under the general state HY000 (ORA-03113 end of file on
// the channel, ORA-03114 not connected, ORA-03135 lost contact, ORA-01012
// not logged on, ORA-00028 session killed, ORA-02396 idle time exceeded,
// ORA-01092 and ORA-01089 instance going down, ORA-00603 fatal session
// error, ORA-16000 read-only database).
bool meansLostSession(std::string_view sqlState, std::string_view message);

// The driver's diagnostic messages of a handle, joined by "; ".
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* sqlState = nullptr);

}  // namespace trelvo::db::odbc
