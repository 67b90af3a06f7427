/*
 * Keeps the table of live sessions and ends those idle for too long. A live session sits in two
 * places, the identifier map for find() and the use-ordered list for expiry, and both change
 * together under mutex_. A use moves the session to the end of the list, so an expiry pass can
 * stop at the first live one. Ended sessions are carried out of the locked part, so their
 * instances are destroyed after unlocking. A background thread sweeps at intervals, and
 * SessionScope tells code on the calling thread which session it serves.
 */
#include "rest/session.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "common/clock.h"

namespace trelvo::rest {

namespace {

std::atomic<SessionManager*> gInstance{nullptr};
thread_local Session* tCurrent = nullptr;

// A call in progress keeps its session alive whatever its age.
bool isIdle(std::mutex& callMutex) {
  // This is a probe that must not block, because the caller holds the manager's mutex while a call
  // may run for long.
  if (!callMutex.try_lock()) return false;
  callMutex.unlock();
  return true;
}

}  // namespace

std::string newSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on from the offset already filled.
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
    // The high half goes first: byte 0xaf becomes "af", and 16 bytes make 32 digits.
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
  // A stored null pointer reads the same as a missing entry, so the caller tries to create the
  // instance again.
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
  // Cleared only if it still names this manager; one constructed later has replaced the pointer
  // and keeps it.
  gInstance.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard lock(sweeperMutex_);
    // Set under the mutex, so the sweeper cannot find it false and then miss the wake-up.
    stopping_ = true;
  }
  sweeperWake_.notify_all();
  sweeper_.join();
  terminateAll();
}

SessionManager* SessionManager::instance() {
  return gInstance.load();
}

bool SessionManager::expired(const Session& s, TimePoint now) const {
  // The limit itself counts as expired: with the default lifetime, 1,199,999 ms idle is live and
  // 1,200,000 ms is not.
  return now - s.lastAccess_ >= limits_.lifetime;
}

void SessionManager::useLocked(Session& s, TimePoint now) {
  s.lastAccess_ = now;
  // splice() relinks the node without copying it, so place_ stays valid. Callers read the steady
  // clock under mutex_, which keeps the list sorted by last use.
  order_.splice(order_.end(), order_, s.place_);
}

void SessionManager::eraseLocked(Session& s, std::vector<std::shared_ptr<Session>>& out) {
  s.terminated_ = true;
  // The pointer moves to out first, which keeps s and its id_ alive while the list node and the
  // map entry go.
  out.push_back(std::move(*s.place_));
  order_.erase(s.place_);
  sessions_.erase(out.back()->id_);
}

std::size_t SessionManager::takeExpiredLocked(TimePoint now, std::size_t budget,
                                              std::vector<std::shared_ptr<Session>>& out) {
  std::size_t taken = 0;
  // Each step either ends the oldest session or moves a busy one to the
  // newest end, so the loop is bounded by the budget.
  for (std::size_t step = 0; step < budget && !order_.empty(); ++step) {
    Session& oldest = *order_.front();
    if (!expired(oldest, now)) break;
    if (isIdle(oldest.callMutex_)) {
      eraseLocked(oldest, out);
      ++taken;
    } else {
      // A call in progress keeps its session alive whatever its age.
      useLocked(oldest, now);
    }
  }
  return taken;
}

std::shared_ptr<Session> SessionManager::create() {
  // A few expired sessions are ended per new one, so the table never grows
  // by expired sessions while the sweeper sleeps.
  static constexpr std::size_t kEndedPerCreate = 4;
  std::vector<std::shared_ptr<Session>> ended;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  const auto now = common::clock().steadyNow();
  takeExpiredLocked(now, kEndedPerCreate, ended);
  if (sessions_.size() >= limits_.maxSessions) return nullptr;
  std::string id = newSessionId();
  while (sessions_.count(id) != 0) id = newSessionId();
  auto session = std::make_shared<Session>(id);
  session->lastAccess_ = now;
  session->place_ = order_.insert(order_.end(), session);
  sessions_.emplace(std::move(id), session);
  return session;
}

std::shared_ptr<Session> SessionManager::find(const std::string& id) {
  std::vector<std::shared_ptr<Session>> ended;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  Session& s = *it->second;
  const auto now = common::clock().steadyNow();
  // An expired session with a call in progress is still handed out; the new call then waits for
  // its turn.
  if (expired(s, now) && isIdle(s.callMutex_)) {
    eraseLocked(s, ended);
    return nullptr;
  }
  useLocked(s, now);
  return it->second;
}

std::int64_t SessionManager::expiresInMs(const Session& s) const {
  std::lock_guard lock(mutex_);
  const auto left = limits_.lifetime - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           common::clock().steadyNow() - s.lastAccess_);
  return left.count() < 0 ? 0 : left.count();
}

std::int64_t SessionManager::touch(Session& s) {
  std::lock_guard lock(mutex_);
  // An ended session has left the list, so splicing its place_ would use an invalid iterator.
  if (!s.terminated_) useLocked(s, common::clock().steadyNow());
  return limits_.lifetime.count();
}

void SessionManager::discard(Session& s) {
  std::vector<std::shared_ptr<Session>> ended;
  std::lock_guard lock(mutex_);
  if (!s.terminated_) eraseLocked(s, ended);
}

void SessionManager::terminateAll() {
  Order ended;
  {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    ended.swap(order_);
    for (auto& session : ended) session->terminated_ = true;
  }
  // Sessions without a call in progress, and their instances, go here; a
  // call in progress holds its own reference and releases the rest.
}

std::size_t SessionManager::sweepExpired() {
  // In slices, so that calls get the table's lock between them.
  static constexpr std::size_t kSlice = 1024;
  std::size_t total = 0;
  for (;;) {
    std::vector<std::shared_ptr<Session>> ended;
    std::size_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      taken = takeExpiredLocked(common::clock().steadyNow(), kSlice, ended);
    }
    total += taken;
    // With 2,500 idle expired sessions the slices take 1,024, 1,024 and 452, and the short one
    // ends the loop.
    if (taken < kSlice) return total;
  }
}

std::size_t SessionManager::count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void SessionManager::sweeperLoop() {
  std::unique_lock lock(sweeperMutex_);
  while (!stopping_) {
    common::clock().waitFor(lock, sweeperWake_, limits_.sweepInterval,
                            [this] { return stopping_; });
    if (stopping_) break;
    // Unlocked during the sweep so that the destructor can set stopping_ meanwhile; the loop
    // condition sees it after relocking.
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
  // Restoring the outer binding lets scopes nest; they must end in reverse order on the thread
  // that opened them.
  tCurrent = previous_;
}

}  // namespace trelvo::rest
