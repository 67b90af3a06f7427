/*
 * Turns SQLite's C handles into objects that release themselves and report failures as SqlError. A
 * statement is either prepared for one use or borrowed from a StatementCache under its exact SQL
 * text, then bound, stepped and read, and finally returned or finalised by its destructor. A
 * borrowed statement leaves the cache's map meanwhile, so nested uses of the same SQL each get
 * their own. The cache must outlive the statements borrowed from it.
 */
#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw SqlError(std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
}

Statement::Statement(StatementCache& cache, std::string_view sql) : db_(cache.db()) {
  if (cache.enabled_) {
    cache_ = &cache;
    key_ = sql;
    stmt_ = cache.take(key_);
  }
  // Reached with a null statement when the cache is off or has none idle. If preparing fails, the
  // constructor throws and the destructor never runs, so nothing is given back.
  if (stmt_ == nullptr && sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_,
                                             nullptr) != SQLITE_OK) {
    fail(db_, "prepare");
  }
}

Statement::~Statement() {
  if (cache_ != nullptr) {
    cache_->give(std::move(key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

sqlite3_stmt* StatementCache::take(const std::string& sql) {
  auto it = idle_.find(sql);
  if (it == idle_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second;
  idle_.erase(it);
  return stmt;
}

void StatementCache::give(std::string sql, sqlite3_stmt* stmt) {
  // The result of the reset is ignored because it only repeats the error of the last step.
  // Resetting ends the statement's hold on its read, and clearing keeps old values from reaching
  // the next borrower.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (!enabled_ || idle_.size() >= kMaxIdle) {
    sqlite3_finalize(stmt);
    return;
  }
  idle_.emplace(std::move(sql), stmt);
}

void StatementCache::clear() {
  // Switched off first, so that a statement still on loan is finalised by give() when it comes
  // back.
  enabled_ = false;
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  idle_.clear();
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass temporaries.
  if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bindValue(int index, sqlite3_value* value) {
  if (sqlite3_bind_value(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error text (a constraint, a raised routine error).
  throw SqlError(sqlite3_errmsg(db_));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::text(int column) const {
  const auto* p = sqlite3_column_text(stmt_, column);
  if (p == nullptr) return {};
  // The length is asked after the text, since fetching the text may convert the value and change
  // its size. Using it keeps embedded zero bytes.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<double> Statement::optReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

void execute(sqlite3* db, std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SqlError(error);
  }
}

Database::Database(const std::string& path, int flags) {
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    // A failed open usually still yields a handle, which holds the error text and must be closed
    // here, because the destructor does not run.
    sqlite3_close(db_);
    db_ = nullptr;
    throw SqlError("cannot open " + path + ": " + error);
  }
}

Database::~Database() {
  sqlite3_close_v2(db_);
}

Transaction::Transaction(sqlite3* db, std::string_view begin) : db_(db) {
  execute(db, begin);
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  execute(db_, "COMMIT");
  // Cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace trelvo::erp
