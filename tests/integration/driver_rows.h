#pragma once
// The drivers a per-driver suite runs on, as the rows of its table: the
// native SQLite connection and the SQLite ODBC driver (the path production
// takes to Oracle).

#include <gtest/gtest.h>

#include <string>

namespace trelvo::integration::test {

struct DriverRow {
  const char* label;
  bool odbc;
};

inline auto everyDriver() {
  return ::testing::Values(DriverRow{"NativeSqlite", false}, DriverRow{"SqliteOdbc", true});
}

inline std::string driverLabel(const ::testing::TestParamInfo<DriverRow>& row) {
  return row.param.label;
}

}  // namespace trelvo::integration::test
