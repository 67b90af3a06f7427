/*
 * Runs one prepared ODBC statement: parameters are bound by position, the statement is executed,
 * and rows are read column by column into Values. The constructor prepares the text and sizes the
 * parameter buffers, which the driver reads only at execute, so they must stay in place until
 * then. Columns are described once, on first need, and the category found there decides how fetch
 * reads each value. The SQLite and Oracle dialects part ways in how decimals and dates travel.
 * Statements that write pass through the connection's write turn, and errors through its fail().
 */
#include "db/odbc/odbc_cursor.h"

#include "db/storage_date.h"
#include "db/text_util.h"
#include "db/type_map.h"

namespace trelvo::db::odbc {

namespace {

bool ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Size of one read in readLong; longer values take several rounds.
constexpr std::size_t kChunk = 4096;
// Counted in bytes, the limit included: 4000 bytes still go as SQL_VARCHAR, 4001 as
// SQL_LONGVARCHAR.
constexpr std::size_t kMaxVarchar = 4000;

// Rebuilds a declaration from its parts, such as "NUMBER(15,2)", for categoryFromDeclaredType to
// judge.
std::string withPrecision(std::string name, SQLULEN size, SQLSMALLINT digits) {
  name += '(';
  name += std::to_string(size);
  name += ',';
  name += std::to_string(digits);
  name += ')';
  return name;
}

// The fallback when the type name settles nothing.
FieldCategory categoryFromSqlType(SQLSMALLINT t, SQLULEN size, SQLSMALLINT digits) {
  using C = FieldCategory;
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return C::Text;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return C::Memo;
    case SQL_SMALLINT:
    case SQL_TINYINT:
      return C::SmallInt;
    case SQL_INTEGER:
      return C::Integer;
    case SQL_BIGINT:
      return C::LargeInt;
    case SQL_BIT:
      return C::Boolean;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return C::Float;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      // Goes through the same rule as declared types, so precision and scale choose the same
      // category by either route.
      return categoryFromDeclaredType(withPrecision("NUMBER", size, digits)).category;
    }
    case SQL_TYPE_DATE:
      return C::Date;
    case SQL_TYPE_TIME:
      return C::Time;
    case SQL_TYPE_TIMESTAMP:
      // Digits are those of the fractional second: none means a plain date and time.
      return digits > 0 ? C::TimeStamp : C::DateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return C::Blob;
    default:
      return C::Unsupported;
  }
}

}  // namespace

// Trusts the type name first and the SQL type code second. A bare "DECIMAL" with size 10 and 2
// digits is judged as "DECIMAL(10,2)", while "NUMBER" with size 38 and 0 digits stays bare, since
// those figures mean that no precision was declared.
FieldCategory categoryFromOdbc(const std::string& typeName, SQLSMALLINT sqlType, SQLULEN columnSize,
                               SQLSMALLINT decimalDigits) {
  if (!typeName.empty()) {
    std::string decl = typeName;
    std::string upper = toUpperAscii(typeName);
    bool numeric = upper == "NUMBER" || upper == "DECIMAL" || upper == "NUMERIC";
    // An Oracle NUMBER without precision is described with precision 0 or 38.
    if (numeric && decl.find('(') == std::string::npos && columnSize > 0 &&
        !(upper == "NUMBER" && columnSize >= 38 && decimalDigits <= 0)) {
      decl = withPrecision(decl, columnSize, decimalDigits);
    }
    FieldCategory c = categoryFromDeclaredType(decl).category;
    // An unsigned type that is not supported stays so: the SQL type code does not show the missing
    // sign and would pass it off as a signed integer.
    if (c != FieldCategory::Unsupported || upper.find("UNSIGNED") != std::string::npos) return c;
  }
  return categoryFromSqlType(sqlType, columnSize, decimalDigits);
}

