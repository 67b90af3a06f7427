#pragma once
// Small RAII wrappers over the SQLite C API for the embedded ERP's own code
// (schema, seed and stored routines). Errors throw SqlError with SQLite's text.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trelvo::erp {

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StatementCache;

// One prepared statement; positional parameters are 1-based as in SQLite.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  // Takes an idle statement of `sql` from the cache (or prepares one) and
  // gives it back, reset, when it ends.
  Statement(StatementCache& cache, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bindNull(int index);
  // Binds an argument of a user function unchanged (value and type).
  Statement& bindValue(int index, sqlite3_value* value);

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs to completion, ignoring rows.
  void run();
  // Ready to run again with new bindings.
  void reset();

  bool isNull(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<double> optReal(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  std::string key_;
};

// Statements of one connection kept prepared between runs of the routines
// that run on every item of an order. Off until the connection's owner
// turns it on, because the owner must clear it before it closes the
// connection (a connection with live statements does not close).
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const { return db_; }
  void enable() { enabled_ = true; }
  // Finalises every idle statement and keeps none from now on.
  void clear();

 private:
  friend class Statement;
  static constexpr std::size_t kMaxIdle = 64;

  sqlite3_stmt* take(const std::string& sql);  // nullptr: none idle
  void give(std::string sql, sqlite3_stmt* stmt);

  sqlite3* db_;
  bool enabled_ = false;
  std::unordered_multimap<std::string, sqlite3_stmt*> idle_;
};

// Executes one or more statements without parameters.
void execute(sqlite3* db, std::string_view sql);

// An open database handle, closed on destruction.
class Database {
 public:
  Database(const std::string& path, int flags);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A transaction on a handle: rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, std::string_view begin = "BEGIN IMMEDIATE");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

}  // namespace trelvo::erp
