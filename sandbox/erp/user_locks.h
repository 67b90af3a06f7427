#pragma once
// User locks of the embedded ERP, as Oracle's DBMS_LOCK gives them: an
// exclusive lock per whole number, held by one database session (here a
// connection) until it releases it or ends, and waited for by every other
// session of any process on the same database. Each is an
// open-file-description lock on one byte of "<database>.locks", so the
// kernel frees a session's locks when its connection closes, also when the
// process dies.

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace trelvo::erp {

// "<database>.locks".
std::string userLockFilePath(const std::string& databasePath);

// DBMS_LOCK's ids for user locks: 0 to 1073741823.
inline constexpr std::int64_t kMaxUserLockId = 1073741823;

class UserLocks {
 public:
  // Opens (creating it when missing) the lock file of the database; throws
  // SqlError when it cannot.
  explicit UserLocks(const std::string& databasePath);
  ~UserLocks();  // every lock of the session goes with the file
  UserLocks(const UserLocks&) = delete;
  UserLocks& operator=(const UserLocks&) = delete;

  // DBMS_LOCK.REQUEST's answers.
  enum Result { kTaken = 0, kTimedOut = 1, kAlreadyHeld = 4 };
  // Waits up to `timeout` for the exclusive lock `id`; throws SqlError on
  // an id out of range or a failing file.
  Result request(std::int64_t id, std::chrono::milliseconds timeout);
  // DBMS_LOCK.RELEASE's answers: 0 released, 4 not held.
  int release(std::int64_t id);
  std::size_t held() const { return held_.size(); }

 private:
  int fd_ = -1;
  std::set<std::int64_t> held_;
};

}  // namespace trelvo::erp
