#include "db/pool.h"

#include "db/connect.h"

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
                               std::chrono::milliseconds waitTimeout)
    : maxSize_(maxSize > 0 ? maxSize : 1),
      afterConnect_(std::move(afterConnect)),
      waitTimeout_(waitTimeout),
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
  const auto deadline = std::chrono::steady_clock::now() + waitTimeout_;
  for (;;) {
    auto it = idle_.find(settings);
    while (it != idle_.end() && !it->second.empty()) {
      std::unique_ptr<Connection> c = std::move(it->second.back());
      it->second.pop_back();
      if (c->isAlive()) return PooledConnection(this, settings, std::move(c));
      --open_;  // broken while idle: close it and look further
    }
    if (open_ < maxSize_ || closeOneIdleLocked()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw DbError("Connection pool exhausted: " + std::to_string(maxSize_) +
                    " connections in use");
    }
    returned_.wait_until(lock, deadline);
  }
  // A slot is reserved; connect without holding the lock.
  ++open_;
  Factory factory = factory_;
  lock.unlock();
  try {
    std::unique_ptr<Connection> c = factory(settings);
    if (afterConnect_) afterConnect_(*c);
    return PooledConnection(this, settings, std::move(c));
  } catch (...) {
    lock.lock();
    --open_;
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
  bool keep = connection->isAlive();
  if (!keep) connection.reset();  // closed outside the lock
  std::lock_guard lock(mutex_);
  if (keep) {
    idle_[settings].push_back(std::move(connection));
  } else {
    --open_;
  }
  returned_.notify_one();
}

std::size_t ConnectionPool::openCount() const {
  std::lock_guard lock(mutex_);
  return open_;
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
