/*
 * Runs a parameterised statement through a cursor and, for a select, loads its rows into the
 * dataset. A new text sizes the parameter slots, bind() fills them by name, and run() spreads them
 * over the '?' positions and executes. open() and execute() both go through run() and reset the
 * cursor when done, keeping it prepared for the next run.
 */
#include "db/query.h"

#include <algorithm>

#include "db/text_util.h"

namespace trelvo::db {

namespace {

// A statement whose Oracle text commits by itself (a block ending in
// COMMIT) has an embedded-ERP text that is the bare statement: SQLite
// cannot commit inside one. The running transaction is committed here and
// the next one begun, as the Oracle session goes on.
void commitAsTheOracleBlockDoes(Connection& connection) {
  if (connection.dialect() == Dialect::Oracle || !connection.inTransaction()) return;
  connection.commitAndContinue();
}

}  // namespace

Query::Query(Connection& connection, std::string_view sql) : connection_(&connection) {
  setSql(sql);
}

Query::Query(Connection& connection, const Statement& statement) : connection_(&connection) {
  useText(parsedQueryText(statement.text(connection.dialect())));
  // Set after useText(), which clears it.
  statement_ = &statement;
}

void Query::setSql(std::string_view sql) {
  useText(parsedQueryText(sql));
}

// Dropping statement_ means a text set later runs without the old statement's write, session and
// commit flags.
void Query::useText(std::shared_ptr<const ParsedQueryText> text) {
  statement_ = nullptr;
  close();
  cursor_.reset();
  text_ = std::move(text);
  const std::size_t n = text_->names.size();
  values_.assign(n, Value{});
  hints_.assign(n, FieldCategory::DateTime);
  bound_.assign(n, false);
}

std::size_t Query::paramIndex(std::string_view name) const {
  const auto& names = text_->names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (equalsIgnoreCase(names[i], name)) return i;
  }
  throw DbError("Parameter '" + std::string(name) + "' not found");
}

bool Query::hasParam(std::string_view name) const {
  return std::any_of(text_->names.begin(), text_->names.end(),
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

void Query::run() {
  if (text_->sql.empty()) throw DbError("No SQL statement to run");
  if (!cursor_) {
    // The write flag is fixed when the cursor is prepared; changing it later needs a new cursor.
    cursor_ = connection_->prepare(text_->parsed.positional,
                                   asWrite_ || (statement_ && statement_->writes));
  } else {
    // Also clears up after a run whose execute() threw, as that skips the callers' own reset.
    cursor_->reset();
  }
  const auto& occurrence = text_->occurrence;
  for (std::size_t pos = 0; pos < occurrence.size(); ++pos) {
    std::size_t i = occurrence[pos];
    // For "a = :X OR b = :Y OR c = :X" the names are X, Y and occurrence is 0, 1, 0, so the value
    // of X goes to positions 1 and 3. Positions count from 1.
    cursor_->bind(pos + 1, values_[i], hints_[i]);
  }
  if (statement_) {
    // Marked first: a failing run may have changed the session already.
    if (statement_->changesSession) connection_->markSessionChanged();
    if (statementsObserved()) {
      std::vector<std::string> bound;
      for (std::size_t i = 0; i < text_->names.size(); ++i) {
        if (i < bound_.size() && bound_[i]) bound.push_back(text_->names[i]);
      }
      // Reported before execution, so a failing run is noted too; only names are passed, not
      // values.
      noteStatementRun(*statement_, bound);
    }
  }
  cursor_->execute();
  if (statement_ && statement_->commits) commitAsTheOracleBlockDoes(*connection_);
}

void Query::open() {
  if (isOpen()) return;
  run();
  std::vector<Row> rows;
  std::vector<Value> values;
  try {
    while (cursor_->fetch(values)) rows.push_back(Row{std::move(values), RowStatus::Unchanged, {}});
    const std::vector<FieldDef>& columns = cursor_->columns();
    // The count is compared first so that field(i) stays in range. The same names and categories
    // in the same order need only new rows; any difference hands over the new columns as well.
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

bool Query::reopenForWrite() {
  if (!connection_->readsBehindWrites()) return false;
  close();
  // A cursor prepared as a read cannot serve here, so run() must prepare another. On later calls
  // it is already a write cursor and is kept, since asWrite_ stays set.
  if (!asWrite_) cursor_.reset();
  asWrite_ = true;
  open();
  return true;
}

std::int64_t Query::execute() {
  run();
  // Read before reset() ends the run it belongs to.
  std::int64_t affected = cursor_->rowsAffected();
  cursor_->reset();
  return affected;
}

}  // namespace trelvo::db
