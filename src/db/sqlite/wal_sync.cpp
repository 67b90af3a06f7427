/*
 * Lets concurrent commits share syncs of the log: appended() numbers a commit, and waitDurable()
 * blocks until a sync covers that number, or throws if it failed. One waiter runs the sync with
 * the mutex released; the others sleep, then recheck. A ticket must be drawn only after its commit
 * is in the log.
 */
#include "db/sqlite/wal_sync.h"

#include <sqlite3.h>

#include "common/diag_log.h"
#include "db/connection.h"
#include "db/sqlite/per_file.h"

namespace trelvo::db::sqlite {

namespace {

std::mutex gHookMutex;
WalSync::Hook gHook;

int runSync(const std::function<int()>& sync) {
  WalSync::Hook hook;
  {
    std::lock_guard lock(gHookMutex);
    // Copied so that the hook runs without gHookMutex held.
    hook = gHook;
  }
  return hook ? hook(sync) : sync();
}

}  // namespace

void WalSync::setHook(Hook hook) {
  std::lock_guard lock(gHookMutex);
  gHook = std::move(hook);
}

std::shared_ptr<WalSync> WalSync::forFile(const std::string& path) {
  return sharedPerFile<WalSync>(path);
}

std::uint64_t WalSync::appended() {
  std::lock_guard lock(mutex_);
  return ++appended_;
}

void WalSync::waitDurable(std::uint64_t ticket, const std::function<int()>& sync) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before durable_, which a later successful sync can raise past a failed range.
    if (ticket > failedAfter_ && ticket <= failedUpTo_) {
      const int code = failedCode_;
      lock.unlock();
      throw DatabaseError(sqlite3_errstr(code));
    }
    if (durable_ >= ticket) return;
    if (!syncing_) break;
    synced_.wait(lock);
  }
  // Every commit counted so far has been written to the log: one sync
  // makes them all durable.
  syncing_ = true;
  // With durable_ 5 and appended_ 8, this sync settles tickets 6 to 8; ticket 9, drawn meanwhile,
  // needs another.
  const std::uint64_t target = appended_;
  const std::uint64_t from = durable_;
  lock.unlock();
  // Stays an error if the sync throws, so waiters are still woken.
  int rc = SQLITE_IOERR_FSYNC;
  try {
    rc = runSync(sync);
  } catch (...) {
  }
  lock.lock();
  syncing_ = false;
  if (rc == SQLITE_OK) {
    if (target > durable_) durable_ = target;
  } else {
    failedAfter_ = from;
    failedUpTo_ = target;
    failedCode_ = rc;
    common::diagWarn("db",
                     std::string("sync of the write-ahead log failed: ") + sqlite3_errstr(rc));
  }
  lock.unlock();
  synced_.notify_all();
  if (rc != SQLITE_OK) throw DatabaseError(sqlite3_errstr(rc));
}

}  // namespace trelvo::db::sqlite
