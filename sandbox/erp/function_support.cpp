/*
 * Reads the arguments of SQL functions by Oracle's rules and hands results back to SQLite. The
 * integer reader falls back on the number reader, and that one on the text reader, with nullopt as
 * NULL throughout. Bad input throws, so SQL functions must call these inside guarded.
 */
#include "erp/function_support.h"

#include <cmath>

#include "erp/oracle_format.h"

namespace trelvo::erp {

bool isOracleNull(sqlite3_value* v) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) return true;
  return type == SQLITE_TEXT && sqlite3_value_bytes(v) == 0;
}

std::optional<std::string> argText(sqlite3_value* v) {
  if (isOracleNull(v)) return std::nullopt;
  // The text is fetched before its length, since the conversion to text can change the byte count.
  const auto* p = sqlite3_value_text(v);
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

std::optional<double> argNumber(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return static_cast<double>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return sqlite3_value_double(v);
    default:
      break;
  }
  const auto text = argText(v);
  if (!text) return std::nullopt;
  const auto n = parseNumber(*text);
  if (!n) throw SqlError("ORA-01722: invalid number");
  return n;
}

std::optional<std::int64_t> argInteger(sqlite3_value* v) {
  // Integers skip the route through double, which would turn 9007199254740993 into
  // 9007199254740992.
  if (sqlite3_value_type(v) == SQLITE_INTEGER) return sqlite3_value_int64(v);
  const auto n = argNumber(v);
  if (!n) return std::nullopt;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int64_t>(std::llround(*n));
}

void resultNumber(sqlite3_context* ctx, double value) {
  // Below 9e15 a double holds whole numbers exactly, so 3.0 is returned as integer 3; 2.5,
  // infinities and NaN stay floating point.
  if (value == std::floor(value) && std::fabs(value) < 9e15) {
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(value));
  } else {
    sqlite3_result_double(ctx, value);
  }
}

void resultText(sqlite3_context* ctx, const std::string& text) {
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void defineFunction(ConnectionState& state, const char* name, int args, ScalarFunction f,
                    bool deterministic) {
  // SQLite keeps the address of state, which must therefore outlive the registration.
  const int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  if (sqlite3_create_function_v2(state.db(), name, args, flags, &state, f, nullptr, nullptr,
                                 nullptr) != SQLITE_OK) {
    throw SqlError(std::string("cannot define ") + name + ": " + sqlite3_errmsg(state.db()));
  }
}

}  // namespace trelvo::erp
