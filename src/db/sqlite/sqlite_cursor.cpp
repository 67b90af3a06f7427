#include "db/sqlite/sqlite_cursor.h"

#include "db/storage_date.h"
#include "db/type_map.h"

namespace trelvo::db::sqlite {

SqliteCursor::SqliteCursor(SqliteConnection& connection, const std::string& sql, bool asWrite)
    : connection_(connection), sql_(sql) {
  // In the body: the kept columns go into a member declared after stmt_.
  stmt_ = connection.takeStatement(sql, columns_, inferred_);
  writes_ = asWrite || sqlite3_stmt_readonly(stmt_) == 0;
}

SqliteCursor::~SqliteCursor() {
  connection_.returnStatement(std::move(sql_), stmt_, std::move(columns_), std::move(inferred_));
  try {
    endOwnTurn();
  } catch (const std::exception&) {
    // A failed sync: logged, and the connection is no longer kept.
  }
}

void SqliteCursor::endOwnTurn() {
  if (!ownTurn_) return;
  ownTurn_ = false;
  connection_.releaseWriteTurn();
}

std::size_t SqliteCursor::parameterCount() const {
  return static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_));
}

void SqliteCursor::bind(std::size_t position, const Value& v, FieldCategory hint) {
  const int i = static_cast<int>(position);
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(v)) {
    rc = sqlite3_bind_null(stmt_, i);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    rc = sqlite3_bind_text(stmt_, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else if (auto* n = std::get_if<std::int64_t>(&v)) {
    rc = sqlite3_bind_int64(stmt_, i, *n);
  } else if (auto* d = std::get_if<double>(&v)) {
    rc = sqlite3_bind_double(stmt_, i, *d);
  } else if (auto* x = std::get_if<Decimal>(&v)) {
    rc = bindDecimal(i, *x);
  } else if (auto* b = std::get_if<bool>(&v)) {
    rc = sqlite3_bind_int(stmt_, i, *b ? 1 : 0);
  } else if (auto* dt = std::get_if<DateTime>(&v)) {
    std::string text = formatStorageDate(*dt, hint);
    rc = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else if (auto* bytes = std::get_if<Bytes>(&v)) {
    rc = sqlite3_bind_blob(stmt_, i, bytes->data(), static_cast<int>(bytes->size()),
                           SQLITE_TRANSIENT);
  } else {
    throw DbError("A nested dataset cannot be a parameter");
  }
  if (rc != SQLITE_OK) connection_.fail(rc);
}

// Whole values go as integers, others as the real that reads back as the
// same decimal (up to 15 significant digits: every NUMBER(15,2) amount),
// so SQL arithmetic and comparisons treat them as numbers. A value a real
// cannot carry goes as its exact text, which a text column keeps as given.
int SqliteCursor::bindDecimal(int i, const Decimal& x) {
  const Decimal::Raw whole = x.units() / Decimal::kUnit;
  if (x.isWhole() && whole <= INT64_MAX && whole >= INT64_MIN) {
    return sqlite3_bind_int64(stmt_, i, static_cast<sqlite3_int64>(whole));
  }
  const double real = x.toDouble();
  if (Decimal::fromDouble(real) == x) return sqlite3_bind_double(stmt_, i, real);
  const std::string text = x.toString('.');
  return sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteCursor::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    hasRow_ = true;
    return;
  }
  hasRow_ = false;
  done_ = true;
  if (rc == SQLITE_DONE) {
    // An auto-commit write has committed once the statement is done.
    endOwnTurn();
    connection_.syncAutoCommit();
    return;
  }
  // A failed auto-commit statement has rolled back when it stopped.
  try {
    endOwnTurn();
  } catch (const std::exception&) {
    // The statement's own failure is the one to report.
  }
  connection_.fail(rc);
}

void SqliteCursor::execute() {
  done_ = false;
  executed_ = true;
  typed_ = false;
  connection_.beforeStatement();
  if (writes_ && !connection_.holdsWriteTurn()) {
    connection_.takeWriteTurn();
    // Inside a transaction the turn stays until commit or rollback.
    ownTurn_ = !connection_.inTransaction() && connection_.holdsWriteTurn();
  }
  // sqlite3_changes64() keeps the count of the last write, also after a
  // select or DDL: only a run that wrote takes it.
  sqlite3_int64 before = sqlite3_total_changes64(connection_.handle());
  step();
  changes_ = sqlite3_total_changes64(connection_.handle()) == before
                 ? 0
                 : sqlite3_changes64(connection_.handle());
  // A run prepares the statement again after a change of the schema.
  if (!columns_.empty() && !keptColumnsHold()) {
    columns_.clear();
    inferred_.clear();
  }
}

bool SqliteCursor::keptColumnsHold() const {
  if (static_cast<int>(columns_.size()) != sqlite3_column_count(stmt_)) return false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name != sqlite3_column_name(stmt_, static_cast<int>(i))) return false;
  }
  return true;
}

