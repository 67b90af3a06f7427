#include "db/sqlite/write_turn.h"

#include <algorithm>
#include <filesystem>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/connection.h"
#include "db/sqlite/per_file.h"

namespace trelvo::db::sqlite {

std::shared_ptr<WriteQueue> WriteQueue::forFile(const std::string& path) {
  // One queue whichever name a connection opened the file by (the native
  // driver and the ODBC driver name it differently).
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return sharedPerFile<WriteQueue>(error ? path : canonical.string());
}

void WriteQueue::enter(std::chrono::milliseconds timeout, bool comingBack) {
  std::unique_lock lock(mutex_);
  auto at = waiting_.end();
  if (comingBack && !waiting_.empty()) {
    at = std::next(waiting_.begin());
    while (at != waiting_.end() && at->comingBack) ++at;
  }
  const auto mine = waiting_.emplace(at);
  mine->comingBack = comingBack;
  Waiter& me = *mine;
  if (&waiting_.front() == &me) return;
  const bool turn =
      common::clock().waitFor(lock, me.turnCame, timeout, [&] { return &waiting_.front() == &me; });
  if (turn) return;
  waiting_.erase(mine);
  lock.unlock();
  common::diagWarn("db", "write turn not reached after " + std::to_string(timeout.count()) +
                             " ms: database is locked by a long write");
  throw DatabaseError("database is locked");
}

void WriteQueue::leave() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) return;
  waiting_.pop_front();
  // Notified under the lock: the next waiter cannot time out and leave
  // between the pop and the notify.
  if (!waiting_.empty()) waiting_.front().turnCame.notify_one();
}

std::size_t WriteQueue::queued() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace trelvo::db::sqlite
