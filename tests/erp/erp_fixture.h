#pragma once
// The seeded embedded ERP, copied into a temporary folder per test or shared
// read-only, and raw SQLite helpers.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "erp/erp_database.h"

namespace trelvo::erp::test {

// A connection opened with the plain SQLite API (the routines come in
// through the auto extension), closed on destruction.
class RawConnection {
 public:
  // `path` is a file name, or a "file:" URI when opened read-only.
  enum class Access { ReadWrite, ReadOnly };
  explicit RawConnection(const std::string& path, Access access = Access::ReadWrite);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  sqlite3* get() const { return db_; }

  // Runs the statement; returns SQLITE_OK or the error code, keeping the
  // message in lastError().
  int exec(const std::string& sql);
  // First column of the first row as text; nullopt for NULL or no row.
  // Failures go to ADD_FAILURE with SQLite's message.
  std::optional<std::string> scalar(const std::string& sql);
  // The error message of a statement that must fail.
  std::string errorOf(const std::string& sql);
  const std::string& lastError() const { return lastError_; }

 private:
  sqlite3* db_ = nullptr;
  std::string lastError_;
};

// A copy of the seeded ERP of its own, in a temporary folder.
class ErpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dbPath() const { return (dir_ / "erp.db").string(); }
  // Creates the database again over the old one, with these options.
  void reinit(InitOptions options);
  std::filesystem::path dir_;
  InitOptions options_;
};

// The seeded ERP itself, read-only and shared by every test, for checks that
// only read; a write fails.
class SeededErpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  std::unique_ptr<RawConnection> connect() const;
};

}  // namespace trelvo::erp::test
