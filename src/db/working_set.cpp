/*
 * Turns the edits held in memory into single-row INSERT, UPDATE and DELETE statements.
 * applyUpdates posts the open edit and walks the deleted rows, then the remaining ones; applyRow
 * builds the SQL with its values in step, and runStatement binds and executes them. The column
 * positions are worked out once per apply and shared by its rows. A DbError stops only its own
 * row, and nothing here undoes the rows already written.
 */
#include "db/working_set.h"

#include <algorithm>

#include "db/text_util.h"

namespace trelvo::db {

namespace {

// Only names made of letters, digits, '_', '$', '#' and '.' reach the SQL text.
void checkSqlName(const std::string& name) {
  // An empty name is refused too. Names cannot be bound as parameters, so this check stands
  // between them and the SQL; a name that needs quoting, such as one with a space, is refused.
  bool ok = !name.empty();
  for (char c : name) {
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$' || c == '#' || c == '.');
  }
  if (!ok) throw DbError("'" + name + "' is not a valid column or table name");
}

// Values of different alternatives count as different even when they mean the same number, so such
// a field is written again. Nested datasets are equal only when they are the same object.
bool sameValue(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (auto* pa = std::get_if<std::shared_ptr<Dataset>>(&a)) {
    return *pa == std::get<std::shared_ptr<Dataset>>(b);
  }
  return a == b;
}

}  // namespace

WorkingSet::WorkingSet(Connection& connection, std::string_view selectSql, std::string table,
                       std::vector<std::string> keyFields)
    : Query(connection, selectSql), table_(std::move(table)), keyFields_(std::move(keyFields)) {
  checkSqlName(table_);
  for (const auto& k : keyFields_) checkSqlName(k);
}

// The table statement's text is used as a bare name, so it must pass the same check as a name
// given directly. Its address is kept, not a copy, so it has to outlive the set, as a named
// constant does.
WorkingSet::WorkingSet(Connection& connection, const Statement& select, const Statement& table,
                       std::vector<std::string> keyFields)
    : Query(connection, select),
      table_(table.text(connection.dialect())),
      tableStatement_(&table),
      keyFields_(std::move(keyFields)) {
  checkSqlName(table_);
  for (const auto& k : keyFields_) checkSqlName(k);
  // The table's name has no parameters; using it counts as its run.
  noteStatementRun(table, {});
}

bool WorkingSet::writable(const Field& f) const {
  if (f.category() == FieldCategory::NestedDataset) return false;
  return std::none_of(readOnly_.begin(), readOnly_.end(),
                      [&](const std::string& n) { return equalsIgnoreCase(n, f.name()); });
}

std::vector<std::size_t> WorkingSet::writableFields() const {
  std::vector<std::size_t> out;
  out.reserve(fieldCount());
  for (std::size_t i = 0; i < fieldCount(); ++i) {
    // A select may name a column twice; the first field is the one written.
    if (&fieldByName(field(i).name()) != &field(i) || !writable(field(i))) continue;
    out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> WorkingSet::keyIndexes() const {
  // Without a key an UPDATE or DELETE would have no WHERE and reach the whole table.
  if (keyFields_.empty()) throw DbError("No key fields for table " + table_);
  std::vector<std::size_t> out;
  for (const auto& k : keyFields_) out.push_back(fieldByName(k).index());
  return out;
}

// Values are bound by position from 1, so their order must be that of the question marks in the
// text.
void WorkingSet::runStatement(const std::string& sql,
                              const std::vector<std::pair<Value, FieldCategory>>& values,
                              bool mustAffectRow) {
  auto cursor = connection().prepare(sql);
  for (std::size_t i = 0; i < values.size(); ++i)
    cursor->bind(i + 1, values[i].first, values[i].second);
  cursor->execute();
  if (mustAffectRow && cursor->rowsAffected() == 0) {
    throw DatabaseError("Record not found or changed by another user");
  }
}

// Each "?" is appended together with its value: changing B in a row with key ID gives "UPDATE T
// SET B = ? WHERE ID = ?" with the new B, then the old ID.
void WorkingSet::applyRow(Row& row, UpdateKind kind, Columns& columns) {
  // Built with appends: an order's items go through here one row at a time.
  std::vector<std::pair<Value, FieldCategory>> values;
  values.reserve(columns.writable.size() + keyFields_.size());
  std::string sql;
  sql.reserve(64 + 32 * columns.writable.size());
  auto appendName = [&sql](const std::string& name) {
    checkSqlName(name);
    sql += name;
  };
  auto whereKey = [&](const std::vector<Value>& keyValues) {
    // Looked up at the first UPDATE or DELETE and kept for the following rows, so a set that only
    // inserts needs no key fields.
    if (!columns.keys) columns.keys = keyIndexes();
    const char* separator = " WHERE ";
    for (std::size_t k : *columns.keys) {
      sql += separator;
      appendName(field(k).name());
      // A null key value matches nothing in SQL, so such a row ends as not found.
      sql += " = ?";
      separator = " AND ";
      values.emplace_back(keyValues[k], field(k).category());
    }
  };
  if (kind == UpdateKind::Insert) {
    sql += "INSERT INTO ";
    sql += table_;
    sql += " (";
    std::size_t written = 0;
    for (std::size_t i : columns.writable) {
      // Leaving nulls out lets the column defaults of the database apply.
      if (std::holds_alternative<std::monostate>(row.values[i])) continue;
      if (written++) sql += ", ";
      appendName(field(i).name());
      values.emplace_back(row.values[i], field(i).category());
    }
    if (written == 0) throw DbError("No value to insert into " + table_);
    sql += ") VALUES (?";
    for (std::size_t n = 1; n < written; ++n) sql += ", ?";
    sql += ")";
  } else if (kind == UpdateKind::Modify) {
    sql += "UPDATE ";
    sql += table_;
    sql += " SET ";
    std::size_t written = 0;
    for (std::size_t i : columns.writable) {
      if (sameValue(row.values[i], row.original[i])) continue;
      if (written++) sql += ", ";
      appendName(field(i).name());
      sql += " = ?";
      values.emplace_back(row.values[i], field(i).category());
    }
    if (written == 0) return;  // edited without a change
    // The key as it was before the edit finds the row, even when the edit changed the key itself.
    whereKey(row.original);
  } else {
    sql += "DELETE FROM ";
    sql += table_;
    whereKey(row.values);
  }
  runStatement(sql, values, kind != UpdateKind::Insert);
}

std::size_t WorkingSet::applyUpdates(const ReconcileHandler& reconcile) {
  // Takes in an edit still open, which would otherwise be missed.
  post();
  std::size_t errors = 0;
  // The fields stay as they are while the rows are applied.
  Columns columns{writableFields(), std::nullopt};
  auto attempt = [&](Row& row, UpdateKind kind) {
    try {
      applyRow(row, kind, columns);
      return true;
    } catch (const DbError& e) {
      ++errors;
      // The handler gets a reference to the row, valid only during the call: a refused deletion is
      // moved to another list right after.
      if (reconcile) reconcile(ApplyError{row, kind, e.what()});
      return false;
    }
  };
  // Deletions go first, so a new row can take a key that a deleted one frees.
  auto& deleted = mutableDeletedRows();
  std::vector<Row> refused;
  for (Row& row : deleted) {
    if (!attempt(row, UpdateKind::Delete)) refused.push_back(std::move(row));
  }
  // Only the refused deletions remain, to be tried again by the next apply.
  deleted = std::move(refused);
  for (Row& row : rows()) {
    if (row.status == RowStatus::Unchanged) continue;
    UpdateKind kind = row.status == RowStatus::Inserted ? UpdateKind::Insert : UpdateKind::Modify;
    // A modified row without real changes also succeeds here, though no statement was sent.
    if (attempt(row, kind)) {
      row.status = RowStatus::Unchanged;
      row.original.clear();
    }
  }
  return errors;
}

}  // namespace trelvo::db
