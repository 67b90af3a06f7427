#include "erp/user_locks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "erp/sql_util.h"

namespace trelvo::erp {

namespace {

// The first retries come quickly (a lock held for one short first phase),
// later ones less often; a holder of the same process or another one is
// seen within this much of its release.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{10};

struct flock byteOf(std::int64_t id, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(id);
  lock.l_len = 1;
  lock.l_pid = 0;  // required by open-file-description locks
  return lock;
}

[[noreturn]] void fileFailure(const std::string& what) {
  throw SqlError("ORA-20000: DBMS_LOCK: " + what + ": " + std::strerror(errno));
}

}  // namespace

std::string userLockFilePath(const std::string& databasePath) {
  return databasePath + ".locks";
}

UserLocks::UserLocks(const std::string& databasePath) {
  // Whoever may write the database may lock: the file takes the
  // database's permissions.
  mode_t mode = 0600;
  struct stat database {};
  if (::stat(databasePath.c_str(), &database) == 0) mode = database.st_mode & 0666;
  const std::string path = userLockFilePath(databasePath);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd_ < 0) fileFailure("cannot open " + path);
}

UserLocks::~UserLocks() {
  if (fd_ >= 0) ::close(fd_);
}

UserLocks::Result UserLocks::request(std::int64_t id, std::chrono::milliseconds timeout) {
  if (id < 0 || id > kMaxUserLockId) throw SqlError("ORA-20000: DBMS_LOCK: bad lock id");
  if (held_.count(id) != 0) return kAlreadyHeld;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = kFirstPause;
  for (;;) {
    struct flock lock = byteOf(id, F_WRLCK);
    if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
      held_.insert(id);
      return kTaken;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) fileFailure("cannot lock");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return kTimedOut;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

int UserLocks::release(std::int64_t id) {
  if (held_.erase(id) == 0) return 4;
  struct flock lock = byteOf(id, F_UNLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) fileFailure("cannot unlock");
  return 0;
}

}  // namespace trelvo::erp