// The statement lives on the connection's handle, so the connection must outlive the cursor.
OdbcCursor::OdbcCursor(OdbcConnection& connection, const std::string& sql, bool writes)
    : connection_(connection), writes_(writes) {
  if (!ok(SQLAllocHandle(SQL_HANDLE_STMT, connection_.handle(), &stmt_))) {
    connection_.fail(SQL_HANDLE_DBC, connection_.handle(), "ODBC statement could not be allocated");
  }
  std::string text = sql;
  if (!ok(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()),
                     static_cast<SQLINTEGER>(text.size())))) {
    fail("statement could not be prepared");
  }
  SQLSMALLINT count = 0;
  if (!ok(SQLNumParams(stmt_, &count))) fail("parameters could not be counted");
  // Sized once: bind hands the driver addresses inside these elements, and growing the vector
  // later would leave them dangling.
  params_.resize(static_cast<std::size_t>(count));
}

OdbcCursor::~OdbcCursor() {
  SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// The connection reads the diagnostics and throws; only then is the statement closed, because
// closing it first would discard them. Closing ends any open result, and the prepared text is
// kept.
void OdbcCursor::fail(const char* fallback) {
  try {
    connection_.fail(SQL_HANDLE_STMT, stmt_, fallback);
  } catch (...) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    throw;
  }
}

