#include "db/erp_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/keyed_mutex.h"
#include "common/text.h"
#include "db/connection.h"
#include "db/erp_session.h"
#include "db/query.h"

namespace trelvo::db {

namespace {

constexpr std::int64_t kOracleIdBase = 1'000'000'000;
constexpr std::int64_t kOracleIdsPerArea = 7'000'000;

common::KeyedMutex& inProcessLocks() {
  static common::KeyedMutex locks;
  return locks;
}

// One descriptor per lock file for the whole process: closing any
// descriptor of a file drops every POSIX lock the process holds on it.
int lockFileDescriptor(const std::string& path) {
  static std::mutex mutex;
  static std::map<std::string, int> open;
  std::lock_guard lock(mutex);
  if (auto it = open.find(path); it != open.end()) return it->second;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    throw DatabaseError("cannot open the lock file " + path + ": " + std::strerror(errno));
  }
  open.emplace(path, fd);
  return fd;
}

bool setByteLock(int fd, off_t offset, short type, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  while (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EACCES || errno == EAGAIN) return false;
    throw DatabaseError(std::string("file lock failed: ") + std::strerror(errno));
  }
  return true;
}

std::string connectionStringValue(const std::string& text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(';', pos), text.size());
    const std::string_view part(text.data() + pos, end - pos);
    const std::size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = part.substr(0, eq);
      while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
      while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
      if (common::equalsIgnoreCase(name, key)) return std::string(part.substr(eq + 1));
    }
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::int64_t erpLockId(ErpLockArea area, std::int64_t key) {
  const std::int64_t k = key < 0 ? -key : key;
  return kOracleIdBase + static_cast<std::int64_t>(area) * kOracleIdsPerArea +
         k % kOracleIdsPerArea;
}

std::string erpLockFile(const ConnectionSettings& settings) {
  std::string file = settings.driver == "odbc"
                         ? connectionStringValue(settings.database, "Database")
                         : settings.database;
  if (file.empty()) return {};
  return file + "-locks";
}

struct ErpLock::Held {
  std::unique_ptr<common::KeyedMutex::Lock> inProcess;
  // Oracle: the session that holds the user lock.
  PooledConnection session;
  std::int64_t oracleId = 0;
  // Embedded ERP: the locked byte.
  int fd = -1;
  off_t offset = 0;
};

ErpLock::ErpLock(const DatabaseConfig& config, SessionPools& pools, ErpLockArea area,
                 std::int64_t key, std::chrono::milliseconds timeout)
    : held_(std::make_unique<Held>()) {
  held_->inProcess = std::make_unique<common::KeyedMutex::Lock>(
      inProcessLocks(),
      std::vector<std::string>{std::to_string(static_cast<int>(area)) + ":" + std::to_string(key)});
  if (config.connection.dialect == Dialect::Oracle) {
    held_->oracleId = erpLockId(area, key);
    held_->session = pools.borrow(config);
    Query request(*held_->session, kErpLockRequest);
    request.bind("ID_LOCK", held_->oracleId);
    request.bind("ESPERA", static_cast<std::int64_t>((timeout.count() + 999) / 1000));
    try {
      request.execute();
    } catch (...) {
      held_->session.release();
      throw;
    }
    return;
  }
  const std::string file = erpLockFile(config.connection);
  if (file.empty()) throw DatabaseError("the embedded ERP's settings name no database file");
  held_->fd = lockFileDescriptor(file);
  held_->offset =
      static_cast<off_t>((static_cast<std::int64_t>(area) << 56) | (key & ((1LL << 56) - 1)));
  // Polled rather than waited on, so that the wait has an end.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (!setByteLock(held_->fd, held_->offset, F_WRLCK, false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw DatabaseError("the ERP lock was not granted within " + std::to_string(timeout.count()) +
                          " ms");
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

ErpLock::~ErpLock() {
  if (held_->session) {
    try {
      Query release(*held_->session, kErpLockRelease);
      release.bind("ID_LOCK", held_->oracleId);
      release.execute();
    } catch (...) {
      // Only the session's end frees the lock now.
      held_->session->markBroken();
    }
    held_->session.release();
  } else if (held_->fd >= 0) {
    try {
      setByteLock(held_->fd, held_->offset, F_UNLCK, true);
    } catch (...) {
    }
  }
}

}  // namespace trelvo::db
