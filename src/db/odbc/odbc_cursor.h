#pragma once

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/odbc/odbc_connection.h"

namespace trelvo::db::odbc {

class OdbcCursor final : public Cursor {
 public:
  // writes: the statement takes the connection's write turn when it runs.
  OdbcCursor(OdbcConnection& connection, const std::string& sql, bool writes);
  ~OdbcCursor() override;

  std::size_t parameterCount() const override { return params_.size(); }
  void bind(std::size_t position, const Value& value, FieldCategory hint) override;
  void execute() override;
  const std::vector<FieldDef>& columns() override;
  bool fetch(std::vector<Value>& row) override;
  std::int64_t rowsAffected() override { return rowCount_; }
  void reset() override;

 private:
  // Storage a bound parameter points into until the statement has run.
  struct ParamBuffer {
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    SQL_TIMESTAMP_STRUCT timestamp{};
    SQLLEN indicator = 0;
  };

  Value readColumn(SQLUSMALLINT column, FieldCategory category);
  std::string catalogType(SQLUSMALLINT column);
  Value readLong(SQLUSMALLINT column, SQLSMALLINT cType);
  [[noreturn]] void fail(const char* fallback);

  OdbcConnection& connection_;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  std::vector<ParamBuffer> params_;
  std::vector<FieldDef> columns_;
  bool described_ = false;
  std::map<std::string, std::map<std::string, std::string>> catalog_;
  std::int64_t rowCount_ = 0;
  bool writes_ = false;
};

// The category of a result column from its ODBC description: the type name
// goes through the one declared-type mapping; the SQL type code decides
// when the name is unknown.
FieldCategory categoryFromOdbc(const std::string& typeName, SQLSMALLINT sqlType, SQLULEN columnSize,
                               SQLSMALLINT decimalDigits);

}  // namespace trelvo::db::odbc
