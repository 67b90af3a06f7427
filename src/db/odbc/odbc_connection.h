#pragma once
// ODBC driver (unixODBC). Connects with SQLDriverConnect: "Database" is a
// DSN, or a connection string when it holds '='. Error texts are the
// driver's diagnostic messages (SQLGetDiagRec), joined by "; ".

#include <sql.h>
#include <sqlext.h>

#include <string>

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
  // Throws DatabaseError with the handle's diagnostics; a connection-class
  // SQLSTATE ("08...") marks the connection broken.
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

// The driver's diagnostic messages of a handle, joined by "; ".
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* sqlState = nullptr);

}  // namespace trelvo::db::odbc
