#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "db/connection.h"
#include "db/sqlite/sqlite_connection.h"

namespace trelvo::db::sqlite {

class SqliteCursor final : public Cursor {
 public:
  SqliteCursor(SqliteConnection& connection, const std::string& sql, bool asWrite);
  ~SqliteCursor() override;

  std::size_t parameterCount() const override;
  void bind(std::size_t position, const Value& value, FieldCategory hint) override;
  void execute() override;
  const std::vector<FieldDef>& columns() override;
  bool fetch(std::vector<Value>& row) override;
  std::int64_t rowsAffected() override { return changes_; }
  void reset() override;

 private:
  int bindDecimal(int position, const Decimal& value);
  void step();
  Value columnValue(int i) const;
  bool keptColumnsHold() const;
  void describeColumns();
  void typeComputedColumns();
  // Ends the write turn this cursor took for an auto-commit write.
  void endOwnTurn();

  SqliteConnection& connection_;
  std::string sql_;  // the key its statement is kept under when it ends
  sqlite3_stmt* stmt_ = nullptr;
  bool hasRow_ = false;
  bool done_ = false;
  bool executed_ = false;
  bool writes_ = false;
  bool ownTurn_ = false;
  std::int64_t changes_ = 0;
  std::vector<FieldDef> columns_;
  // Columns with no declared type take the category of their first value,
  // on every run (typed_: done for this run).
  std::vector<bool> inferred_;
  bool typed_ = false;
};

}  // namespace trelvo::db::sqlite