// Picks a C type, an SQL type, a size and a buffer for the value held, then registers their
// addresses. Positions count from 1. SQLBindParameter copies nothing: the value is read from
// params_ at execute, so binding the same position again replaces what will be sent.
void OdbcCursor::bind(std::size_t position, const Value& v, FieldCategory hint) {
  if (position == 0 || position > params_.size()) throw DbError("Parameter position out of range");
  ParamBuffer& p = params_[position - 1];
  // A null keeps these defaults and goes as a VARCHAR of size 1 with SQL_NULL_DATA as its
  // indicator.
  SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER data = nullptr;
  SQLLEN capacity = 0;
  p.indicator = 0;
  auto asText = [&](std::string text, SQLSMALLINT type) {
    p.text = std::move(text);
    cType = type == SQL_LONGVARBINARY ? SQL_C_BINARY : SQL_C_CHAR;
    sqlType = type;
    // A column size of 0 can be refused by drivers, so an empty text is declared with size 1 while
    // its indicator still says 0 bytes.
    size = p.text.size() > 0 ? p.text.size() : 1;
    data = p.text.data();
    capacity = static_cast<SQLLEN>(p.text.size());
    p.indicator = static_cast<SQLLEN>(p.text.size());
  };
  if (std::holds_alternative<std::monostate>(v)) {
    p.indicator = SQL_NULL_DATA;
    size = 1;
  } else if (auto* s = std::get_if<std::string>(&v)) {
    // Oracle takes at most 4000 bytes in a VARCHAR parameter.
    asText(*s, s->size() > kMaxVarchar ? SQL_LONGVARCHAR : SQL_VARCHAR);
  } else if (std::holds_alternative<std::int64_t>(v) || std::holds_alternative<bool>(v)) {
    // Oracle has no boolean column: a flag goes as 0 or 1.
    auto* b = std::get_if<bool>(&v);
    p.integer = b ? (*b ? 1 : 0) : std::get<std::int64_t>(v);
    cType = SQL_C_SBIGINT;
    sqlType = SQL_BIGINT;
    // The number of decimal digits in the largest 64-bit integer.
    size = 19;
    data = &p.integer;
  } else if (auto* x = std::get_if<Decimal>(&v)) {
    const Decimal::Raw whole = x->units() / Decimal::kUnit;
    const bool embedded = connection_.dialect() == Dialect::Sqlite;
    // The range is checked on the wide integer before the cast, which would otherwise change the
    // value. A whole number beyond 64 bits falls through to the next forms.
    if (embedded && x->isWhole() && whole <= INT64_MAX && whole >= INT64_MIN) {
      p.integer = static_cast<std::int64_t>(whole);
      cType = SQL_C_SBIGINT;
      sqlType = SQL_BIGINT;
      size = 19;
      data = &p.integer;
    } else if (embedded && Decimal::fromDouble(x->toDouble()) == *x) {
      // As the native driver binds it: a real the numeric columns keep exactly.
      p.real = x->toDouble();
      cType = SQL_C_DOUBLE;
      sqlType = SQL_DOUBLE;
      size = 15;
      data = &p.real;
    } else {
      // The ODBC form of an exact number: text with a point, typed DECIMAL.
      asText(x->toString('.'), embedded ? SQL_VARCHAR : SQL_DECIMAL);
      if (!embedded) {
        // For "12.75" the point is at 2, so digits is 5 - 2 - 1 = 2 and size is 5. The size also
        // counts the point and any sign, so it is never below the digits sent.
        const std::size_t point = p.text.find('.');
        digits =
            static_cast<SQLSMALLINT>(point == std::string::npos ? 0 : p.text.size() - point - 1);
        size = p.text.size();
      }
    }
  } else if (auto* d = std::get_if<double>(&v)) {
    p.real = *d;
    cType = SQL_C_DOUBLE;
    sqlType = SQL_DOUBLE;
    size = 15;
    data = &p.real;
  } else if (auto* dt = std::get_if<DateTime>(&v)) {
    if (connection_.dialect() == Dialect::Sqlite) {
      // The embedded database stores dates as text; keep one storage form.
      asText(formatStorageDate(*dt, hint), SQL_VARCHAR);
    } else {
      // ODBC counts the fraction in nanoseconds: 250 milliseconds become 250000000.
      p.timestamp = SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(dt->year),
                                         static_cast<SQLUSMALLINT>(dt->month),
                                         static_cast<SQLUSMALLINT>(dt->day),
                                         static_cast<SQLUSMALLINT>(dt->hour),
                                         static_cast<SQLUSMALLINT>(dt->minute),
                                         static_cast<SQLUSMALLINT>(dt->second),
                                         static_cast<SQLUINTEGER>(dt->millisecond) * 1000000u};
      cType = SQL_C_TYPE_TIMESTAMP;
      sqlType = SQL_TYPE_TIMESTAMP;
      // The length of "yyyy-mm-dd hh:mm:ss.fff", matching the 3 fractional digits below.
      size = 23;
      digits = 3;
      data = &p.timestamp;
    }
  } else if (auto* bytes = std::get_if<Bytes>(&v)) {
    // The string is only a byte holder here: the binary C type and the explicit length let zero
    // bytes through.
    asText(std::string(bytes->begin(), bytes->end()), SQL_LONGVARBINARY);
  } else {
    throw DbError("A nested dataset cannot be a parameter");
  }
  SQLRETURN rc = SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(position), SQL_PARAM_INPUT,
                                  cType, sqlType, size, digits, data, capacity, &p.indicator);
  if (!ok(rc)) fail("parameter could not be bound");
}

// The turn must be held before SQLExecute and is given back before the result is checked, so a
// failed write outside a transaction does not keep other writers waiting. That leaves the
// statement's diagnostics in place for fail().
void OdbcCursor::execute() {
  connection_.beforeStatement();
  if (writes_) connection_.beforeWrite();
  SQLRETURN rc = SQLExecute(stmt_);
  if (writes_) connection_.afterStatement();
  if (!ok(rc) && rc != SQL_NO_DATA) fail("statement failed");
  // A count that cannot be had is also reported as 0.
  SQLLEN count = 0;
  // Drivers answer -1 for a select.
  rowCount_ = ok(SQLRowCount(stmt_, &count)) && count > 0 ? count : 0;
}

