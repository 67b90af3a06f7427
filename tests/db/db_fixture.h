#pragma once
// A temp directory with a SQLite database created by the test itself (the
// drivers never create one), and the connection settings to reach it
// natively or through the SQLite ODBC driver.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "db/config.h"
#include "db/connect.h"

namespace trelvo::db::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Creates the file and runs the script on it (outside the db layer).
void createDatabase(const std::string& file, const std::string& script);

// The schema most tests use, with Oracle type names.
extern const char* const kItemSchema;

enum class Driver { Sqlite, Odbc };

const char* driverName(Driver d);
ConnectionSettings settingsFor(Driver d, const std::string& file);

// Opens the driver on a file; empty pointer and a reason when the driver
// is not installed on this machine.
std::unique_ptr<Connection> tryOpen(Driver d, const std::string& file, std::string& skipReason);

class DriverTest : public ::testing::TestWithParam<Driver> {
 protected:
  void SetUp() override;

  TempDir dir_;
  std::string file_;
  std::unique_ptr<Connection> conn_;
};

std::string driverTestName(const ::testing::TestParamInfo<Driver>& info);

}  // namespace trelvo::db::test
