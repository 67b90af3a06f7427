#include "rest/session.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/clock.h"
#include "common/diag_log.h"

namespace trelvo::rest {

namespace {

std::atomic<SessionManager*> gInstance{nullptr};
thread_local Session* tCurrent = nullptr;

// A call in progress keeps its session alive whatever its age.
bool isIdle(CallMutex& callMutex) {
  if (!callMutex.try_lock()) return false;
  callMutex.unlock();
  return true;
}

}  // namespace

namespace {

// Bumped in a child after fork, so that it never hands out the bytes its
// parent may also hand out.
std::atomic<std::uint32_t> gRandomGeneration{0};

// Random bytes from the kernel's CSPRNG, drawn a batch at a time per thread:
// one system call for many identifiers. Bytes are used once and wiped.
class RandomBatch {
 public:
  void fill(unsigned char* out, std::size_t n) {
    const std::uint32_t generation = gRandomGeneration.load(std::memory_order_relaxed);
    if (generation != generation_) {
      std::memset(bytes_, 0, sizeof bytes_);
      left_ = 0;
      generation_ = generation;
    }
    if (left_ < n) refill();
    unsigned char* from = bytes_ + sizeof bytes_ - left_;
    std::memcpy(out, from, n);
    std::memset(from, 0, n);
    left_ -= n;
  }

 private:
  void refill() {
    static const bool atForkSet = [] {
      return ::pthread_atfork(nullptr, nullptr, [] { gRandomGeneration.fetch_add(1); }) == 0;
    }();
    (void)atForkSet;
    std::size_t got = 0;
    while (got < sizeof bytes_) {
      const ssize_t n = getrandom(bytes_ + got, sizeof bytes_ - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        left_ = 0;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      got += static_cast<std::size_t>(n);
    }
    left_ = sizeof bytes_;
  }

  unsigned char bytes_[256];
  std::size_t left_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace

void fillSessionId(char (&id)[kSessionIdLength]) {
  thread_local RandomBatch batch;
  unsigned char bytes[kSessionIdLength / 2];
  batch.fill(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    id[2 * i] = kHex[bytes[i] >> 4];
    id[2 * i + 1] = kHex[bytes[i] & 0x0f];
  }
  std::memset(bytes, 0, sizeof bytes);
}

std::string newSessionId() {
  char id[kSessionIdLength];
  fillSessionId(id);
  return std::string(id, sizeof id);
}

namespace {

// A session with a fresh identifier, which never lives on the heap.
std::shared_ptr<Session> freshSession() {
  char id[kSessionIdLength];
  fillSessionId(id);
  return std::make_shared<Session>(std::string_view(id, sizeof id));
}

}  // namespace

namespace detail {

void SessionOrder::pushBack(Session& s) {
  SessionLinks& l = s.*links;
  l.prev = tail;
  l.next = nullptr;
  if (tail) {
    (tail->*links).next = &s;
  } else {
    head = &s;
  }
  tail = &s;
}

void SessionOrder::remove(Session& s) {
  SessionLinks& l = s.*links;
  if (l.prev) {
    (l.prev->*links).next = l.next;
  } else {
    head = l.next;
  }
  if (l.next) {
    (l.next->*links).prev = l.prev;
  } else {
    tail = l.prev;
  }
  l = {};
}

}  // namespace detail

Session::Session(std::string_view id) {
  if (id.size() > sizeof id_) throw std::invalid_argument("session identifier too long");
  std::memcpy(id_, id.data(), id.size());
  idLength_ = static_cast<std::uint8_t>(id.size());
}

Session::~Session() = default;

// The data store is only ever touched by the call that holds the session,
// so its lock is a flag that is never contended in practice.
void Session::lockData() const {
  while (dataBusy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
}

void Session::unlockData() const {
  dataBusy_.store(false, std::memory_order_release);
}

namespace {

// Calls `visit(name, value)` for the entries of a data text (name NUL
// value NUL ...) in order, until it returns true; true when one did.
template <class Visit>
bool anyEntry(const std::string& data, Visit&& visit) {
  const std::string_view text(data);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nameEnd = text.find('\0', at);
    const std::size_t valueEnd = text.find('\0', nameEnd + 1);
    if (visit(text.substr(at, nameEnd - at), text.substr(nameEnd + 1, valueEnd - nameEnd - 1))) {
      return true;
    }
    at = valueEnd + 1;
  }
  return false;
}

// The value of `name` in a data text: its offset and length, or npos.
std::pair<std::size_t, std::size_t> findEntry(const std::string& data, std::string_view name) {
  std::pair<std::size_t, std::size_t> found{std::string::npos, 0};
  anyEntry(data, [&](std::string_view n, std::string_view value) {
    if (n != name) return false;
    found = {static_cast<std::size_t>(value.data() - data.data()), value.size()};
    return true;
  });
  return found;
}

void checkEntry(std::string_view name, std::string_view value) {
  // A NUL would split the entry; names and values are texts without one.
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("session data holds a NUL character");
  }
}

void putEntry(std::string& data, std::string_view name, std::string_view value) {
  const auto [at, length] = findEntry(data, name);
  if (at != std::string::npos) {
    data.replace(at, length, value);
  } else {
    data.append(name).push_back('\0');
    data.append(value).push_back('\0');
  }
}

}  // namespace

SessionData::SessionData(
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  std::size_t size = 0;
  for (const auto& [name, value] : entries) {
    checkEntry(name, value);
    size += name.size() + value.size() + 2;
  }
  text_.reserve(size);
  for (const auto& [name, value] : entries) putEntry(text_, name, value);
}

// Holds a session's data store for one read or change.
class Session::DataLock {
 public:
  explicit DataLock(const Session& s) : s_(s) { s_.lockData(); }
  ~DataLock() { s_.unlockData(); }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

