#pragma once
// ODBC driver (unixODBC). Connects with SQLDriverConnect: "Database" is a
// DSN, or a connection string when it holds '='. Error texts are the
// driver's diagnostic messages (SQLGetDiagRec), joined by "; ".

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/sqlite/write_turn.h"

namespace trelvo::db::odbc {

class OdbcConnection final : public Connection {
 public:
  OdbcConnection(const std::string& database, const std::string& user, const std::string& password,
                 Dialect dialect);
  ~OdbcConnection() override;

  const char* driverName() const override { return "odbc"; }
  std::unique_ptr<Cursor> prepare(const std::string& positionalSql, bool asWrite) override;
  void executeDirect(const std::string& sql) override;
  void beginTransaction() override;
  void commit() override;
  void rollback() override;
  void endOfUse() override { turn_.forgetPlace(); }
  bool readsBehindWrites() const override { return queue_ && inTransaction_ && writePending_; }
  bool isAlive() override;

  // Through the SQLite ODBC driver to an embedded ERP file, this
  // connection's writers share the native driver's writers' queue of the
  // file and a transaction moves to the latest data at its first write, as
  // the native driver does: without them, a transaction that read first
  // and then writes behind another writer is refused by SQLite
  // (SQLITE_BUSY_SNAPSHOT) and the ODBC driver retries it in its busy wait
  // until its time-out. Both are no-ops on a server database.
  // Before a statement that writes: takes the turn (called by the cursor).
  void beforeWrite();
  // Before any statement: see WriteTurn::yieldLingering.
  void beforeStatement() { sqlite::WriteTurn::yieldLingering(&turn_); }
  // After a statement outside a transaction: gives its turn back.
  void afterStatement() {
    if (!inTransaction_) turn_.release();
  }

  SQLHDBC handle() const { return dbc_; }
  // Throws DatabaseError with the handle's diagnostics; a lost session
  // (meansLostSession) marks the connection broken.
  [[noreturn]] void fail(SQLSMALLINT handleType, SQLHANDLE handle, const char* fallback);

 private:
  void endTransaction(SQLSMALLINT completion);

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  // Set for an embedded ERP file only.
  std::shared_ptr<sqlite::WriteQueue> queue_;
  sqlite::WriteTurn turn_;
  // In a transaction that has not written yet.
  bool writePending_ = false;
};

// The database file named by an ODBC connection string's "Database" key
// (the SQLite ODBC driver's name of it), empty when there is none.
std::string databaseFileOf(std::string_view connectionString);

// True when a statement text writes: anything but a query.
bool textWrites(std::string_view sql);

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
