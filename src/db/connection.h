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
  // The statement writes although its text only reads (a routine called
  // from a SELECT): the driver treats it as a write.
  virtual void markWrites() {}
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
  // A transaction that takes no write lock until its first write (SQLite's
  // DEFERRED); other drivers begin as beginTransaction() does.
  virtual void beginDeferredTransaction() { beginTransaction(); }
  // A transaction that takes its write lock at its first write and writes
  // on the latest committed data, as a transaction on a server database
  // does; the reads ahead of it lock nothing. Other drivers begin as
  // beginTransaction() does.
  virtual void beginTransactionOnFirstWrite() { beginTransaction(); }
  // In a transaction begun on first write that has not written yet: takes
  // the write lock now, so that what the caller reads next is current and
  // stays so until commit (a check before an insert). True when reads from
  // now on may differ from those before; false when nothing changed (other
  // drivers, or the lock already held).
  virtual bool takeWriteLock() { return false; }
  virtual void commit() = 0;
  // Commits and begins the next (immediate) transaction at once. On SQLite
  // no other writer of the process gets the write turn in between, so a
  // short transaction that follows right away neither queues again nor reads
  // again what another writer changed meanwhile.
  virtual void commitAndBegin() {
    commit();
    beginTransaction();
  }
  virtual void rollback() = 0;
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

// Rolls back in its destructor unless committed. For SQLite an Immediate
// transaction begins with BEGIN IMMEDIATE after its turn in the file's
// writer queue, so concurrent writers wait in order instead of failing with
// "database is locked" at their first write; a Deferred one takes the turn
// at its first write (for a transaction that reads while another connection
// of the same thread writes). An OnFirstWrite one reads without the write
// lock and takes it at its first write, from where it runs as Immediate on
// the latest data (callers keep what they read from changing meanwhile).
enum class TransactionMode { Immediate, Deferred, OnFirstWrite };

class Transaction {
 public:
  explicit Transaction(Connection& connection, TransactionMode mode = TransactionMode::Immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  // Commits and goes on as a new immediate transaction.
  void commitAndBegin();
  void rollback();
  bool active() const { return active_; }

 private:
  Connection& connection_;
  bool active_ = false;
};

}  // namespace trelvo::db