const std::vector<FieldDef>& OdbcCursor::columns() {
  // The description outlives reset(), as the prepared text stays the same.
  if (described_) return columns_;
  SQLSMALLINT count = 0;
  if (!ok(SQLNumResultCols(stmt_, &count))) fail("columns could not be described");
  // Drops what an earlier attempt left when it failed part way; described_ is set only after the
  // last column.
  columns_.clear();
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256] = {0};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = SQL_NULLABLE_UNKNOWN;
    SQLULEN size = 0;
    if (!ok(SQLDescribeCol(stmt_, static_cast<SQLUSMALLINT>(i), name, sizeof name, &nameLength,
                           &sqlType, &size, &digits, &nullable))) {
      fail("column could not be described");
    }
    // The result of this call is not checked: without a type name the text stays empty and the SQL
    // type code decides.
    SQLCHAR typeName[128] = {0};
    SQLSMALLINT typeLength = 0;
    SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(i), SQL_DESC_TYPE_NAME, typeName,
                    sizeof typeName, &typeLength, nullptr);
    SQLLEN nullableAttribute = SQL_NULLABLE_UNKNOWN;
    SQLColAttribute(stmt_, static_cast<SQLUSMALLINT>(i), SQL_DESC_NULLABLE, nullptr, 0, nullptr,
                    &nullableAttribute);
    std::string declared = reinterpret_cast<char*>(typeName);
    if (connection_.dialect() == Dialect::Sqlite) {
      std::string full = catalogType(static_cast<SQLUSMALLINT>(i));
      if (!full.empty()) declared = full;
    }
    FieldDef def;
    def.name = reinterpret_cast<char*>(name);
    def.category = categoryFromOdbc(declared, sqlType, size, digits);
    def.size = static_cast<int>(size);
    def.scale = digits;
    // Two sources are asked, and either one can rule nulls out; an unknown answer counts as
    // nullable.
    def.nullable = nullable != SQL_NO_NULLS && nullableAttribute != SQL_NO_NULLS;
    columns_.push_back(std::move(def));
  }
  described_ = true;
  return columns_;
}

// The SQLite ODBC driver describes NUMBER(15,2) as precision 15, scale 0;
// its catalog (SQLColumns) has the declared type, scale included. Only
// used with that driver (dialect sqlite); an aliased column may not be
// found there and keeps its description.
std::string OdbcCursor::catalogType(SQLUSMALLINT column) {
  SQLCHAR table[256] = {0}, base[256] = {0};
  SQLSMALLINT length = 0;
  SQLColAttribute(stmt_, column, SQL_DESC_BASE_TABLE_NAME, table, sizeof table, &length, nullptr);
  SQLColAttribute(stmt_, column, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, &length, nullptr);
  std::string tableName = reinterpret_cast<char*>(table);
  if (tableName.empty()) return {};
  auto cached = catalog_.find(tableName);
  // One catalog query per table, however many of its columns the statement returns.
  if (cached == catalog_.end()) {
    // An empty map is stored even when the lookup fails, so it is not repeated for each column and
    // the driver's own description stands.
    std::map<std::string, std::string> types;
    // A statement of its own, so the catalog rows do not disturb the state of stmt_.
    SQLHSTMT st = SQL_NULL_HSTMT;
    if (ok(SQLAllocHandle(SQL_HANDLE_STMT, connection_.handle(), &st))) {
      if (ok(SQLColumns(st, nullptr, 0, nullptr, 0, table, SQL_NTS, nullptr, 0))) {
        while (ok(SQLFetch(st))) {
          char columnName[256] = {0}, typeName[256] = {0};
          SQLLEN indicator = 0;
          // In the result of SQLColumns, column 4 is the column name and 6 the type name. They are
          // read in ascending order, which drivers may insist on.
          SQLGetData(st, 4, SQL_C_CHAR, columnName, sizeof columnName, &indicator);
          SQLGetData(st, 6, SQL_C_CHAR, typeName, sizeof typeName, &indicator);
          types[toUpperAscii(columnName)] = typeName;
        }
      }
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    cached = catalog_.emplace(tableName, std::move(types)).first;
  }
  auto it = cached->second.find(toUpperAscii(reinterpret_cast<char*>(base)));
  return it == cached->second.end() ? std::string() : it->second;
}

// Collects a value piece by piece. SQL_SUCCESS marks the last piece, SQL_SUCCESS_WITH_INFO a full
// buffer with more to come. A text of 5000 bytes gives 4095 bytes, one place going to the
// terminator, then 905. An empty value comes back empty, not null.
Value OdbcCursor::readLong(SQLUSMALLINT column, SQLSMALLINT cType) {
  std::string out;
  char buffer[kChunk];
  const std::size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt_, column, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!ok(rc)) fail("column could not be read");
    if (indicator == SQL_NULL_DATA) return std::monostate{};
    // The indicator holds the length left before this call, not the bytes delivered, hence the
    // cap. SQL_NO_TOTAL is negative and must be tested before the cast to an unsigned size.
    std::size_t got = (indicator == SQL_NO_TOTAL ||
                       static_cast<std::size_t>(indicator) + terminator > sizeof buffer)
                          ? sizeof buffer - terminator
                          : static_cast<std::size_t>(indicator);
    out.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  if (cType == SQL_C_BINARY) return Bytes(out.begin(), out.end());
  return out;
}

