#pragma once
// Helpers for writing SQLite user functions: reading arguments the way Oracle
// would, and turning C++ exceptions into SQL errors (nothing may be thrown
// through SQLite's C frames).

#include <sqlite3.h>

#include <exception>
#include <optional>
#include <string>

#include "erp/connection_state.h"

namespace trelvo::erp {

// Oracle treats the empty text as NULL.
bool isOracleNull(sqlite3_value* v);

std::optional<std::string> argText(sqlite3_value* v);
// A number, or nullopt for NULL; text that is not a number throws
// "ORA-01722: invalid number".
std::optional<double> argNumber(sqlite3_value* v);
std::optional<std::int64_t> argInteger(sqlite3_value* v);

void resultNumber(sqlite3_context* ctx, double value);
void resultText(sqlite3_context* ctx, const std::string& text);

inline ConnectionState& stateOf(sqlite3_context* ctx) {
  return *static_cast<ConnectionState*>(sqlite3_user_data(ctx));
}

template <typename Body>
void guarded(sqlite3_context* ctx, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(ctx, "unexpected failure in an ERP routine", -1);
  }
}

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);

// Registers a scalar function with the connection state as user data; throws
// SqlError when SQLite refuses.
void defineFunction(ConnectionState& state, const char* name, int args, ScalarFunction f,
                    bool deterministic = false);

}  // namespace trelvo::erp
