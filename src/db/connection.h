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

  virtual std::unique_ptr<Cursor> prepare(const std::string& positionalSql) = 0;
  // Runs a text without parameters or result (set-up statements, blocks).
  virtual void executeDirect(const std::string& sql) = 0;

  virtual void beginTransaction() = 0;
  // A transaction that takes no lock before its first write. Drivers whose
  // transactions lock nothing up front (Oracle through ODBC) need no more.
  virtual void beginDeferredTransaction() { beginTransaction(); }
  virtual void commit() = 0;
  virtual void rollback() = 0;
  bool inTransaction() const { return inTransaction_; }

  // False once the driver reported a lost or unusable connection (or
  // markBroken() was called); the pool then drops the connection.
  virtual bool isAlive() { return !broken_; }
  void markBroken() { broken_ = true; }

 protected:
  explicit Connection(Dialect dialect) : dialect_(dialect) {}
  bool inTransaction_ = false;
  bool broken_ = false;

 private:
  Dialect dialect_;
};

// Immediate: on SQLite BEGIN IMMEDIATE, so concurrent writers wait for each
// other (busy timeout) instead of failing with "database is locked" at their
// first write. Deferred: BEGIN DEFERRED, for a transaction that must hold no
// lock while it waits on something else; it must write before it reads, or
// a write after another connection's commit fails instead of waiting.
enum class TransactionMode { Immediate, Deferred };

// Rolls back in its destructor unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  void rollback();
  bool active() const { return active_; }

 private:
  Connection& connection_;
  bool active_ = false;
};

}  // namespace trelvo::db
