#include "db/pool.h"

#include "common/clock.h"
#include "common/diag_log.h"
#include "db/connect.h"
#include "db/secrets.h"

namespace trelvo::db {

PooledConnection::PooledConnection(ConnectionPool* pool, ConnectionSettings settings,
                                   std::unique_ptr<Connection> connection)
    : pool_(pool), settings_(std::move(settings)), connection_(std::move(connection)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(other.pool_),
      settings_(std::move(other.settings_)),
      connection_(std::move(other.connection_)) {
  other.pool_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = other.pool_;
    settings_ = std::move(other.settings_);
    connection_ = std::move(other.connection_);
    other.pool_ = nullptr;
  }
  return *this;
}

PooledConnection::~PooledConnection() {
  release();
}

void PooledConnection::release() {
  if (pool_ && connection_) pool_->giveBack(settings_, std::move(connection_));
  pool_ = nullptr;
  connection_.reset();
}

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

PooledConnection ConnectionPool::borrow(const ConnectionSettings& settings) {
  std::unique_lock lock(mutex_);
  common::Clock& clock = common::clock();
  const auto deadline = clock.steadyNow() + waitTimeout_;
  bool waited = false;
  for (;;) {
    auto it = idle_.find(settings);
    while (it != idle_.end() && !it->second.empty()) {
      std::unique_ptr<Connection> c = std::move(it->second.back());
      it->second.pop_back();
      if (c->isAlive()) return PooledConnection(this, settings, std::move(c));
      --open_;  // broken while idle: close it and look further
    }
    if (open_ < maxSize_ || closeOneIdleLocked()) break;
    const auto now = clock.steadyNow();
    if (now >= deadline) {
      common::diagWarn("db", "connection pool exhausted: " + std::to_string(maxSize_) +
                                 " connections in use after waiting " +
                                 std::to_string(waitTimeout_.count()) + " ms");
      throw DbError("Connection pool exhausted: " + std::to_string(maxSize_) +
                    " connections in use");
    }
    if (!waited) ++waits_;  // one wait per borrow, however many wake-ups
    waited = true;
    const std::size_t version = returnedCount_;
    clock.waitFor(lock, returned_, deadline - now, [&] { return returnedCount_ != version; });
  }
  // A slot is reserved; connect without holding the lock.
  ++open_;
  Factory factory = factory_;
  lock.unlock();
  try {
    std::unique_ptr<Connection> c = factory(settings);
    if (afterConnect_) afterConnect_(*c);
    return PooledConnection(this, settings, std::move(c));
  } catch (const std::exception& e) {
    common::diagWarn("db", "connect failed (" + settings.driver + "): " + scrubSecrets(e.what()));
    lock.lock();
    --open_;
    ++returnedCount_;
    returned_.notify_one();
    throw;
  }
}

void ConnectionPool::giveBack(const ConnectionSettings& settings,
                              std::unique_ptr<Connection> connection) {
  if (connection->inTransaction()) {
    try {
      connection->rollback();
    } catch (...) {
      connection->markBroken();
    }
  }
  if (connection->sessionChanged() && connection->isAlive()) {
    try {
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
    idle_[settings].push_back(std::move(connection));
  } else {
    --open_;
  }
  ++returnedCount_;
  returned_.notify_one();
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
  std::unordered_map<ConnectionSettings, std::deque<std::unique_ptr<Connection>>,
                     ConnectionSettingsHash>
      closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, list] : idle_) open_ -= list.size();
    closing.swap(idle_);
  }
}

}  // namespace trelvo::db
