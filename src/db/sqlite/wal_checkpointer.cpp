#include "db/sqlite/wal_checkpointer.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "common/diag_log.h"
#include "db/connection.h"
#include "db/sqlite/per_file.h"
#include "db/sqlite/sqlite_connection.h"
#include "db/sqlite/write_turn.h"

namespace trelvo::db::sqlite {

namespace {

// How long the checkpoint waits for readers to leave the log, and how often
// it looks: the writers of the process wait meanwhile, and a reader here
// takes a millisecond or so (SQLite's own busy handler would sleep in steps
// of up to 100 ms). Past the wait the log is checkpointed on a later commit.
constexpr auto kReaderWait = std::chrono::milliseconds(2000);
constexpr auto kReaderPoll = std::chrono::microseconds(100);

int waitForReaders(void*, int attempts) {
  if (attempts * kReaderPoll >= kReaderWait) return 0;
  std::this_thread::sleep_for(kReaderPoll);
  return 1;
}
// A writer's turn comes within the writers' own time-out.
constexpr std::chrono::milliseconds kTurnTimeout{30000};

std::atomic<int> gFrames{WalCheckpointer::kFrames};

}  // namespace

void WalCheckpointer::setFrames(int frames) {
  gFrames.store(frames);
}

std::shared_ptr<WalCheckpointer> WalCheckpointer::forFile(const std::string& path) {
  return sharedPerFile<WalCheckpointer>(path);
}

WalCheckpointer::WalCheckpointer(std::string path)
    : path_(std::move(path)), queue_(WriteQueue::forFile(path_)) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (db_) sqlite3_close_v2(db_);
}

void WalCheckpointer::logged(int frames) {
  if (frames >= gFrames.load(std::memory_order_relaxed)) request();
}

void WalCheckpointer::request() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || requested_) return;
    requested_ = true;
    if (!thread_.joinable()) thread_ = std::thread(&WalCheckpointer::run, this);
  }
  wake_.notify_one();
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) return;
    lock.unlock();
    checkpoint();
    lock.lock();
    // Commits during the checkpoint asked again; the log they left is short.
    requested_ = false;
  }
}

void WalCheckpointer::checkpoint() {
  if (!db_) {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        checkpointFileLayer()) != SQLITE_OK) {
      common::diagWarn("db", "log checkpoint: cannot open " + path_ + ": " +
                                 (db_ ? sqlite3_errmsg(db_) : "out of memory"));
      sqlite3_close_v2(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_handler(db_, &waitForReaders, nullptr);
    // A connection finds the file in log mode at its first read.
    sqlite3_exec(db_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  }
  // Most of the log is copied back without stopping anyone.
  int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // The rest, and the restart, with the writers of this process held back
  // in their queue: the checkpoint then only waits for readers.
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) {
    WriteTurn turn;
    try {
      turn.take(*queue_, kTurnTimeout);
    } catch (const DatabaseError&) {
      return;
    }
    rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
  // Busy: a reader stayed past the wait, or a writer of another process;
  // the next long log tries again.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    common::diagWarn("db", "log checkpoint of " + path_ + " failed: " + sqlite3_errmsg(db_));
  }
}

}  // namespace trelvo::db::sqlite
