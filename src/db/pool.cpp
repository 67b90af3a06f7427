/*
 * Lends database connections by settings and takes them back, with one mutex guarding the idle
 * lists and the counters. A borrow takes the most recently returned live connection from its
 * settings' list, or else reserves a slot in open_ and connects with the mutex released. Releasing
 * a handle leads to giveBack(), which cleans up the session before the connection becomes idle
 * again, then wakes one waiter. Waiters watch returnedCount_, which also rises when a slot is
 * freed without a connection coming back.
 */
#include "db/pool.h"

#include <optional>
#include <vector>

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/connect.h"
#include "db/secrets.h"

namespace trelvo::db {

PooledConnection::PooledConnection(ConnectionPool* pool, IdleList* idle,
                                   std::unique_ptr<Connection> connection)
    : pool_(pool), idle_(idle), connection_(std::move(connection)) {}

// The source is emptied so that its destructor gives nothing back; the connection has one owner
// throughout.
PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(other.pool_), idle_(other.idle_), connection_(std::move(other.connection_)) {
  other.pool_ = nullptr;
  other.idle_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back through its own pool first. Overwriting it would close
    // it without lowering open_, and its slot would be lost.
    release();
    pool_ = other.pool_;
    idle_ = other.idle_;
    connection_ = std::move(other.connection_);
    other.pool_ = nullptr;
    other.idle_ = nullptr;
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  release();
}

void PooledConnection::release() {
  // An empty or already released handle skips this, so a destructor after an explicit release()
  // returns nothing twice.
  if (pool_ && connection_) pool_->giveBack(*idle_, std::move(connection_));
  pool_ = nullptr;
  idle_ = nullptr;
  connection_.reset();
}

// A maxSize of 0 becomes 1, since with no slots every borrow would end in the timeout.
ConnectionPool::ConnectionPool(std::size_t maxSize, AfterConnect afterConnect,
                               std::chrono::milliseconds waitTimeout, ResetSession resetSession)
    : maxSize_(maxSize > 0 ? maxSize : 1),
      afterConnect_(std::move(afterConnect)),
      waitTimeout_(waitTimeout),
      resetSession_(std::move(resetSession)),
      factory_(openConnection) {}

ConnectionPool::~ConnectionPool() {
  closeIdle();
}

void ConnectionPool::setFactory(Factory factory) {
  std::lock_guard lock(mutex_);
  factory_ = std::move(factory);
}

// Frees a slot for borrow(), whose own list is empty by then, so the victim has other settings.
// Returns and borrows both work at the back of a list, so the front one has been idle longest
// there. The caller holds mutex_.
bool ConnectionPool::closeOneIdleLocked() {
  for (auto& [key, list] : idle_) {
    if (!list.empty()) {
      list.pop_front();
      --open_;
      return true;
    }
  }
  return false;
}

ConnectionPool::IdleList& ConnectionPool::idleListLocked(const ConnectionSettings& settings) {
  // A process borrows with one set of settings nearly always: the list of
  // the last ones is found without hashing them.
  if (lastList_ && *lastKey_ == settings) return *lastList_;
  auto it = idle_.try_emplace(settings).first;
  lastKey_ = &it->first;
  lastList_ = &it->second;
  return it->second;
}

void ConnectionPool::probe(const ConnectionSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    IdleList& idle = idleListLocked(settings);
    // Checks the connection the next borrow would try first and leaves it in the list. The block
    // ends before borrow() because that locks the same non-recursive mutex.
    if (!idle.empty() && idle.back()->isAlive()) return;
  }
  // None idle that works: a borrow opens (or waits for) one and gives it back.
  borrow(settings).release();
}

