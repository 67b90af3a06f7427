/*
 * Writers to one database file wait here in a list guarded by one mutex, and whoever is at the
 * front has the turn. enter() queues the caller and sleeps until it reaches the front, takes over
 * a lingering front or runs out of time. leave(), linger() and resume() act only while the given
 * ticket is still at the front, so a holder whose turn was taken over cannot disturb its
 * successor.
 */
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
  // weakly_canonical also accepts a path whose last parts do not exist yet; when it fails, the
  // name is used as given.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return sharedPerFile<WriteQueue>(error ? path : canonical.string());
}

WriteQueue::Ticket WriteQueue::enter(std::chrono::milliseconds timeout, bool comingBack) {
  std::unique_lock lock(mutex_);
  auto at = waiting_.end();
  if (comingBack && !waiting_.empty()) {
    // With A holding the turn, B back earlier and C new, a returning D goes between B and C.
    at = std::next(waiting_.begin());
    while (at != waiting_.end() && at->comingBack) ++at;
  }
  const auto mine = waiting_.emplace(at);
  mine->ticket = ++last_;
  mine->thread = std::this_thread::get_id();
  mine->comingBack = comingBack;
  Waiter& me = *mine;
  const auto deadline = common::clock().now() + timeout;
  for (;;) {
    if (&waiting_.front() == &me) return me.ticket;
    const bool second = &*std::next(waiting_.begin()) == &me;
    if (second && mayTakeOver(waiting_.front())) {
      // The head's holder finds its ticket gone when it comes back.
      waiting_.pop_front();
      continue;
    }
    const auto now = common::clock().now();
    if (now >= deadline) break;
    auto until = deadline;
    // Only the second in line watches the grace: a head lingering since 1000 ms can be taken over
    // at 1020 ms, however late this waiter's own deadline is.
    if (second && waiting_.front().lingering) {
      until = std::min(until, waiting_.front().lingerSince + kLingerGrace);
    }
    const Ticket head = waiting_.front().ticket;
    const bool lingering = waiting_.front().lingering;
    // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin until the time is
    // reached.
    common::clock().waitFor(lock, me.turnCame,
                            std::chrono::ceil<std::chrono::milliseconds>(until - now), [&] {
                              return &waiting_.front() == &me || waiting_.front().ticket != head ||
                                     waiting_.front().lingering != lingering;
                            });
  }
  waiting_.erase(mine);
  // The next one may now be second behind a lingering head.
  if (waiting_.size() > 1) std::next(waiting_.begin())->turnCame.notify_one();
  lock.unlock();
  common::diagWarn("db", "write turn not reached after " + std::to_string(timeout.count()) +
                             " ms: database is locked by a long write");
  throw DatabaseError("database is locked");
}

bool WriteQueue::mayTakeOver(const Waiter& head) const {
  if (!head.lingering) return false;
  return head.thread == std::this_thread::get_id() ||
         common::clock().now() >= head.lingerSince + kLingerGrace;
}

void WriteQueue::leave(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty() || waiting_.front().ticket != ticket) return;
  waiting_.pop_front();
  // Notified under the lock: the next waiter cannot time out and leave
  // between the pop and the notify.
  if (!waiting_.empty()) waiting_.front().turnCame.notify_one();
}

void WriteQueue::linger(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty() || waiting_.front().ticket != ticket) return;
  Waiter& head = waiting_.front();
  head.lingering = true;
  head.lingerSince = common::clock().now();
  // The second in line may be sleeping until its own deadline and must wake to shorten that to the
  // grace.
  if (waiting_.size() > 1) std::next(waiting_.begin())->turnCame.notify_one();
}

bool WriteQueue::resume(Ticket ticket) {
  std::lock_guard lock(mutex_);
  if (waiting_.empty() || waiting_.front().ticket != ticket) return false;
  waiting_.front().lingering = false;
  if (waiting_.size() > 1) std::next(waiting_.begin())->turnCame.notify_one();
  return true;
}

std::size_t WriteQueue::queued() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace trelvo::db::sqlite
