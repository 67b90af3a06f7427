/*
 * Decides from a column's declared type which field category it gets, and turns fetched values
 * into what a category holds. The declaration is split into a name and up to two numbers, which
 * categoryFromDeclaredType matches against known names; normalizeFetched then takes a category
 * with one raw value. No state is kept between calls. A value that has no conversion, or whose
 * conversion fails, comes back as it was, so callers may still meet text in a date or decimal
 * column.
 */
#include "db/type_map.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "db/storage_date.h"
#include "db/text_util.h"

namespace trelvo::db {

namespace {

// Splits "NAME(p,s)" into the upper-case name and up to two numbers.
struct Declared {
  std::string name;
  // -1 means the number was not given, which keeps NUMBER apart from NUMBER(0).
  int args[2] = {-1, -1};
};

// The name ends at the first parenthesis, so "TIMESTAMP(6) WITH TIME ZONE" gives TIMESTAMP and 6.
// Numbers are read until something else turns up: NUMBER(10,2) gives 10 and 2, VARCHAR2(20 CHAR)
// gives 20 and -1, NUMBER(*) gives -1 twice.
Declared splitDeclared(std::string_view d) {
  Declared r;
  std::size_t paren = d.find('(');
  std::string_view name = d.substr(0, paren);
  r.name = toUpperAscii(common::trim(name, common::kSpaces));
  if (paren != std::string_view::npos) {
    std::string inner(d.substr(paren + 1));
    const char* p = inner.c_str();
    for (int& a : r.args) {
      while (*p == ' ' || *p == ',') ++p;
      if (*p < '0' || *p > '9') break;
      char* end = nullptr;
      a = static_cast<int>(std::strtol(p, &end, 10));
      p = end;
    }
  }
  return r;
}

// Turns the exception of a real that Decimal cannot take into nullopt, so that one such value does
// not end a fetch.
std::optional<Decimal> decimalFromDouble(double d) {
  try {
    return Decimal::fromDouble(d);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

// "12,50" is read with ',' as the mark and "12.50" with '.'.
std::optional<Decimal> decimalFromDriverText(std::string_view text) {
  // A driver writes no thousands marks, so a comma can only be the decimal
  // mark of a session whose numeric characters put it there.
  const char mark = text.find(',') != std::string_view::npos ? ',' : '.';
  return Decimal::tryParse(text, mark);
}

// Names are compared whole, except for the UNSIGNED, INTERVAL and TIMESTAMP tests, so LONG does
// not catch LONG RAW. An empty declaration ends as Unsupported.
ColumnType categoryFromDeclaredType(std::string_view declared) {
  Declared d = splitDeclared(declared);
  const std::string& n = d.name;
  int p = d.args[0], s = d.args[1];
  ColumnType t;
  t.size = p > 0 ? p : 0;
  t.scale = s > 0 ? s : 0;
  using C = FieldCategory;
  // Refused before the names below could take them ("INTEGER UNSIGNED").
  if (n.find("UNSIGNED") != std::string::npos || startsWith(n, "INTERVAL")) {
    t.category = C::Unsupported;
    return t;
  }
  if (n == "VARCHAR2" || n == "NVARCHAR2" || n == "VARCHAR" || n == "NVARCHAR" || n == "CHAR" ||
      n == "NCHAR" || n == "TEXT" || n == "CHARACTER" || n == "CHARACTER VARYING" ||
      n == "WVARCHAR" || n == "WCHAR") {
    t.category = C::Text;
  } else if (n == "CLOB" || n == "NCLOB" || n == "LONG" || n == "LONGVARCHAR" ||
             n == "WLONGVARCHAR") {
    t.category = C::Memo;
  } else if (n == "BLOB" || n == "RAW" || n == "LONG RAW" || n == "BINARY" || n == "VARBINARY" ||
             n == "LONGVARBINARY") {
    t.category = C::Blob;
  } else if (n == "DATE") {
    t.category = C::DateTime;
  } else if (startsWith(n, "TIMESTAMP") || n == "DATETIME") {
    t.category = C::TimeStamp;
  } else if (n == "DATEONLY") {
    t.category = C::Date;
  } else if (n == "TIME") {
    t.category = C::Time;
  } else if (n == "NUMBER" || n == "DECIMAL" || n == "NUMERIC") {
    // Without a precision NUMBER may hold fractions of any scale and becomes Float, while DECIMAL
    // and NUMERIC stay exact.
    if (p <= 0) {
      t.category = n == "NUMBER" ? C::Float : C::Decimal;
    } else if (s > 0) {
      t.category = C::Decimal;
    } else {
      // The limits are the digits that surely fit 16, 32 and 64 bits: 9999, 999999999 and eighteen
      // nines. NUMBER(9) is Integer, NUMBER(10) LargeInt, NUMBER(19) Decimal.
      t.category = p <= 4 ? C::SmallInt : p <= 9 ? C::Integer : p <= 18 ? C::LargeInt : C::Decimal;
    }
  } else if (n == "MONEY" || n == "CURRENCY") {
    t.category = C::Currency;
  } else if (n == "FLOAT" || n == "BINARY_DOUBLE" || n == "BINARY_FLOAT" || n == "REAL" ||
             n == "DOUBLE" || n == "DOUBLE PRECISION") {
    t.category = C::Float;
  } else if (n == "INTEGER" || n == "INT" || n == "BIGINT") {
    t.category = C::LargeInt;
  } else if (n == "SMALLINT" || n == "TINYINT") {
    t.category = C::SmallInt;
  } else if (n == "BOOLEAN" || n == "BOOL" || n == "BIT") {
    t.category = C::Boolean;
  } else {
    t.category = C::Unsupported;
  }
  return t;
}

// The null test must stay first: a null has no category of its own and passes through for every
// column.
Value normalizeFetched(Value raw, FieldCategory c) {
  if (std::holds_alternative<std::monostate>(raw)) return raw;
  if (std::holds_alternative<std::string>(raw) && isTextCategory(c)) return raw;
  if (isTextCategory(c)) {
    if (auto* i = std::get_if<std::int64_t>(&raw)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&raw)) {
      // Text affinity keeps numbers as text; this only meets computed reals.
      char buf[32];
      // Fifteen significant digits hide binary rounding: a computed 0.1 + 0.2 shows as 0.3.
      std::snprintf(buf, sizeof buf, "%.15g", *d);
      return std::string(buf);
    }
    if (auto* b = std::get_if<Bytes>(&raw)) return std::string(b->begin(), b->end());
    return raw;
  }
  if (isIntegerCategory(c)) {
    // Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3; a cast alone would cut the
    // fraction off.
    if (auto* d = std::get_if<double>(&raw)) return static_cast<std::int64_t>(std::llround(*d));
    return raw;
  }
  if (isDecimalCategory(c)) {
    if (auto* i = std::get_if<std::int64_t>(&raw)) return Decimal(*i);
    if (auto* d = std::get_if<double>(&raw)) {
      if (auto x = decimalFromDouble(*d)) return *x;
      return raw;
    }
    if (auto* s = std::get_if<std::string>(&raw)) {
      if (auto x = decimalFromDriverText(*s)) return *x;
    }
    return raw;
  }
  if (isFloatCategory(c)) {
    if (auto* i = std::get_if<std::int64_t>(&raw)) return static_cast<double>(*i);
    if (auto* x = std::get_if<Decimal>(&raw)) return x->toDouble();
    return raw;
  }
  if (c == FieldCategory::Boolean) {
    if (auto* i = std::get_if<std::int64_t>(&raw)) return *i != 0;
    if (auto* d = std::get_if<double>(&raw)) return *d != 0;
    return raw;
  }
  if (isDateTimeCategory(c)) {
    if (auto* s = std::get_if<std::string>(&raw)) {
      if (auto d = parseStorageDate(*s)) return *d;
    }
    return raw;
  }
  if (c == FieldCategory::Blob) {
    // The characters are copied byte for byte, with no decoding of hex or other notation.
    if (auto* s = std::get_if<std::string>(&raw)) return Bytes(s->begin(), s->end());
  }
  return raw;
}

}  // namespace trelvo::db
