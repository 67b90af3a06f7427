#include "erp/routines.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/text.h"
#include "db/sqlite_hooks.h"
#include "erp/credentials.h"
#include "erp/routine_registry.h"

namespace trelvo::erp {

namespace {

// Waits this long for another connection's write lock before "database is
// locked"; the db layer may set its own.
constexpr int kDefaultBusyTimeoutMs = 10000;

void destroyState(void* p) {
  delete static_cast<ConnectionState*>(p);
}

// Keeps the state alive exactly as long as the connection: SQLite calls the
// destructor of this function's user data when the connection closes.
void stateAnchor(sqlite3_context* ctx, int, sqlite3_value**) {
  sqlite3_result_null(ctx);
}

int onOpen(sqlite3* db, char** error, const sqlite3_api_routines*) {
  auto* state = new ConnectionState(db);
  if (sqlite3_create_function_v2(db, "TRELVO_ERP_SESSION", 0, SQLITE_UTF8, state, stateAnchor,
                                 nullptr, nullptr, destroyState) != SQLITE_OK) {
    delete state;
    *error = sqlite3_mprintf("cannot install the ERP routines");
    return SQLITE_ERROR;
  }
  try {
    registerOracleFunctions(*state);
    registerSessionRoutines(*state);
    registerCustomerRoutines(*state);
    registerOrderRoutines(*state);
    registerLockRoutines(*state);
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
  sqlite3_busy_timeout(db, kDefaultBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

void loginCheck(sqlite3* db, const std::string& user, const std::string& password) {
  checkLogin(db, user, password);
  if (ConnectionState* state = connectionState(db)) {
    state->user = common::toUpperAscii(user);
    // The db layer clears it through the close hook before it closes.
    state->statements().enable();
  }
}

void beforeClose(sqlite3* db) {
  if (ConnectionState* state = connectionState(db)) state->statements().clear();
}

}  // namespace

void installRoutines() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(onOpen));
    db::sqlite::setLoginCheck(loginCheck);
    db::sqlite::setCloseHook(beforeClose);
  });
}

}  // namespace trelvo::erp
