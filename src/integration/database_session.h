#pragma once
// The service module's database sessions: connections come from pools
// keyed by the settings read from config.ini, and every new connection runs
// the session set-up (application role, then the NLS block) before first
// use. Set-up depends on the role password, which is not part of the pool
// key, so there is one pool per role password.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "db/config.h"
#include "db/pool.h"

namespace trelvo::integration {

// The after-connect handler of every new connection: the session set-up.
// Throws db::DatabaseError with the driver's message, never carrying the
// role password.
void conexaoAfterConnect(db::Connection& connection, const std::string& rolePassword);

// Run before a connection whose session state changed serves another call.
void resetDatabaseSession(db::Connection& connection);

class SessionPools {
 public:
  SessionPools() = default;
  SessionPools(const SessionPools&) = delete;
  SessionPools& operator=(const SessionPools&) = delete;

  // The pools of the process.
  static SessionPools& shared();

  // A set-up connection for these settings. The pool of a role password is
  // sized by the configuration that first asks for it.
  db::PooledConnection borrow(const db::DatabaseConfig& config);

  // Opens the connections of every pool from now on (tests).
  void setFactory(db::ConnectionPool::Factory factory);
  // Connections open in every pool (idle and borrowed).
  std::size_t openCount() const;
  void closeIdle();

 private:
  db::ConnectionPool& poolFor(const db::DatabaseConfig& config);

  mutable std::mutex mutex_;
  db::ConnectionPool::Factory factory_;
  std::map<std::string, std::unique_ptr<db::ConnectionPool>> pools_;  // by role password
};

}  // namespace trelvo::integration
