/*
 * Holds a key through two layers: an in-process mutex, then a database user lock on a borrowed
 * session, which stays borrowed as long as the lock. The constructor takes them in that order and
 * the destructor gives them back in reverse.
 */
#include "db/erp_lock.h"

#include <string>
#include <vector>

#include "common/keyed_mutex.h"
#include "db/connection.h"
#include "db/erp_session.h"
#include "db/query.h"

namespace trelvo::db {

namespace {

// Below DBMS_LOCK's largest id (1073741823), above the order intake's.
constexpr std::int64_t kOracleIdBase = 1'000'000'000;
// Areas up to 9 fit under the limit: area 9 ends at 1,069,999,999.
constexpr std::int64_t kOracleIdsPerArea = 7'000'000;

common::KeyedMutex& inProcessLocks() {
  static common::KeyedMutex locks;
  return locks;
}

}  // namespace

// The remainder folds keys into the area's range: in area 1, keys 5 and 7,000,005 both give
// 1,007,000,005.
std::int64_t erpLockId(ErpLockArea area, std::int64_t key) {
  const std::int64_t k = key < 0 ? -key : key;
  return kOracleIdBase + static_cast<std::int64_t>(area) * kOracleIdsPerArea +
         k % kOracleIdsPerArea;
}

struct ErpLock::Held {
  std::unique_ptr<common::KeyedMutex::Lock> inProcess;
  PooledConnection session;  // holds the user lock
  std::int64_t id = 0;
};

ErpLock::ErpLock(const DatabaseConfig& config, SessionPools& pools, ErpLockArea area,
                 std::int64_t key, std::chrono::milliseconds timeout)
    : held_(std::make_unique<Held>()) {
  held_->inProcess = std::make_unique<common::KeyedMutex::Lock>(
      inProcessLocks(),
      std::vector<std::string>{std::to_string(static_cast<int>(area)) + ":" + std::to_string(key)});
  held_->id = erpLockId(area, key);
  held_->session = pools.borrow(config);
  try {
    Query request(*held_->session, kErpLockRequest);
    request.bind("ID_LOCK", held_->id, FieldCategory::LargeInt);
    // Rounds up to whole seconds, so 1500 ms waits 2 and 1 ms does not become 0.
    request.bind("ESPERA", static_cast<std::int64_t>((timeout.count() + 999) / 1000),
                 FieldCategory::LargeInt);
    request.execute();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the session goes back here;
    // held_ frees the in-process lock.
    held_->session.release();
    throw;
  }
}

ErpLock::~ErpLock() {
  try {
    Query release(*held_->session, kErpLockRelease);
    release.bind("ID_LOCK", held_->id, FieldCategory::LargeInt);
    release.execute();
  } catch (...) {
    // Only the end of the session frees the lock now.
    held_->session->markBroken();
  }
  held_->session.release();
}

}  // namespace trelvo::db
