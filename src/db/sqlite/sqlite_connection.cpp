#include "db/sqlite/sqlite_connection.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "db/sqlite/log_write_vfs.h"
#include "db/sqlite/sqlite_cursor.h"
#include "db/sqlite_hooks.h"

namespace trelvo::db::sqlite {

namespace {

LoginCheck& loginCheckSlot() {
  static LoginCheck check;
  return check;
}

CloseHook& closeHookSlot() {
  static CloseHook hook;
  return hook;
}

std::atomic<bool> gOpenReadOnly{false};
// A registered layer's name: its storage lives as long as the process.
std::atomic<const char*> gLayerBelow{nullptr};

// SQLite counts every allocation of the process under one global mutex
// (for sqlite3_memory_used(), which nothing here reads): with several
// connections busy at once it is the most contended lock of the process.
// Turned off before SQLite initialises itself, at the start of the program.
[[maybe_unused]] const bool gAllocationCountsOff = [] {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}();

// Another process holds the file's write lock: look again soon, in steps
// growing from 50 us to 1 ms, for kBusyTimeoutMs in all. SQLite's own busy
// timeout sleeps in steps growing to 100 ms, and server processes sharing
// one file spent most of their waits asleep after the lock was free. The
// writers of a process queue before they get here, so one connection per
// process looks.
int waitForOtherProcess(void*, int attempts) {
  constexpr int kGrowing = 5;  // 50, 100, 200, 400 and 800 us
  if (attempts >= kGrowing + kBusyTimeoutMs) return 0;
  const auto pause = attempts < kGrowing ? std::chrono::microseconds(50 << attempts)
                                         : std::chrono::microseconds(1000);
  std::this_thread::sleep_for(pause);
  return 1;
}

bool meansBroken(int rc) {
  switch (rc & 0xff) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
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

int databaseOpenFlags() {
  return (gOpenReadOnly.load() ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
         SQLITE_OPEN_NOMUTEX;
}

void setOpenReadOnly(bool readOnly) {
  gOpenReadOnly.store(readOnly);
}

void setFileLayerBelow(const char* below) {
  gLayerBelow.store(below ? sqlite3_vfs_find(below)->zName : nullptr);
}

const char* checkpointFileLayer() {
  return gLayerBelow.load();
}

void setLoginCheck(LoginCheck check) {
  loginCheckSlot() = std::move(check);
}

const CloseHook& closeHook() {
  return closeHookSlot();
}

void setCloseHook(CloseHook hook) {
  closeHookSlot() = std::move(hook);
}

const LoginCheck& loginCheck() {
  return loginCheckSlot();
}

SqliteConnection::SqliteConnection(const std::string& path, const std::string& user,
                                   const std::string& password)
    : Connection(Dialect::Sqlite) {
  // An empty name would open a private temporary database.
  if (path.empty()) throw DatabaseError("unable to open database file");
  const char* below = gLayerBelow.load();
  int rc = sqlite3_open_v2(path.c_str(), &db_, databaseOpenFlags(),
                           below ? logWriteVfsOver(below) : logWriteVfsName());
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DatabaseError(message);
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &waitForOtherProcess, nullptr);
    executeDirect("PRAGMA journal_mode=WAL");
    // In log mode a commit only appends to the log, and releasing the turn
    // syncs it; a file that cannot be in log mode syncs in every commit.
    const bool logMode = journalMode() == "wal";
    executeDirect(logMode ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    executeDirect("PRAGMA foreign_keys=ON");
    if (const LoginCheck& check = loginCheck()) check(db_, user, password);
    const std::string file = sqlite3_db_filename(db_, "main");
    queue_ = WriteQueue::forFile(file);
    if (logMode && !file.empty()) {
      checkpointer_ = WalCheckpointer::forFile(file);
      sync_ = WalSync::forFile(file);
      sqlite3_wal_hook(db_, &SqliteConnection::logged, this);
    }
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
  releaseWriteTurnQuietly();
  for (sqlite3_stmt* stmt : control_) sqlite3_finalize(stmt);
  for (auto& [sql, idle] : idle_) sqlite3_finalize(idle.stmt);
  idle_.clear();
  if (const CloseHook& hook = closeHook()) hook(db_);
  sqlite3_close_v2(db_);
}

sqlite3_stmt* SqliteConnection::takeStatement(const std::string& sql,
                                              std::vector<FieldDef>& columns,
                                              std::vector<bool>& computed) {
  if (auto it = idle_.find(sql); it != idle_.end()) {
    sqlite3_stmt* stmt = it->second.stmt;
    columns = std::move(it->second.columns);
    computed = std::move(it->second.computed);
    idle_.erase(it);
    return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (!stmt) throw DatabaseError("empty statement");
  return stmt;
}

void SqliteConnection::returnStatement(std::string sql, sqlite3_stmt* stmt,
                                       std::vector<FieldDef> columns, std::vector<bool> computed) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (idle_.size() >= kMaxIdleStatements) {
    sqlite3_finalize(stmt);
    return;
  }
  idle_.emplace(std::move(sql), IdleStatement{stmt, std::move(columns), std::move(computed)});
}

int SqliteConnection::control(Control which) {
  static constexpr const char* kTexts[] = {"BEGIN IMMEDIATE", "BEGIN DEFERRED", "COMMIT",
                                           "ROLLBACK"};
  sqlite3_stmt*& stmt = control_[static_cast<std::size_t>(which)];
  if (!stmt) {
    int rc = sqlite3_prepare_v2(db_, kTexts[static_cast<std::size_t>(which)], -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void SqliteConnection::fail(int rc) {
  if (meansBroken(rc)) markBroken();
  throw DatabaseError(sqlite3_errmsg(db_));
}

std::string SqliteConnection::journalMode() {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  std::string mode;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    if (const auto* text = sqlite3_column_text(stmt, 0)) mode = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(stmt);
  return mode;
}

int SqliteConnection::logged(void* self, sqlite3*, const char*, int frames) {
  auto* connection = static_cast<SqliteConnection*>(self);
  connection->unsynced_ = connection->sync_->appended();
  connection->checkpointer_->logged(frames);
  return SQLITE_OK;
}

void SqliteConnection::releaseWriteTurn() {
  turn_.release();
  makeDurable();
}

void SqliteConnection::releaseWriteTurnQuietly() noexcept {
  turn_.release();
  try {
    makeDurable();
  } catch (const std::exception&) {
  }
}

void SqliteConnection::makeDurable() {
  if (unsynced_ == 0) return;
  const std::uint64_t ticket = unsynced_;
  unsynced_ = 0;
  try {
    sync_->waitDurable(ticket, [this] { return syncLog(); });
  } catch (const DatabaseError&) {
    // The commit is in the log but may not be on disk: this connection's
    // file state is no longer trusted.
    markBroken();
    throw;
  }
}

int SqliteConnection::syncLog() {
  sqlite3_file* log = nullptr;
  int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
  if (rc != SQLITE_OK) return rc;
  // A connection that committed to the log has it open.
  if (!log || !log->pMethods) return SQLITE_IOERR_FSYNC;
  return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
}

bool SqliteConnection::isAlive() {
  if (!broken_ && !readOnlyChecked_) {
    readOnlyChecked_ = true;
    if (sqlite3_db_readonly(db_, "main") == 1) broken_ = true;
  }
  return !broken_;
}

void SqliteConnection::takeWriteTurn() {
  // The transaction's reads so far ran on one snapshot; the writes go on
  // the latest data under the write lock. The snapshot ends before the wait
  // for the turn: a writer waiting in the queue holds no snapshot, so a
  // checkpoint that waits for readers never waits for it. A statement
  // still stepping would keep the old snapshot; then the transaction is
  // left to upgrade itself.
  bool begin = false;
  if (writePending_) {
    writePending_ = false;
    if (!hasBusyStatement()) {
      int rc = control(Control::Commit);
      if (rc != SQLITE_OK) fail(rc);
      begin = true;
    }
  }
  // Set-up statements run before the queue is known, alone on the file.
  if (queue_ && !turn_.held() && !turn_.resume()) {
    turn_.take(*queue_, std::chrono::milliseconds(kBusyTimeoutMs));
  }
  if (begin) beginImmediate();
}

void SqliteConnection::beginImmediate() {
  int rc = control(Control::BeginImmediate);
  if (rc != SQLITE_OK) {
    inTransaction_ = false;
    releaseWriteTurnQuietly();
    fail(rc);
  }
  inTransaction_ = true;
}

bool SqliteConnection::hasBusyStatement() const {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s; s = sqlite3_next_stmt(db_, s)) {
    if (sqlite3_stmt_busy(s)) return true;
  }
  return false;
}

std::unique_ptr<Cursor> SqliteConnection::prepare(const std::string& positionalSql, bool asWrite) {
  return std::make_unique<SqliteCursor>(*this, positionalSql, asWrite);
}

void SqliteConnection::executeDirect(const std::string& sql) {
  // Direct texts are set-up and DDL: treated as writes.
  beforeStatement();
  const bool ownTurn = !turn_.held();
  takeWriteTurn();
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (ownTurn && !inTransaction_) {
    if (rc != SQLITE_OK)
      releaseWriteTurnQuietly();
    else
      releaseWriteTurn();
  }
  if (rc != SQLITE_OK) fail(rc);
}

void SqliteConnection::beginTransaction() {
  if (inTransaction_) throw DbError("Transaction already active");
  int rc = control(Control::BeginDeferred);
  if (rc != SQLITE_OK) fail(rc);
  inTransaction_ = true;
  writePending_ = true;
}

void SqliteConnection::commit() {
  if (!inTransaction_) return;
  commitKeepingTurn();
  turn_.release(true);
  makeDurable();
}

void SqliteConnection::commitAndContinue() {
  if (inTransaction_) {
    commitKeepingTurn();
    // The turn stays for the next transaction's first write, unless
    // another writer takes it over meanwhile (WriteQueue::linger).
    turn_.linger();
  }
  beginTransaction();
}

void SqliteConnection::commitKeepingTurn() {
  writePending_ = false;
  int rc = control(Control::Commit);
  if (rc != SQLITE_OK) {
    // A failed COMMIT (e.g. a deferred constraint) leaves the transaction
    // open; roll it back so the connection stays usable.
    std::string message = sqlite3_errmsg(db_);
    if (!sqlite3_get_autocommit(db_)) control(Control::Rollback);
    inTransaction_ = false;
    releaseWriteTurnQuietly();
    if (meansBroken(rc)) markBroken();
    throw DatabaseError(message);
  }
  inTransaction_ = false;
}

void SqliteConnection::rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  writePending_ = false;
  turn_.forgetPlace();
  // SQLite may already have rolled back by itself (after an I/O error).
  int rc = sqlite3_get_autocommit(db_) ? SQLITE_OK : control(Control::Rollback);
  if (rc != SQLITE_OK) {
    releaseWriteTurnQuietly();
    fail(rc);
  }
  releaseWriteTurn();
}

}  // namespace trelvo::db::sqlite
