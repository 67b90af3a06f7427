#pragma once
// One connection interface with one implementation per driver (sqlite/,
// odbc/, the same files in each). Connections are in auto-commit mode
// except inside a Transaction. A connection is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/dataset.h"
#include "db/statement.h"

namespace trelvo::db {

// A database's refusal or a driver failure; the text is the driver's own
// message(s) and never carries a password.
class DatabaseError : public DbError {
 public:
  using DbError::DbError;
};

// A prepared statement of a driver, with positional parameters 1..n.
class Cursor {
 public:
  virtual ~Cursor() = default;
  virtual std::size_t parameterCount() const = 0;
  // hint is the category of the column the value is meant for (it decides
  // e.g. whether a DateTime is written as a date or a date-time).
  virtual void bind(std::size_t position, const Value& value, FieldCategory hint) = 0;
  // Runs the statement; a select is then ready for fetch().
  virtual void execute() = 0;
  // Result columns, known also when the select returns no row.
  virtual const std::vector<FieldDef>& columns() = 0;
  // Next row converted to the column categories; false after the last one.
  virtual bool fetch(std::vector<Value>& row) = 0;
  virtual std::int64_t rowsAffected() = 0;
  // Ends the current run so the statement can be bound and run again.
  virtual void reset() = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual const char* driverName() const = 0;
  Dialect dialect() const { return dialect_; }

  // asWrite: the statement is run as a write also when its text only
  // reads (a routine called from a SELECT writes, or the answer decides a
  // write that follows and must be read as that write will see the data).
  virtual std::unique_ptr<Cursor> prepare(const std::string& positionalSql,
                                          bool asWrite = false) = 0;
  // Runs a text without parameters or result (set-up statements, blocks).
  virtual void executeDirect(const std::string& sql) = 0;

  // One kind of transaction on every driver: it reads without locking
  // anything and takes the database's write lock at its first write, from
  // where it writes on the latest committed data, as a transaction on a
  // server database does. How a driver gets there (an embedded engine's
  // writers' queue, its snapshots) stays inside the driver.
  virtual void beginTransaction() = 0;
  virtual void commit() = 0;
  // Commits and goes on in a new transaction of the same unit of work (an
  // order's first phase, then its closing): the commit is visible at once
  // and is made durable with the one that follows, at the latest when that
  // one ends, so the unit waits for the disk once.
  virtual void commitAndContinue() {
    commit();
    beginTransaction();
  }
  virtual void rollback() = 0;
  // True in a transaction whose reads so far may be older than the data
  // its first write will see (an embedded engine's snapshot); false where
  // every statement reads the latest committed data.
  virtual bool readsBehindWrites() const { return false; }
  // Called by the pool when a borrower gives the connection back: nothing a
  // driver kept for the borrower's next transaction stays.
  virtual void endOfUse() {}
  bool inTransaction() const { return inTransaction_; }

  // False once the driver reported a lost or unusable connection (or
  // markBroken() was called); the pool then drops the connection.
  virtual bool isAlive() { return !broken_; }
  void markBroken() { broken_ = true; }

  // True once a statement left state in the database session (see
  // Statement::changesSession) and until the session is reset.
  bool sessionChanged() const { return sessionChanged_; }
  void markSessionChanged() { sessionChanged_ = true; }
  void clearSessionChanged() { sessionChanged_ = false; }

 protected:
  explicit Connection(Dialect dialect) : dialect_(dialect) {}
  bool inTransaction_ = false;
  bool broken_ = false;
  bool sessionChanged_ = false;

 private:
  Dialect dialect_;
};

// Rolls back in its destructor unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  // See Connection::commitAndContinue; the object stays active.
  void commitAndContinue();
  void rollback();
  bool active() const { return active_; }

 private:
  Connection& connection_;
  bool active_ = false;
};

}  // namespace trelvo::db
