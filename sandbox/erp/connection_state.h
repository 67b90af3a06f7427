#pragma once
// What the embedded ERP keeps per database connection: the session flags the
// routines set (company, role, NLS, replication mode), the login user and the
// connection to the sequence file.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "erp/sequences.h"
#include "erp/user_locks.h"

namespace trelvo::erp {

class ConnectionState {
 public:
  explicit ConnectionState(sqlite3* db);
  ~ConnectionState();
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  sqlite3* db() const { return db_; }

  // Opened on first use: "<main database file>.seq".
  SequenceStore& sequences();
  // Opened on first use: "<main database file>.locks"; closed with the
  // connection, which frees its locks.
  UserLocks& userLocks();
  // Statements the routines keep prepared (when the owner enabled it).
  StatementCache& statements() { return statements_; }

  std::optional<std::int64_t> company;
  bool roleEnabled = false;
  bool nlsParameters = false;
  bool replicationMode = false;
  // The user the login check accepted; empty when none ran.
  std::string user;

 private:
  sqlite3* db_;
  std::unique_ptr<SequenceStore> sequences_;
  std::unique_ptr<UserLocks> userLocks_;
  StatementCache statements_{db_};
};

// The state of an open connection, or nullptr when the routines were not
// installed on it.
ConnectionState* connectionState(sqlite3* db);

}  // namespace trelvo::erp
