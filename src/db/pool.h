#pragma once
// Connections pooled by their settings. borrow() hands out an idle
// connection of the same settings, or opens a new one and runs the
// after-connect callback on it (session set-up: role, NLS block); a failure
// there fails the borrow and the connection is closed. The pool holds at
// most maxSize connections (idle and borrowed); at the limit it first
// closes an idle connection of other settings, else waits up to
// waitTimeout for one to come back (the wait reads the process clock).
// Nothing of one borrower's database session reaches the next: a
// connection given back inside an open transaction is rolled back, one whose
// session state changed is reset (or closed when there is no reset), and a
// broken one is closed, never reused.
// The pool must outlive every handle it gave out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "db/config.h"
#include "db/connection.h"

namespace trelvo::db {

inline constexpr std::chrono::milliseconds kDefaultPoolWait{30000};

class ConnectionPool;

class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }
  Connection* get() const { return connection_.get(); }
  explicit operator bool() const { return connection_ != nullptr; }
  // Gives the connection back now (also done by the destructor).
  void release();

 private:
  friend class ConnectionPool;
  using IdleList = std::deque<std::unique_ptr<Connection>>;
  PooledConnection(ConnectionPool* pool, IdleList* idle, std::unique_ptr<Connection> connection);

  ConnectionPool* pool_ = nullptr;
  IdleList* idle_ = nullptr;  // where the connection goes back: its settings' list
  std::unique_ptr<Connection> connection_;
};

class ConnectionPool {
 public:
  using AfterConnect = std::function<void(Connection&)>;
  // Undoes what statements left in a database session (Connection::
  // sessionChanged()); throwing drops the connection instead.
  using ResetSession = std::function<void(Connection&)>;
  using Factory = std::function<std::unique_ptr<Connection>(const ConnectionSettings&)>;

  explicit ConnectionPool(std::size_t maxSize = kDefaultPoolSize, AfterConnect afterConnect = {},
                          std::chrono::milliseconds waitTimeout = kDefaultPoolWait,
                          ResetSession resetSession = {});
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Replaces openConnection (tests).
  void setFactory(Factory factory);

  PooledConnection borrow(const ConnectionSettings& settings);
  // That a connection with these settings works: an idle one that is
  // alive, or else one borrowed (opened if need be) and given back. Throws
  // as borrow() does.
  void probe(const ConnectionSettings& settings);

  std::size_t openCount() const;  // idle + borrowed
  std::size_t idleCount() const;

  struct Stats {
    std::size_t open = 0;     // idle + borrowed (and being opened)
    std::size_t inUse = 0;    // borrowed (and being opened)
    std::uint64_t waits = 0;  // borrows that had to wait for a connection
  };
  Stats stats() const;
  void closeIdle();

 private:
  friend class PooledConnection;
  using IdleList = PooledConnection::IdleList;
  void giveBack(IdleList& idle, std::unique_ptr<Connection> connection);
  bool closeOneIdleLocked();
  IdleList& idleListLocked(const ConnectionSettings& settings);

  const std::size_t maxSize_;
  const AfterConnect afterConnect_;
  const std::chrono::milliseconds waitTimeout_;
  const ResetSession resetSession_;
  Factory factory_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  // One list per settings ever borrowed, kept for the pool's life: a
  // borrowed connection holds its list, so giving it back needs no look-up.
  std::unordered_map<ConnectionSettings, IdleList, ConnectionSettingsHash> idle_;
  // The settings and list of the last look-up (entries stay put).
  const ConnectionSettings* lastKey_ = nullptr;
  IdleList* lastList_ = nullptr;
  std::size_t open_ = 0;
  // Borrows waiting for a connection to come back.
  std::size_t waiting_ = 0;
  // Counts connections given back (and slots freed), so a waiter sees a
  // change even when another waiter took the connection first.
  std::size_t returnedCount_ = 0;
  std::uint64_t waits_ = 0;
};

}  // namespace trelvo::db
