#include "db/sqlite/sqlite_connection.h"

#include "db/sqlite/sqlite_cursor.h"
#include "db/sqlite_hooks.h"

namespace trelvo::db::sqlite {

namespace {

LoginCheck& loginCheckSlot() {
  static LoginCheck check;
  return check;
}

bool meansBroken(int rc) {
  switch (rc & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void setLoginCheck(LoginCheck check) {
  loginCheckSlot() = std::move(check);
}

const LoginCheck& loginCheck() {
  return loginCheckSlot();
}

SqliteConnection::SqliteConnection(const std::string& path, const std::string& user,
                                   const std::string& password)
    : Connection(Dialect::Sqlite) {
  // An empty name would open a private temporary database.
  if (path.empty()) throw DatabaseError("unable to open database file");
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    executeDirect("PRAGMA journal_mode=WAL");
    executeDirect("PRAGMA synchronous=FULL");
    executeDirect("PRAGMA foreign_keys=ON");
    if (const LoginCheck& check = loginCheck()) check(db_, user, password);
  } catch (const DatabaseError&) {
    sqlite3_close_v2(db_);
    throw;
  } catch (const std::exception& e) {
    sqlite3_close_v2(db_);
    throw DatabaseError(e.what());
  }
}

SqliteConnection::~SqliteConnection() {
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

void SqliteConnection::fail(int rc) {
  if (meansBroken(rc)) markBroken();
  throw DatabaseError(sqlite3_errmsg(db_));
}

std::unique_ptr<Cursor> SqliteConnection::prepare(const std::string& positionalSql) {
  return std::make_unique<SqliteCursor>(*this, positionalSql);
}

void SqliteConnection::executeDirect(const std::string& sql) {
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void SqliteConnection::beginTransaction() {
  if (inTransaction_) throw DbError("Transaction already active");
  executeDirect("BEGIN IMMEDIATE");
  inTransaction_ = true;
}

void SqliteConnection::beginDeferredTransaction() {
  if (inTransaction_) throw DbError("Transaction already active");
  executeDirect("BEGIN DEFERRED");
  inTransaction_ = true;
}

void SqliteConnection::commit() {
  if (!inTransaction_) return;
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // A failed COMMIT (e.g. a deferred constraint) leaves the transaction
    // open; roll it back so the connection stays usable.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    if (meansBroken(rc)) markBroken();
    throw DatabaseError(message);
  }
  inTransaction_ = false;
}

void SqliteConnection::rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  // SQLite may already have rolled back by itself (after an I/O error).
  if (sqlite3_get_autocommit(db_)) return;
  int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

}  // namespace trelvo::db::sqlite
