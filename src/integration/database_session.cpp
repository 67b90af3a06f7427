#include "integration/database_session.h"

#include "db/query.h"
#include "db/secrets.h"
#include "integration/statements.h"

namespace trelvo::integration {

namespace {

// Oracle takes the role password unquoted inside the statement; anything but
// these characters could change what the statement does.
bool plainRolePassword(std::string_view pw) {
  if (pw.empty()) return false;
  for (char c : pw) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

void setRole(db::Connection& connection, const std::string& rolePassword) {
  if (connection.dialect() == db::Dialect::Oracle) {
    if (!plainRolePassword(rolePassword)) {
      throw db::DatabaseError(
          "A senha do papel VELMORA_USER (RolePassword) aceita apenas letras, dígitos, _, $ e #.");
    }
    connection.executeDirect(inlineValue(kSetRole.oracle, kRolePasswordParam, rolePassword));
    return;
  }
  db::Query role(connection, kSetRole);
  role.bind(kRolePasswordParam, rolePassword, db::FieldCategory::Text);
  role.execute();
}

}  // namespace

void conexaoAfterConnect(db::Connection& connection, const std::string& rolePassword) {
  try {
    setRole(connection, rolePassword);
    db::Query nls(connection, kSetNlsParameters);
    nls.execute();
  } catch (const std::exception& e) {
    // A driver may echo the statement it refused; the role password is in it.
    throw db::DatabaseError(db::scrubSecrets(e.what()));
  }
}

void resetDatabaseSession(db::Connection& connection) {
  db::Query reset(connection, kResetSession);
  reset.execute();
  db::Query nls(connection, kSetNlsParameters);
  nls.execute();
}

SessionPools& SessionPools::shared() {
  static SessionPools pools;
  return pools;
}

db::ConnectionPool& SessionPools::poolFor(const db::DatabaseConfig& config) {
  std::lock_guard lock(mutex_);
  auto& pool = pools_[config.rolePassword];
  if (!pool) {
    pool = std::make_unique<db::ConnectionPool>(
        config.poolSize,
        [rolePassword = config.rolePassword](db::Connection& c) {
          conexaoAfterConnect(c, rolePassword);
        },
        db::kDefaultPoolWait, resetDatabaseSession);
    if (factory_) pool->setFactory(factory_);
  }
  return *pool;
}

db::PooledConnection SessionPools::borrow(const db::DatabaseConfig& config) {
  return poolFor(config).borrow(config.connection);
}

void SessionPools::setFactory(db::ConnectionPool::Factory factory) {
  std::lock_guard lock(mutex_);
  factory_ = std::move(factory);
  for (auto& [key, pool] : pools_) pool->setFactory(factory_);
}

std::size_t SessionPools::openCount() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [key, pool] : pools_) n += pool->openCount();
  return n;
}

void SessionPools::closeIdle() {
  std::lock_guard lock(mutex_);
  for (auto& [key, pool] : pools_) pool->closeIdle();
}

}  // namespace trelvo::integration