 private:
  const Session& s_;
};

std::shared_ptr<SessionData> Session::copyOfDataLocked() const {
  std::shared_ptr<SessionData> next(new SessionData);
  if (data_) next->text_ = data_->text_;
  return next;
}

void Session::put(std::string_view name, std::string_view value) {
  checkEntry(name, value);
  DataLock lock(*this);
  std::shared_ptr<SessionData> next = copyOfDataLocked();
  putEntry(next->text_, name, value);
  data_ = std::move(next);
}

void Session::put(const std::shared_ptr<const SessionData>& entries) {
  if (!entries) return;
  DataLock lock(*this);
  if (!data_) {
    data_ = entries;
    return;
  }
  std::shared_ptr<SessionData> next = copyOfDataLocked();
  anyEntry(entries->text_, [&](std::string_view name, std::string_view value) {
    putEntry(next->text_, name, value);
    return false;
  });
  data_ = std::move(next);
}

std::optional<std::string> Session::get(std::string_view name) const {
  DataLock lock(*this);
  if (!data_) return std::nullopt;
  const auto [at, length] = findEntry(data_->text_, name);
  if (at == std::string::npos) return std::nullopt;
  return std::string(data_->text_, at, length);
}

ServerObject* Session::instance(const std::string& className) const {
  if (instance_ && className_ == className) return instance_.get();
  if (more_) {
    for (const auto& [name, obj] : *more_) {
      if (name == className) return obj.get();
    }
  }
  return nullptr;
}

void Session::setInstance(const std::string& className, std::unique_ptr<ServerObject> obj) {
  if (!instance_ || className_ == className) {
    className_ = className;
    instance_ = std::move(obj);
    return;
  }
  if (!more_)
    more_ = std::make_unique<std::vector<std::pair<std::string, std::unique_ptr<ServerObject>>>>();
  for (auto& [name, held] : *more_) {
    if (name == className) {
      held = std::move(obj);
      return;
    }
  }
  more_->emplace_back(className, std::move(obj));
}

std::size_t peerSessionCap(const SessionLimits& limits) {
  const std::size_t cap =
      limits.maxSessionsPerPeer != 0 ? limits.maxSessionsPerPeer : limits.maxSessions / 10;
  return std::max<std::size_t>(1, cap);
}

SessionCall::SessionCall(SessionCall&& other) noexcept
    : manager_(other.manager_), session_(std::move(other.session_)) {}

SessionCall& SessionCall::operator=(SessionCall&& other) noexcept {
  if (this != &other) {
    release();
    manager_ = other.manager_;
    session_ = std::move(other.session_);
  }
  return *this;
}

SessionCall::~SessionCall() {
  release();
}

std::int64_t SessionCall::release() {
  if (!session_) return 0;
  const std::int64_t left = manager_->releaseCall(*session_);
  session_.reset();
  return left;
}

SessionManager::SessionManager(SessionLimits limits)
    : limits_(limits), peerCap_(peerSessionCap(limits)) {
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

void SessionManager::linkLocked(Session& s) {
  if (s.named_) {
    named_.pushBack(s);
    s.peer_->named.pushBack(s);
  } else {
    fresh_.pushBack(s);
    s.peer_->fresh.pushBack(s);
  }
}

void SessionManager::unlinkLocked(Session& s) {
  if (s.named_) {
    named_.remove(s);
    s.peer_->named.remove(s);
  } else {
    fresh_.remove(s);
    s.peer_->fresh.remove(s);
  }
}

void SessionManager::useLocked(Session& s, TimePoint now) {
  s.lastAccess_ = now;
  unlinkLocked(s);
  linkLocked(s);
}

void SessionManager::eraseLocked(Session& s, Ended& out) {
  s.terminated_ = true;
  unlinkLocked(s);
  detail::SessionPeer* peer = s.peer_;
  // Taken out whole: the entry is freed, or reused, outside the lock.
  out.entries.push_back(sessions_.extract(s.idView()));
  if (--peer->count == 0) peers_.erase(peer->address);
}

// A call holding the session, or in progress on it, keeps it.
bool SessionManager::releasable(Session& s) {
  return s.users_ == 0 && isIdle(s.callMutex_);
}

std::size_t SessionManager::takeExpiredLocked(TimePoint now, std::size_t budget, Ended& out) {
  std::size_t taken = 0;
  // Each step either ends the oldest session of an order or moves a held
  // one to the newest end, so the loop is bounded by the budget.
  for (Order* order : {&fresh_, &named_}) {
    for (std::size_t step = 0; step < budget && order->head; ++step) {
      Session& oldest = *order->head;
      if (!expired(oldest, now)) break;
      if (releasable(oldest)) {
        eraseLocked(oldest, out);
        ++taken;
      } else {
        useLocked(oldest, now);
      }
    }
  }
  return taken;
}

bool SessionManager::evictLocked(Order& fresh, Order& named, TimePoint now, Ended& out) {
  // Held sessions are stepped over, a bounded number of them.
  static constexpr std::size_t kTries = 64;
  for (Order* order : {&fresh, &named}) {
    std::size_t tries = 0;
    for (Session* s = order->head; s && tries < kTries; s = (s->*(order->links)).next, ++tries) {
      if (!releasable(*s)) continue;
      eraseLocked(*s, out);
      evicted_.fetch_add(1);
      if (now - lastEvictionLog_ >= std::chrono::minutes(1)) {
        lastEvictionLog_ = now;
        common::diagWarn("rest", "session table full: ending least recently used sessions (" +
                                     std::to_string(evicted_.load()) + " so far)");
      }
      return true;
    }
  }
  return false;
}

std::size_t SessionManager::IdHash::operator()(std::string_view id) const noexcept {
  if (id.size() < 2 * sizeof(std::uint64_t)) return std::hash<std::string_view>{}(id);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, id.data(), sizeof a);
  std::memcpy(&b, id.data() + id.size() - sizeof b, sizeof b);
  return static_cast<std::size_t>((a ^ (b * 0x9e3779b97f4a7c15ULL)) * 0xff51afd7ed558ccdULL);
}

std::shared_ptr<Session> SessionManager::createLocked(std::string_view peerAddress,
                                                      std::shared_ptr<Session> session,
                                                      TimePoint now, Ended& ended) {
  // A few expired sessions are ended per new one, so the table never grows
  // by expired sessions while the sweeper sleeps.
  static constexpr std::size_t kEndedPerCreate = 4;
  takeExpiredLocked(now, kEndedPerCreate, ended);
  auto peerIt = peers_.find(peerAddress);
  if (peerIt != peers_.end() && peerIt->second->count >= peerCap_) {
    // The peer makes room with its own sessions only.
    detail::SessionPeer& p = *peerIt->second;
    if (!evictLocked(p.fresh, p.named, now, ended)) return nullptr;
    peerIt = peers_.find(peerAddress);  // its last session may have taken it along
  }
  if (sessions_.size() >= limits_.maxSessions) {
    if (!evictLocked(fresh_, named_, now, ended)) return nullptr;
    peerIt = peers_.find(peerAddress);
  }
  if (peerIt == peers_.end()) {
    auto peer = std::make_unique<detail::SessionPeer>();
    peer->address = std::string(peerAddress);
    peer->fresh.links = &Session::peerOrder_;
    peer->named.links = &Session::peerOrder_;
    peerIt = peers_.emplace(peer->address, std::move(peer)).first;
  }
  // The session and its identifier are made before the lock is taken; an
  // identifier already in the table (never seen in practice) is drawn
  // again here. The entry of a session ended to make room is reused.
  for (;;) {
    bool inserted = false;
    if (!ended.entries.empty()) {
      Table::node_type entry = std::move(ended.entries.back());
      ended.entries.pop_back();
      ended.sessions.push_back(std::exchange(entry.mapped(), session));
      entry.key() = session->idView();
      auto result = sessions_.insert(std::move(entry));
      inserted = result.inserted;
      if (!inserted) ended.entries.push_back(std::move(result.node));
    } else {
      inserted = sessions_.try_emplace(session->idView(), session).second;
    }
    if (inserted) break;
    session = freshSession();
  }
  session->peer_ = peerIt->second.get();
  ++session->peer_->count;
  session->lastAccess_ = now;
  linkLocked(*session);
  return session;
}

std::shared_ptr<Session> SessionManager::create(std::string_view peer) {
  Ended ended;  // destroyed after the lock is released
  auto session = freshSession();
  const TimePoint now = common::clock().steadyNow();  // read outside the lock
  std::lock_guard lock(mutex_);
  return createLocked(peer, std::move(session), now, ended);
}

SessionCall SessionManager::openForCall(std::string_view peer) {
  Ended ended;
  auto session = freshSession();
  const TimePoint now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  auto s = createLocked(peer, std::move(session), now, ended);
  if (!s) return {};
  ++s->users_;
  return SessionCall(this, std::move(s));
}

std::shared_ptr<Session> SessionManager::findLocked(const std::string& id, TimePoint now,
                                                    Ended& ended) {
  auto it = sessions_.find(std::string_view(id));
  if (it == sessions_.end()) return nullptr;
  Session& s = *it->second;
  if (expired(s, now) && releasable(s)) {
    eraseLocked(s, ended);
    return nullptr;
  }
  if (!s.named_) {
    unlinkLocked(s);
    s.named_ = true;
    linkLocked(s);
  }
  useLocked(s, now);
  return it->second;
}

std::shared_ptr<Session> SessionManager::find(const std::string& id) {
  Ended ended;
  const TimePoint now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  return findLocked(id, now, ended);
}

SessionCall SessionManager::findForCall(const std::string& id) {
  Ended ended;
  const TimePoint now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  auto s = findLocked(id, now, ended);
  if (!s) return {};
  ++s->users_;
  return SessionCall(this, std::move(s));
}

std::int64_t SessionManager::releaseCall(Session& s) {
  const TimePoint now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  --s.users_;
  if (!s.terminated_) useLocked(s, now);
  return limits_.lifetime.count();
}

std::int64_t SessionManager::expiresInMs(const Session& s) const {
  std::lock_guard lock(mutex_);
  const auto left = limits_.lifetime - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           common::clock().steadyNow() - s.lastAccess_);
  return left.count() < 0 ? 0 : left.count();
}

std::int64_t SessionManager::touch(Session& s) {
  const TimePoint now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  if (!s.terminated_) useLocked(s, now);
  return limits_.lifetime.count();
}

void SessionManager::discard(Session& s) {
  Ended ended;
  std::lock_guard lock(mutex_);
  if (!s.terminated_) eraseLocked(s, ended);
}

void SessionManager::terminateAll() {
  Table ended;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, session] : sessions_) {
      session->terminated_ = true;
      session->order_ = {};
      session->peerOrder_ = {};
      session->peer_ = nullptr;
    }
    ended.swap(sessions_);
    fresh_.head = fresh_.tail = nullptr;
    named_.head = named_.tail = nullptr;
    peers_.clear();
  }
  // Sessions without a call in progress, and their instances, go here; a
  // call in progress holds its own reference and releases the rest.
}

std::size_t SessionManager::sweepExpired() {
  // In slices, so that calls get the table's lock between them.
  static constexpr std::size_t kSlice = 1024;
  std::size_t total = 0;
  for (;;) {
    Ended ended;
    std::size_t taken = 0;
    {
      std::lock_guard lock(mutex_);
      taken = takeExpiredLocked(common::clock().steadyNow(), kSlice, ended);
    }
    total += taken;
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
