#include "rest/session.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace trelvo::rest {

namespace {

std::atomic<SessionManager*> gInstance{nullptr};
thread_local Session* tCurrent = nullptr;

// A call in progress keeps its session alive whatever its age.
bool isIdle(std::mutex& callMutex) {
  if (!callMutex.try_lock()) return false;
  callMutex.unlock();
  return true;
}

}  // namespace

std::string newSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0x0f]);
  }
  return id;
}

void Session::put(const std::string& name, std::string value) {
  std::lock_guard lock(dataMutex_);
  data_[name] = std::move(value);
}

std::optional<std::string> Session::get(const std::string& name) const {
  std::lock_guard lock(dataMutex_);
  auto it = data_.find(name);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

ServerObject* Session::instance(const std::string& className) const {
  auto it = instances_.find(className);
  return it == instances_.end() ? nullptr : it->second.get();
}

void Session::setInstance(const std::string& className, std::unique_ptr<ServerObject> obj) {
  instances_[className] = std::move(obj);
}

SessionManager::SessionManager(SessionLimits limits) : limits_(limits) {
  sweeper_ = std::thread([this] { sweeperLoop(); });
  gInstance.store(this);
}

SessionManager::~SessionManager() {
  SessionManager* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard lock(sweeperMutex_);
    stopping_ = true;
  }
  sweeperWake_.notify_all();
  sweeper_.join();
  terminateAll();
}

SessionManager* SessionManager::instance() {
  return gInstance.load();
}

bool SessionManager::expired(const Session& s, Clock::time_point now) const {
  return now - s.lastAccess_ >= limits_.lifetime;
}

void SessionManager::takeExpiredLocked(Clock::time_point now,
                                       std::vector<std::shared_ptr<Session>>& out) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (expired(*it->second, now) && isIdle(it->second->callMutex_)) {
      it->second->terminated_ = true;
      out.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<Session> SessionManager::create() {
  std::vector<std::shared_ptr<Session>> ended;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (sessions_.size() >= limits_.maxSessions) {
    takeExpiredLocked(now, ended);
    if (sessions_.size() >= limits_.maxSessions) return nullptr;
  }
  std::string id = newSessionId();
  while (sessions_.count(id) != 0) id = newSessionId();
  auto session = std::make_shared<Session>(id);
  session->lastAccess_ = now;
  sessions_.emplace(std::move(id), session);
  return session;
}

std::shared_ptr<Session> SessionManager::find(const std::string& id) {
  std::shared_ptr<Session> ended;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  const auto now = Clock::now();
  if (expired(*it->second, now) && isIdle(it->second->callMutex_)) {
    it->second->terminated_ = true;
    ended = std::move(it->second);
    sessions_.erase(it);
    return nullptr;
  }
  it->second->lastAccess_ = now;
  return it->second;
}

std::int64_t SessionManager::expiresInMs(const Session& s) const {
  std::lock_guard lock(mutex_);
  const auto left = limits_.lifetime - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           Clock::now() - s.lastAccess_);
  return left.count() < 0 ? 0 : left.count();
}

std::int64_t SessionManager::touch(Session& s) {
  std::lock_guard lock(mutex_);
  s.lastAccess_ = Clock::now();
  return limits_.lifetime.count();
}

void SessionManager::terminateAll() {
  std::unordered_map<std::string, std::shared_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    ended.swap(sessions_);
    for (auto& entry : ended) entry.second->terminated_ = true;
  }
  // Sessions without a call in progress, and their instances, go here; a
  // call in progress holds its own reference and releases the rest.
}

std::size_t SessionManager::sweepExpired() {
  std::vector<std::shared_ptr<Session>> ended;
  {
    std::lock_guard lock(mutex_);
    takeExpiredLocked(Clock::now(), ended);
  }
  return ended.size();
}

std::size_t SessionManager::count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void SessionManager::sweeperLoop() {
  std::unique_lock lock(sweeperMutex_);
  while (!stopping_) {
    sweeperWake_.wait_for(lock, limits_.sweepInterval, [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    sweepExpired();
    lock.lock();
  }
}

Session* currentSession() {
  return tCurrent;
}

SessionScope::SessionScope(Session* s) : previous_(tCurrent) {
  tCurrent = s;
}

SessionScope::~SessionScope() {
  tCurrent = previous_;
}

}  // namespace trelvo::rest
