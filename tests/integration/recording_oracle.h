#pragma once
// What the code sends on an Oracle connection. No Oracle server runs in the
// tests: a connection in the Oracle dialect stands in for the driver, keeps
// every text it is given and answers each select from a script.

#include <memory>
#include <string>
#include <vector>

#include "db/connection.h"
#include "integration/database_session.h"

namespace trelvo::integration::test {

// The answer to every text that holds `piece` (an empty piece holds in
// every text). Without columns, those of the text's select list.
struct OracleAnswer {
  std::string piece;
  std::vector<db::FieldDef> columns;
  std::vector<std::vector<db::Value>> rows;
};

// The first answer whose piece a text holds answers it; a select no answer
// matches has the columns of its select list and no row. A text that is not
// a select changes one row.
class RecordingOracle : public db::Connection {
 public:
  RecordingOracle(std::vector<std::string>& sent, std::vector<OracleAnswer> script);
  const char* driverName() const override { return "odbc"; }
  std::unique_ptr<db::Cursor> prepare(const std::string& sql, bool asWrite) override;
  void executeDirect(const std::string& sql) override { sent_.push_back(sql); }
  void beginTransaction() override { inTransaction_ = true; }
  void commit() override { inTransaction_ = false; }
  void rollback() override { inTransaction_ = false; }

 private:
  std::vector<std::string>& sent_;
  std::vector<OracleAnswer> script_;
};

// Pools whose every connection is a RecordingOracle writing to `sent`.
void recordOracle(SessionPools& pools, std::vector<std::string>& sent,
                  std::vector<OracleAnswer> script = {});

// A contract text as the driver receives it: its named parameters as ODBC
// markers.
std::string positional(const char* contractText);

}  // namespace trelvo::integration::test