PooledConnection ConnectionPool::borrow(const ConnectionSettings& settings) {
  std::unique_lock lock(mutex_);
  common::Clock& clock = common::clock();
  // Read only when the borrow has to wait.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool waited = false;
  IdleList& idle = idleListLocked(settings);
  for (;;) {
    while (!idle.empty()) {
      std::unique_ptr<Connection> c = std::move(idle.back());
      idle.pop_back();
      if (c->isAlive()) return PooledConnection(this, &idle, std::move(c));
      --open_;  // broken while idle: close it and look further
    }
    // With maxSize_ 2, one connection borrowed and one idle under other settings, open_ is 2;
    // closing the idle one makes it 1, and the increment after the loop brings it back to 2. The
    // lock is held from this test to that increment, so no other borrow can take the slot.
    if (open_ < maxSize_ || closeOneIdleLocked()) break;
    const auto now = clock.steadyNow();
    // Set once per borrow, so wake-ups do not extend the wait: with 30000 ms, a waiter woken in
    // vain after 10000 ms has 20000 ms left.
    if (!deadline) deadline = now + waitTimeout_;
    if (now >= *deadline) {
      common::diagWarn("db", "connection pool exhausted: " + std::to_string(maxSize_) +
                                 " connections in use after waiting " +
                                 std::to_string(waitTimeout_.count()) + " ms");
      throw DbError("Connection pool exhausted: " + std::to_string(maxSize_) +
                    " connections in use");
    }
    if (!waited) ++waits_;  // one wait per borrow, however many wake-ups
    waited = true;
    const std::size_t version = returnedCount_;
    ++waiting_;
    clock.waitFor(lock, returned_, *deadline - now, [&] { return returnedCount_ != version; });
    --waiting_;
  }
  // A slot is reserved; connect without holding the lock.
  ++open_;
  // Copied under the lock, because setFactory() may replace it while this thread connects.
  Factory factory = factory_;
  lock.unlock();
  try {
    std::unique_ptr<Connection> c = factory(settings);
    if (afterConnect_) afterConnect_(*c);
    return PooledConnection(this, &idle, std::move(c));
  } catch (const std::exception& e) {
    common::diagWarn("db", "connect failed (" + settings.driver + "): " + scrubSecrets(e.what()));
    lock.lock();
    --open_;
    // No connection came back, but a slot did: without a new count the waiter's predicate would
    // stay false and it would sleep on.
    ++returnedCount_;
    if (waiting_ != 0) returned_.notify_one();
    throw;
  }
}

// The database work runs before the lock is taken, so a slow rollback or reset does not hold up
// other borrowers. Failures of either mark the connection broken instead of escaping, as this is
// reached from a destructor.
void ConnectionPool::giveBack(IdleList& idle, std::unique_ptr<Connection> connection) {
  if (connection->inTransaction()) {
    try {
      connection->rollback();
    } catch (...) {
      connection->markBroken();
    }
  }
  if (connection->sessionChanged() && connection->isAlive()) {
    try {
      // Caught just below: a changed session that cannot be reset is treated like a failed reset.
      if (!resetSession_) throw DbError("no session reset");
      resetSession_(*connection);
      connection->clearSessionChanged();
    } catch (...) {
      connection->markBroken();
    }
  }
  connection->endOfUse();
  bool keep = connection->isAlive();
  if (!keep) connection.reset();  // closed outside the lock
  std::lock_guard lock(mutex_);
  if (keep) {
    idle.push_back(std::move(connection));
  } else {
    // Lowered only after the connection is closed, so a waiter cannot open a replacement while the
    // old one still exists.
    --open_;
  }
  ++returnedCount_;
  if (waiting_ != 0) returned_.notify_one();
}

std::size_t ConnectionPool::openCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

ConnectionPool::Stats ConnectionPool::stats() const {
  std::lock_guard lock(mutex_);
  Stats out;
  out.open = open_;
  std::size_t idle = 0;
  for (const auto& [key, list] : idle_) idle += list.size();
  // With 5 open and 2 idle this gives 3. Both figures are read under one lock, so the subtraction
  // cannot wrap below zero.
  out.inUse = open_ - idle;
  out.waits = waits_;
  return out;
}

std::size_t ConnectionPool::idleCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [key, list] : idle_) n += list.size();
  return n;
}

void ConnectionPool::closeIdle() {
  // Closed outside the lock; the lists stay for the connections still out.
  std::vector<IdleList> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, list] : idle_) {
      open_ -= list.size();
      closing.push_back(std::move(list));
      // A moved-from deque has unspecified contents; clear() makes it certain that the list is
      // empty and agrees with open_.
      list.clear();
    }
  }
}

}  // namespace trelvo::db