const std::vector<FieldDef>& SqliteCursor::columns() {
  if (columns_.empty() && sqlite3_column_count(stmt_) > 0) describeColumns();
  if (!typed_) typeComputedColumns();
  return columns_;
}

void SqliteCursor::describeColumns() {
  int n = sqlite3_column_count(stmt_);
  columns_.assign(static_cast<std::size_t>(n), FieldDef{});
  inferred_.assign(static_cast<std::size_t>(n), false);
  for (int i = 0; i < n; ++i) {
    FieldDef& def = columns_[static_cast<std::size_t>(i)];
    def.name = sqlite3_column_name(stmt_, i);
    const char* decl = sqlite3_column_decltype(stmt_, i);
    if (decl && *decl) {
      ColumnType t = categoryFromDeclaredType(decl);
      def.category = t.category;
      def.size = t.size;
      def.scale = t.scale;
    } else {
      inferred_[static_cast<std::size_t>(i)] = true;
      def.category = FieldCategory::Text;
    }
    const char* table = sqlite3_column_table_name(stmt_, i);
    const char* origin = sqlite3_column_origin_name(stmt_, i);
    int notNull = 0;
    if (table && origin &&
        sqlite3_table_column_metadata(connection_.handle(), sqlite3_column_database_name(stmt_, i),
                                      table, origin, nullptr, nullptr, &notNull, nullptr,
                                      nullptr) == SQLITE_OK) {
      def.nullable = notNull == 0;
    }
  }
}

// A computed column: the first row (when there is one) tells its kind.
void SqliteCursor::typeComputedColumns() {
  typed_ = true;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!inferred_[i]) continue;
    FieldCategory category = FieldCategory::Text;
    if (hasRow_) {
      switch (sqlite3_column_type(stmt_, static_cast<int>(i))) {
        case SQLITE_INTEGER:
          category = FieldCategory::LargeInt;
          break;
        case SQLITE_FLOAT:
          category = FieldCategory::Float;
          break;
        case SQLITE_BLOB:
          category = FieldCategory::Blob;
          break;
        default:
          break;
      }
    }
    columns_[i].category = category;
  }
}

Value SqliteCursor::columnValue(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
      return Bytes(p, p + sqlite3_column_bytes(stmt_, i));
    }
    default: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
  }
}

bool SqliteCursor::fetch(std::vector<Value>& row) {
  if (!hasRow_) return false;
  if (columns_.empty() || !typed_) columns();
  row.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Value v = columnValue(static_cast<int>(i));
    const FieldCategory c = columns_[i].category;
    // Most values already are what their category holds.
    bool asIs = v.index() == 0 || (v.index() == 1 && isTextCategory(c)) ||
                (v.index() == 2 && isIntegerCategory(c)) ||
                (v.index() == 3 && c == FieldCategory::Float);
    row[i] = asIs ? std::move(v) : normalizeFetched(std::move(v), c);
  }
  step();
  return true;
}

void SqliteCursor::reset() {
  if (!executed_) return;
  // Bindings are not cleared: every run binds every parameter again.
  sqlite3_reset(stmt_);
  endOwnTurn();
  executed_ = false;
  hasRow_ = false;
  done_ = false;
  // Inferred categories may differ on the next run.
  typed_ = false;
}

}  // namespace trelvo::db::sqlite
