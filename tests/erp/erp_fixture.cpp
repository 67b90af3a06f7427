/*
 * Gives the ERP tests a database and a raw SQLite handle to it. Both fixtures call installRoutines
 * in SetUp, before a test opens a connection, because an SQLite auto extension reaches only
 * connections opened after it is registered. ErpTest then copies the seed into a folder named
 * after the process and a counter, and TearDown deletes it; SeededErpTest copies nothing and hands
 * out read-only connections. Failures to open or query are recorded as test failures, not thrown,
 * so the test carries on after them.
 */
#include "erp/erp_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include "erp/routines.h"
#include "support/seeded_erp.h"

namespace trelvo::erp::test {

RawConnection::RawConnection(const std::string& path, Access access) {
  const int flags =
      access == Access::ReadOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI : SQLITE_OPEN_READWRITE;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
  }
}

RawConnection::~RawConnection() {
  // SQLite usually hands back a handle even when opening fails, and it needs closing too; closing
  // a null handle does nothing.
  sqlite3_close_v2(db_);
}

int RawConnection::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  // The message stays null on success, so a good statement clears the previous error.
  lastError_ = message != nullptr ? message : "";
  sqlite3_free(message);
  return rc;
}

std::optional<std::string> RawConnection::scalar(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return std::nullopt;
  }
  std::optional<std::string> out;
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  }
  sqlite3_finalize(stmt);
  return out;
}

std::string RawConnection::errorOf(const std::string& sql) {
  if (exec(sql) == SQLITE_OK) {
    ADD_FAILURE() << "expected a failure: " << sql;
    return {};
  }
  return lastError_;
}

void ErpTest::SetUp() {
  installRoutines();
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("trelvo-erp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  trelvo::testing::copySeededErp(dbPath());
}

void ErpTest::reinit(InitOptions options) {
  options.force = true;
  initDatabase(dbPath(), options);
}

void ErpTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void SeededErpTest::SetUp() {
  installRoutines();
}

std::unique_ptr<RawConnection> SeededErpTest::connect() const {
  return std::make_unique<RawConnection>(trelvo::testing::seededErpReadOnlyUri(),
                                         RawConnection::Access::ReadOnly);
}

}  // namespace trelvo::erp::test
