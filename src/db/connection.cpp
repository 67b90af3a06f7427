/*
 * Ties a transaction to a scope and picks the driver class for a connection. The flag `active_`
 * tells the destructor whether there is still work to roll back.
 */
#include "db/connection.h"

#include "db/connect.h"
#include "db/odbc/odbc_connection.h"
#include "db/sqlite/sqlite_connection.h"

namespace trelvo::db {

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.beginTransaction();
  active_ = true;
}

Transaction::~Transaction() {
  if (!active_) return;
  try {
    connection_.rollback();
  } catch (...) {
    // A failed rollback leaves the connection in doubt; the pool drops it.
    connection_.markBroken();
  }
}

void Transaction::commit() {
  if (!active_) throw DbError("Transaction is not active");
  // Cleared before the driver call, so a commit that throws is not followed by a rollback from the
  // destructor.
  active_ = false;
  connection_.commit();
}

void Transaction::commitAndContinue() {
  if (!active_) throw DbError("Transaction is not active");
  active_ = false;
  connection_.commitAndContinue();
  // Reached only when the driver call succeeded; after a throw the object stays inactive.
  active_ = true;
}

// Does nothing after a commit or an earlier rollback, where commit() would throw.
void Transaction::rollback() {
  if (!active_) return;
  active_ = false;
  connection_.rollback();
}

std::unique_ptr<Connection> openConnection(const ConnectionSettings& s) {
  if (s.driver == "sqlite") {
    return std::make_unique<sqlite::SqliteConnection>(s.database, s.userName, s.password);
  }
  if (s.driver == "odbc") {
    return std::make_unique<odbc::OdbcConnection>(s.database, s.userName, s.password, s.dialect);
  }
  throw DbError("Unknown database driver '" + s.driver + "'");
}

}  // namespace trelvo::db
