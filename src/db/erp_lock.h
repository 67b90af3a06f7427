#pragma once
// A lock on one key held in the ERP database, across every process (and
// machine) that works on it, for rules that must hold whichever server
// serves a call: one capture per order, say.
//
// A user lock (DBMS_LOCK on Oracle, the embedded ERP's routine of the same
// name) taken by a database session of its own, and released when the lock
// ends or when that session dies with its process. A row lock would not do:
// the guarded work updates the guarded rows on its own connections, which
// would then wait for the lock's session. The ERP's user needs EXECUTE on
// SYS.DBMS_LOCK. Threads of one process take turns through an in-process
// lock first, without a database round trip.

#include <chrono>
#include <cstdint>
#include <memory>

#include "db/config.h"
#include "db/pool.h"
#include "db/statement.h"

namespace trelvo::db {

class SessionPools;

// Areas of keys, so that locks of different rules never meet.
enum class ErpLockArea : std::uint8_t { Settlement = 1 };

inline constexpr Statement kErpLockRequest{
    "ErpLockRequest",
    "BEGIN IF DBMS_LOCK.REQUEST(:ID_LOCK, DBMS_LOCK.X_MODE, :ESPERA, FALSE) NOT IN (0, 4) THEN "
    "RAISE_APPLICATION_ERROR(-20901, 'Lock not granted'); END IF; END;",
    "SELECT DBMS_LOCK_REQUEST(:ID_LOCK, :ESPERA)"};
inline constexpr Statement kErpLockRelease{
    "ErpLockRelease",
    "BEGIN IF DBMS_LOCK.RELEASE(:ID_LOCK) NOT IN (0, 4) THEN "
    "RAISE_APPLICATION_ERROR(-20902, 'Lock not held'); END IF; END;",
    "SELECT DBMS_LOCK_RELEASE(:ID_LOCK)"};

// The Oracle lock id of a key (DBMS_LOCK takes 0 to 1073741823; keys that
// share an id only wait for each other).
std::int64_t erpLockId(ErpLockArea area, std::int64_t key);

class ErpLock {
 public:
  // Waits up to `timeout` for the lock; throws DatabaseError when it is not
  // granted in time or the database fails.
  ErpLock(const DatabaseConfig& config, SessionPools& pools, ErpLockArea area, std::int64_t key,
          std::chrono::milliseconds timeout);
  ~ErpLock();
  ErpLock(const ErpLock&) = delete;
  ErpLock& operator=(const ErpLock&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace trelvo::db
