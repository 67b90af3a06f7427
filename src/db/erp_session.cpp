#include "db/erp_session.h"

#include <atomic>
#include <stdexcept>

#include "db/erp_lock.h"
#include "db/query.h"
#include "db/secrets.h"
#include "db/sql_params.h"
#include "db/text_util.h"

namespace trelvo::db {

StatementList erpStatements() {
  static constexpr const Statement* kAll[] = {&kSetRole,      &kSetNlsParameters, &kSequence,
                                              &kResetSession, &kErpLockRequest,   &kErpLockRelease};
  return kAll;
}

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

void setRole(Connection& connection, const std::string& rolePassword) {
  if (connection.dialect() == Dialect::Oracle) {
    if (!plainRolePassword(rolePassword)) {
      throw DatabaseError(
          "A senha do papel VELMORA_USER (RolePassword) aceita apenas letras, dígitos, _, $ e #.");
    }
    connection.executeDirect(inlineValue(kSetRole.oracle, kRolePasswordParam, rolePassword));
    return;
  }
  Query role(connection, kSetRole);
  role.bind(kRolePasswordParam, rolePassword, FieldCategory::Text);
  role.execute();
}

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#';
}

// The longest identifier Oracle accepts.
constexpr std::size_t kMaxIdentifier = 128;

// A plain identifier, optionally with its schema: nothing else may reach
// the Oracle text, where the name stands unquoted.
bool plainSequenceName(std::string_view name) {
  std::size_t partStart = 0;
  int dots = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      const std::size_t length = i - partStart;
      if (length == 0 || length > kMaxIdentifier || !isNameStart(name[partStart])) return false;
      if (i < name.size() && ++dots > 1) return false;
      partStart = i + 1;
    } else if (!isNameChar(name[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

void setUpErpSession(Connection& connection, const std::string& rolePassword) {
  try {
    setRole(connection, rolePassword);
    Query nls(connection, kSetNlsParameters);
    nls.execute();
  } catch (const std::exception& e) {
    // A driver may echo the statement it refused; the role password is in it.
    throw DatabaseError(scrubSecrets(e.what()));
  }
}

double nextSequenceValue(Connection& connection, const std::string& name) {
  if (!plainSequenceName(name)) throw std::invalid_argument("not a sequence name");
  // Oracle cannot bind a sequence name; the checked name goes inline.
  const bool oracle = connection.dialect() == Dialect::Oracle;
  Query next(connection, kSequence);
  if (oracle) {
    next.setSql(inlineValue(kSequence.oracle, kSequenceNameParam, name));
  } else {
    next.bind(kSequenceNameParam, name, FieldCategory::Text);
  }
  next.open();
  return next.fieldByName("SEQUENCIAL").asDouble();
}

void resetErpSession(Connection& connection) {
  Query reset(connection, kResetSession);
  reset.execute();
  Query nls(connection, kSetNlsParameters);
  nls.execute();
}

std::string inlineValue(std::string_view text, std::string_view name, std::string_view value) {
  // The parser finds the parameters as the db layer does (never inside
  // literals or comments). Its positional text equals the original except
  // that each ":NAME" became '?', so both are walked side by side.
  const ParsedSql parsed = parseNamedParameters(text);
  const std::string wanted = toUpperAscii(name);
  std::string out;
  std::size_t i = 0;
  std::size_t occurrence = 0;
  for (char c : parsed.positional) {
    if (c == '?' && text[i] == ':' && occurrence < parsed.occurrences.size()) {
      const std::string& found = parsed.occurrences[occurrence++];
      const std::size_t length = found.size() + 1;
      if (found == wanted) {
        out.append(value);
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

SessionPools& SessionPools::shared() {
  static SessionPools pools;
  return pools;
}

namespace {

std::atomic<std::uint64_t> gPoolSetIds{1};

}  // namespace

SessionPools::SessionPools() : id_(gPoolSetIds.fetch_add(1)) {}

ConnectionPool& SessionPools::poolFor(const DatabaseConfig& config) {
  // The pool this thread used last, found without the shared lock: a
  // server's instances all use one. Pools live as long as their set.
  struct LastPool {
    std::uint64_t owner = 0;
    std::string rolePassword;
    ConnectionPool* pool = nullptr;
  };
  thread_local LastPool last;
  if (last.owner == id_ && last.rolePassword == config.rolePassword) return *last.pool;
  std::lock_guard lock(mutex_);
  auto& pool = pools_[config.rolePassword];
  if (!pool) {
    pool = std::make_unique<ConnectionPool>(
        config.poolSize,
        [rolePassword = config.rolePassword](Connection& c) { setUpErpSession(c, rolePassword); },
        kDefaultPoolWait, resetErpSession);
    if (factory_) pool->setFactory(factory_);
  }
  last = {id_, config.rolePassword, pool.get()};
  return *pool;
}

PooledConnection SessionPools::borrow(const DatabaseConfig& config) {
  return poolFor(config).borrow(config.connection);
}

void SessionPools::probe(const DatabaseConfig& config) {
  poolFor(config).probe(config.connection);
}

void SessionPools::setFactory(ConnectionPool::Factory factory) {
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

ConnectionPool::Stats SessionPools::stats() const {
  std::lock_guard lock(mutex_);
  ConnectionPool::Stats total;
  for (const auto& [key, pool] : pools_) {
    const ConnectionPool::Stats s = pool->stats();
    total.open += s.open;
    total.inUse += s.inUse;
    total.waits += s.waits;
  }
  return total;
}

void SessionPools::closeIdle() {
  std::lock_guard lock(mutex_);
  for (auto& [key, pool] : pools_) pool->closeIdle();
}

}  // namespace trelvo::db
