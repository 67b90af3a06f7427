#include "db/query.h"

#include <algorithm>

#include "db/text_util.h"

namespace trelvo::db {

Query::Query(Connection& connection, std::string sql) : connection_(&connection) {
  setSql(std::move(sql));
}

Query::Query(Connection& connection, const Statement& statement)
    : Query(connection, std::string(statement.text(connection.dialect()))) {
  statement_ = &statement;
}

void Query::setSql(std::string sql) {
  statement_ = nullptr;
  close();
  cursor_.reset();
  sql_ = std::move(sql);
  parsed_ = parseNamedParameters(sql_);
  names_.clear();
  occurrence_.clear();
  for (const auto& name : parsed_.occurrences) {
    auto it = std::find(names_.begin(), names_.end(), name);
    occurrence_.push_back(static_cast<std::size_t>(it - names_.begin()));
    if (it == names_.end()) names_.push_back(name);
  }
  values_.assign(names_.size(), Value{});
  hints_.assign(names_.size(), FieldCategory::DateTime);
  bound_.assign(names_.size(), false);
}

std::size_t Query::paramIndex(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (equalsIgnoreCase(names_[i], name)) return i;
  }
  throw DbError("Parameter '" + std::string(name) + "' not found");
}

bool Query::hasParam(std::string_view name) const {
  return std::any_of(names_.begin(), names_.end(),
                     [&](const std::string& n) { return equalsIgnoreCase(n, name); });
}

Query& Query::bind(std::string_view name, Value value, FieldCategory hint) {
  std::size_t i = paramIndex(name);
  values_[i] = std::move(value);
  hints_[i] = hint;
  bound_[i] = true;
  return *this;
}

const Value& Query::param(std::string_view name) const {
  return values_[paramIndex(name)];
}

void Query::clearParams() {
  values_.assign(names_.size(), Value{});
}

void Query::run() {
  if (sql_.empty()) throw DbError("No SQL statement to run");
  if (!cursor_) {
    cursor_ = connection_->prepare(parsed_.positional);
  } else {
    cursor_->reset();
  }
  for (std::size_t pos = 0; pos < occurrence_.size(); ++pos) {
    std::size_t i = occurrence_[pos];
    cursor_->bind(pos + 1, values_[i], hints_[i]);
  }
  if (statement_) {
    // Marked first: a failing run may have changed the session already.
    if (statement_->changesSession) connection_->markSessionChanged();
    if (statement_->writes) cursor_->markWrites();
    std::vector<std::string> bound;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (i < bound_.size() && bound_[i]) bound.push_back(names_[i]);
    }
    noteStatementRun(*statement_, bound);
  }
  cursor_->execute();
}

void Query::open() {
  if (isOpen()) return;
  run();
  std::vector<Row> rows;
  std::vector<Value> values;
  try {
    while (cursor_->fetch(values)) rows.push_back(Row{std::move(values), RowStatus::Unchanged, {}});
    const std::vector<FieldDef>& columns = cursor_->columns();
    bool sameFields = columns.size() == fieldCount();
    for (std::size_t i = 0; sameFields && i < columns.size(); ++i) {
      sameFields = columns[i].name == field(i).name() && columns[i].category == field(i).category();
    }
    if (sameFields) {
      replaceRows(std::move(rows));
    } else {
      assign(columns, std::move(rows));
    }
    cursor_->reset();
  } catch (...) {
    cursor_->reset();
    throw;
  }
}

void Query::reopen() {
  close();
  open();
}

std::int64_t Query::execute() {
  run();
  std::int64_t affected = cursor_->rowsAffected();
  cursor_->reset();
  return affected;
}

}  // namespace trelvo::db
