#pragma once
// A parameterised statement on a connection, and the dataset of its rows.
// Parameters are named ":NAME" in the text (see sql_params.h), bound by name
// case-insensitively; a name used several times is bound once. The
// prepared statement is kept and re-used until the text changes. A select
// is read whole into memory when opened, and its statement released, so an
// open dataset holds no database lock.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/dataset.h"
#include "db/sql_params.h"
#include "db/statement.h"

namespace trelvo::db {

class Query : public Dataset {
 public:
  explicit Query(Connection& connection, std::string_view sql = {});
  // The statement's text for the connection's dialect.
  Query(Connection& connection, const Statement& statement);

  Connection& connection() const { return *connection_; }
  const std::string& sql() const { return text_->sql; }
  // Closes the dataset, forgets the parameters and the prepared statement.
  void setSql(std::string_view sql);

  // Distinct upper-case parameter names in order of first occurrence.
  const std::vector<std::string>& paramNames() const { return text_->names; }
  bool hasParam(std::string_view name) const;
  // Throws DbError "Parameter 'NAME' not found" for a name the text lacks.
  // hint: the category of the column the value goes to (e.g. Date makes a
  // DateTime value a date without time on SQLite).
  Query& bind(std::string_view name, Value value, FieldCategory hint = FieldCategory::DateTime);
  const Value& param(std::string_view name) const;

  // Runs the select and holds its rows. Does nothing when already open
  // (close() or reopen() to run it again).
  void open();
  void reopen();
  // For a check before a write (is this code stored yet?): where the reads
  // so far may be older than what the write will see, runs the select again
  // as a write runs it, on the latest data, and returns true; elsewhere
  // keeps the rows and returns false.
  bool reopenForWrite();
  // Runs a statement without result rows; returns the rows affected.
  std::int64_t execute();

 private:
  std::size_t paramIndex(std::string_view name) const;
  void useText(std::shared_ptr<const ParsedQueryText> text);
  void run();

  Connection* connection_;
  // The statement it was built from (nullptr for a plain text); its runs
  // are reported with the names bound (noteStatementRun).
  const Statement* statement_ = nullptr;
  // Runs as a write (reopenForWrite).
  bool asWrite_ = false;
  std::vector<bool> bound_;
  // The text and its parameters, shared by every query of the same text.
  std::shared_ptr<const ParsedQueryText> text_;
  std::vector<Value> values_;
  std::vector<FieldCategory> hints_;
  std::unique_ptr<Cursor> cursor_;
};

}  // namespace trelvo::db
