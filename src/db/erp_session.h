#pragma once
// What every connection to the ERP needs, whoever opens it: the session
// set-up run right after connecting (application role, then the NLS block),
// the next value of a named sequence, and the pools whose new connections
// run that set-up. The service module and the payment connector share them.
//
// Oracle cannot bind an identifier or a role password, so two Oracle texts
// carry the value inline: their ":NAME" marks where the code writes the
// checked value (inlineValue); the SQLite forms bind it as usual.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/adaptive_mutex.h"
#include "db/config.h"
#include "db/connection.h"
#include "db/pool.h"
#include "db/statement.h"

namespace trelvo::db {

inline constexpr const char* kRolePasswordParam = "ROLE_PASSWORD";
inline constexpr const char* kSequenceNameParam = "NOME_SEQUENCE";

inline constexpr Statement kSetRole{"SetRole", "SET ROLE VELMORA_USER IDENTIFIED BY :ROLE_PASSWORD",
                                    "SELECT VELMORA_SET_ROLE('VELMORA_USER', :ROLE_PASSWORD)"};

inline constexpr Statement kSetNlsParameters{"SetNlsParameters",
                                             " BEGIN VELMORA.SET_NLS_PARAMETERS; END;",
                                             "SELECT VELMORA_SET_NLS_PARAMETERS()"};

// Clears what a call left in the database session (the company, the
// replication mode) before the connection serves another call; roles and
// NLS settings are kept by the database, the NLS block runs again anyway.
inline constexpr Statement kResetSession{"ResetSession", "BEGIN DBMS_SESSION.RESET_PACKAGE; END;",
                                         "SELECT VELMORA_RESET_SESSION()"};

inline constexpr Statement kSequence{"Sequence",
                                     "SELECT :NOME_SEQUENCE.NEXTVAL SEQUENCIAL FROM DUAL",
                                     "SELECT NEXTVAL(:NOME_SEQUENCE) SEQUENCIAL FROM DUAL"};

// The statements of the db layer itself: the session set-up and reset, the
// sequences and the ERP lock (erp_lock.h).
StatementList erpStatements();

// The session set-up of a new connection. Throws DatabaseError with the
// driver's message, never carrying the role password.
void setUpErpSession(Connection& connection, const std::string& rolePassword);

// The next value of the sequence `name` (already trimmed). Throws on any
// failure, also for a name that is not a plain (schema.)identifier, which
// could otherwise change the Oracle text.
double nextSequenceValue(Connection& connection, const std::string& name);

// Clears what a call left in the database session before the connection
// serves another call.
void resetErpSession(Connection& connection);

// The text with every ":name" replaced by `value`, for the Oracle texts
// above that cannot bind; the caller has checked the value.
std::string inlineValue(std::string_view text, std::string_view name, std::string_view value);

// Pools of set-up connections, keyed by the settings read from config.ini.
// Set-up depends on the role password, which is not part of the pool key,
// so there is one pool per role password.
class SessionPools {
 public:
  SessionPools();
  SessionPools(const SessionPools&) = delete;
  SessionPools& operator=(const SessionPools&) = delete;

  // The pools of the service modules of the process.
  static SessionPools& shared();

  // A set-up connection for these settings. The pool of a role password is
  // sized by the configuration that first asks for it.
  PooledConnection borrow(const DatabaseConfig& config);
  // That a set-up connection for these settings works (ConnectionPool::
  // probe); throws as borrow() does.
  void probe(const DatabaseConfig& config);

  // Opens the connections of every pool from now on (tests).
  void setFactory(ConnectionPool::Factory factory);
  // Connections open in every pool (idle and borrowed).
  std::size_t openCount() const;
  // Every pool's figures, added up.
  ConnectionPool::Stats stats() const;
  void closeIdle();

 private:
  ConnectionPool& poolFor(const DatabaseConfig& config);

  // Tells this set's pools from those of a set gone before it.
  const std::uint64_t id_;
  mutable common::AdaptiveMutex mutex_;
  ConnectionPool::Factory factory_;
  std::map<std::string, std::unique_ptr<ConnectionPool>> pools_;  // by role password
};

}  // namespace trelvo::db
