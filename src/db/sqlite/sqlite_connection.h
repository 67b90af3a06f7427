#pragma once
// SQLite driver. Opens an existing database only (never creates one: a
// missing file is a connection error, as with Oracle), then sets WAL,
// synchronous=FULL (an answered success survives a crash), foreign keys and
// a busy timeout, and runs the login check hook with the configured user.

#include <sqlite3.h>

#include <string>

#include "db/connection.h"

namespace trelvo::db::sqlite {

inline constexpr int kBusyTimeoutMs = 30000;

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(const std::string& path, const std::string& user, const std::string& password);
  ~SqliteConnection() override;

  const char* driverName() const override { return "sqlite"; }
  std::unique_ptr<Cursor> prepare(const std::string& positionalSql) override;
  void executeDirect(const std::string& sql) override;
  void beginTransaction() override;
  void beginDeferredTransaction() override;
  void commit() override;
  void rollback() override;

  sqlite3* handle() const { return db_; }
  // Throws DatabaseError with the connection's message; marks the
  // connection broken on errors that mean the file is unusable.
  [[noreturn]] void fail(int rc);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace trelvo::db::sqlite