Value OdbcCursor::readColumn(SQLUSMALLINT column, FieldCategory c) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQL_SUCCESS;
  // All integer widths are read as 64 bits, so one buffer fits each of them; a flag is true for
  // any value but 0.
  if (isIntegerCategory(c) || c == FieldCategory::Boolean) {
    std::int64_t v = 0;
    rc = SQLGetData(stmt_, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
    if (!ok(rc)) fail("column could not be read");
    if (indicator == SQL_NULL_DATA) return std::monostate{};
    if (c == FieldCategory::Boolean) return v != 0;
    return v;
  }
  // Exact numbers come as text, so no binary float stands between the
  // database and the Decimal.
  if (isDecimalCategory(c)) return normalizeFetched(readLong(column, SQL_C_CHAR), c);
  if (isFloatCategory(c)) {
    double v = 0;
    rc = SQLGetData(stmt_, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
    if (!ok(rc)) fail("column could not be read");
    if (indicator == SQL_NULL_DATA) return std::monostate{};
    return v;
  }
  // With the SQLite dialect dates are stored as text, so they skip this branch and reach
  // normalizeFetched at the end.
  if (isDateTimeCategory(c) && connection_.dialect() == Dialect::Oracle) {
    SQL_TIMESTAMP_STRUCT ts{};
    rc = SQLGetData(stmt_, column, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &indicator);
    if (!ok(rc)) fail("column could not be read");
    if (indicator == SQL_NULL_DATA) return std::monostate{};
    // The fraction is in nanoseconds and is cut, not rounded: 123999999 gives 123 milliseconds.
    return DateTime{ts.year,
                    ts.month,
                    ts.day,
                    ts.hour,
                    ts.minute,
                    ts.second,
                    static_cast<int>(ts.fraction / 1000000u)};
  }
  if (c == FieldCategory::Blob) return readLong(column, SQL_C_BINARY);
  return normalizeFetched(readLong(column, SQL_C_CHAR), c);
}

// Returns false at the end of the rows and leaves row as it was. If a column fails to read, row
// may hold values of two rows.
bool OdbcCursor::fetch(std::vector<Value>& row) {
  // readColumn needs each column's category, so the description must come before the first value.
  if (!described_) columns();
  // A statement without a result set has no columns, and SQLFetch on it would be an error.
  if (columns_.empty()) return false;
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) return false;
  if (!ok(rc)) fail("row could not be fetched");
  row.resize(columns_.size());
  // Left to right, because many drivers give out SQLGetData columns only in ascending order.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    row[i] = readColumn(static_cast<SQLUSMALLINT>(i + 1), columns_[i].category);
  }
  return true;
}

// Drops unread rows and all bindings but keeps the prepared statement, so the next execute needs
// every parameter bound again and no new prepare.
void OdbcCursor::reset() {
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

}  // namespace trelvo::db::odbc
