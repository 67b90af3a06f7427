#pragma once
// SQLite driver. Opens an existing database only (never creates one: a
// missing file is a connection error, as with Oracle), then sets WAL,
// foreign keys and a busy timeout, and runs the login check hook with the
// configured user. A write is durable when the call that made it returns
// (a commit, or a write outside a transaction): the log is synced after
// the write lock is handed on, shared by the writers of the moment
// (WalSync), so an answered success survives a crash.

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/connection.h"
#include "db/sqlite/wal_checkpointer.h"
#include "db/sqlite/wal_sync.h"
#include "db/sqlite/write_turn.h"

namespace trelvo::db::sqlite {

inline constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const std::string& user, const std::string& password);
  ~SqliteConnection() override;

  const char* driverName() const override { return "sqlite"; }
  std::unique_ptr<Cursor> prepare(const std::string& positionalSql, bool asWrite) override;
  void executeDirect(const std::string& sql) override;
  // BEGIN DEFERRED: reads run on one snapshot without the write turn. The
  // first write ends that snapshot (nothing was written, so this costs
  // nothing), takes this connection's turn among the process's writers of
  // the file and goes on in a BEGIN IMMEDIATE transaction on the latest
  // data, which keeps the turn until commit or rollback. A deferred
  // transaction that simply upgraded itself at its first write would fail
  // with SQLITE_BUSY_SNAPSHOT whenever another writer committed since its
  // reads began.
  void beginTransaction() override;
  // After a commit that wrote, the connection keeps its place in the
  // writers' queue for its next write (WriteQueue::enter), until it is
  // given back to the pool.
  void commit() override;
  // The turn stays for the next transaction's first write (taken over by
  // another writer if that does not come soon), and the log is synced for
  // both when the next transaction ends.
  void commitAndContinue() override;
  void rollback() override;
  void endOfUse() override {
    releaseWriteTurnQuietly();
    turn_.forgetPlace();
  }
  bool readsBehindWrites() const override { return inTransaction_ && writePending_; }
  // False also for a connection SQLite opened read-only (a file without
  // write permission): it is not kept, so a later call sees the file anew.
  bool isAlive() override;

  sqlite3* handle() const { return db_; }
  // Throws DatabaseError with the connection's message; marks the
  // connection broken on errors that mean the file is unusable or that can
  // outlive their cause (read-only, I/O error, cannot open).
  [[noreturn]] void fail(int rc);

  // A statement that writes takes the turn first (cursor and direct texts).
  // Outside a transaction the caller releases it when the statement ends;
  // inside one, commit or rollback does. Releasing returns once what this
  // connection committed is on disk (throws DatabaseError when the sync
  // fails).
  bool holdsWriteTurn() const { return turn_.held(); }
  // Before any statement: see WriteTurn::yieldLingering.
  void beforeStatement() { WriteTurn::yieldLingering(&turn_); }
  void takeWriteTurn();
  void releaseWriteTurn();
  // After a statement outside a transaction: returns once what it committed
  // (a write the statement's text did not show) is on disk.
  void syncAutoCommit() {
    if (!inTransaction_ && !turn_.held()) makeDurable();
  }

  // Prepared statements are kept per text when their cursor ends, so a text
  // that runs again (an item insert, a lookup, a sequence draw) skips
  // SQLite's parser. A cursor takes an idle one, or prepares it.
  // The result columns the statement had when it was kept come with it
  // (none when they were not known), with the flags of those computed ones
  // whose kind each run takes from its first value, so a new cursor skips
  // reading them.
  sqlite3_stmt* takeStatement(const std::string& sql, std::vector<FieldDef>& columns,
                              std::vector<bool>& computed);
  // Resets the statement and keeps it for `sql` (finalised beyond the cap).
  void returnStatement(std::string sql, sqlite3_stmt* stmt, std::vector<FieldDef> columns,
                       std::vector<bool> computed);

 private:
  static constexpr std::size_t kMaxIdleStatements = 128;

  bool hasBusyStatement() const;
  // Transaction control runs some six times an order: kept prepared.
  enum class Control { BeginImmediate, BeginDeferred, Commit, Rollback };
  // SQLITE_OK when done, else SQLite's result code (the message stays on
  // the handle).
  int control(Control which);
  // BEGIN IMMEDIATE with the turn held; on failure the turn is given up.
  void beginImmediate();
  // COMMIT, the turn kept; on failure the transaction is rolled back and
  // the turn given up.
  void commitKeepingTurn();
  // Gives up the turn on a failure path, where the failure is what the
  // caller reports (a failed sync is logged by WalSync).
  void releaseWriteTurnQuietly() noexcept;
  // "wal" in log mode (SQLite's name of the file's journal mode).
  std::string journalMode();
  // The log hook: a commit of this connection appended `frames` pages.
  static int logged(void* self, sqlite3* db, const char* name, int frames);
  // Waits until this connection's commits are on disk.
  void makeDurable();
  // Flushes the log file through this connection (SQLite's result code).
  int syncLog();

  sqlite3* db_ = nullptr;
  struct IdleStatement {
    sqlite3_stmt* stmt;
    std::vector<FieldDef> columns;
    std::vector<bool> computed;
  };
  std::unordered_multimap<std::string, IdleStatement> idle_;
  std::array<sqlite3_stmt*, 4> control_{};
  std::shared_ptr<WriteQueue> queue_;
  std::shared_ptr<WalCheckpointer> checkpointer_;
  std::shared_ptr<WalSync> sync_;
  // The place in the log of this connection's last commit not yet known to
  // be on disk (0: none).
  std::uint64_t unsynced_ = 0;
  WriteTurn turn_;
  // In a transaction that has not written yet.
  bool writePending_ = false;
  // Whether the file opened read-only is fixed when it opens: looked at once.
  bool readOnlyChecked_ = false;
};

// Flags a native open of a database file uses: read-write, or read-only
// while setOpenReadOnly(true) is in force.
int databaseOpenFlags();
// Opens every database file read-only from now on, as for a file without
// write permission (tests: a root process ignores file permissions).
void setOpenReadOnly(bool readOnly);
// Opens every database file (the connections' and the checkpointer's)
// over the registered file layer `below` from now on; null: the system's
// own (tests: a layer that injects faults).
void setFileLayerBelow(const char* below);
// The layer the checkpointer opens through: null for the system's own.
const char* checkpointFileLayer();

}  // namespace trelvo::db::sqlite
