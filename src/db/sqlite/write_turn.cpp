/*
 * A place in the queue is a list entry, and whichever entry is at the front holds the turn; no
 * other flag records it. Each enter() that returns must be matched by one leave(), which pops the
 * front entry without asking whose it is. An enter() that throws has already removed its entry and
 * needs no leave().
 */
#include "db/sqlite/write_turn.h"

#include <algorithm>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/connection.h"
#include "db/sqlite/per_file.h"

namespace trelvo::db::sqlite {

std::shared_ptr<WriteQueue> WriteQueue::forFile(const std::string& path) {
  return sharedPerFile<WriteQueue>(path);
}

void WriteQueue::enter(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  Waiter& me = waiting_.emplace_back();
  if (&waiting_.front() == &me) return;
  // A list iterator survives changes elsewhere in the list, so it still names this caller's entry
  // after the wait.
  const auto mine = std::prev(waiting_.end());
  const bool turn =
      common::clock().waitFor(lock, me.turnCame, timeout, [&] { return &waiting_.front() == &me; });
  if (turn) return;
  // Removed before the lock is released, so leave() cannot hand the turn to a caller that has
  // given up.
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
