// User locks, as the ERP's own lock statements take them on Oracle
// (DBMS_LOCK.REQUEST in exclusive mode, kept past commit, and
// DBMS_LOCK.RELEASE): DBMS_LOCK_REQUEST(id, timeout in seconds) takes the
// lock or fails with the text the Oracle statement raises, and
// DBMS_LOCK_RELEASE(id) answers DBMS_LOCK.RELEASE's 0 or 4.

#include <chrono>

#include "erp/function_support.h"
#include "erp/routine_registry.h"
#include "erp/user_locks.h"

namespace trelvo::erp {

namespace {

void lockRequest(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const auto id = argInteger(argv[0]);
    const auto seconds = argNumber(argv[1]);
    if (!id || !seconds || *seconds < 0) throw SqlError("ORA-20000: DBMS_LOCK.REQUEST 3");
    const auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(*seconds * 1000));
    const UserLocks::Result result = stateOf(ctx).userLocks().request(*id, timeout);
    if (result != UserLocks::kTaken && result != UserLocks::kAlreadyHeld) {
      throw SqlError("ORA-20000: DBMS_LOCK.REQUEST " + std::to_string(result));
    }
    sqlite3_result_int(ctx, 0);
  });
}

void lockRelease(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const auto id = argInteger(argv[0]);
    if (!id) throw SqlError("ORA-20000: DBMS_LOCK.RELEASE 3");
    sqlite3_result_int(ctx, stateOf(ctx).userLocks().release(*id));
  });
}

}  // namespace

void registerLockRoutines(ConnectionState& state) {
  defineFunction(state, "DBMS_LOCK_REQUEST", 2, lockRequest);
  defineFunction(state, "DBMS_LOCK_RELEASE", 1, lockRelease);
}

}  // namespace trelvo::erp
