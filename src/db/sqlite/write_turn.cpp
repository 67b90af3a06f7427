#include "db/sqlite/write_turn.h"

#include <algorithm>
#include <unordered_map>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/connection.h"

namespace trelvo::db::sqlite {

std::shared_ptr<WriteQueue> WriteQueue::forFile(const std::string& path) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::weak_ptr<WriteQueue>> queues;
  std::lock_guard lock(mutex);
  std::weak_ptr<WriteQueue>& slot = queues[path];
  std::shared_ptr<WriteQueue> queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<WriteQueue>();
    slot = queue;
  }
  // Forget files nobody has open any more, so the table does not grow.
  if (queues.size() > 64) std::erase_if(queues, [](const auto& e) { return e.second.expired(); });
  return queue;
}

void WriteQueue::enter(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  Waiter& me = waiting_.emplace_back();
  if (&waiting_.front() == &me) return;
  const auto mine = std::prev(waiting_.end());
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
