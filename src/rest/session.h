#pragma once
// Server-side sessions: identifier, expiry, per-session data store and the
// session's service instances. The session serving a call is bound to the
// calling thread for the length of the call (currentSession()).
//
// The table never locks a client out while it can make room: when it is
// full, a new session ends the least recently used one that no call holds,
// sessions that their client never named again before those it did; and
// one peer address holds at most its share of the table, so that a client
// calling without identifiers only ever pushes out its own sessions.

#include <atomic>
#include <boost/container/small_vector.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/adaptive_mutex.h"
#include "common/word_mutex.h"
#include "rest/server_class.h"

namespace trelvo::rest {

class SessionManager;
class Session;

// Characters of an identifier this server makes (and most it accepts).
inline constexpr std::size_t kSessionIdLength = 32;

namespace detail {

// Links of an intrusive list of the session table: no node of its own.
struct SessionLinks {
  Session* prev = nullptr;
  Session* next = nullptr;
};

// An intrusive list in the order of last use, oldest first.
struct SessionOrder {
  SessionLinks Session::*links;
  Session* head = nullptr;
  Session* tail = nullptr;
  void pushBack(Session& s);
  void remove(Session& s);
};

// What the table keeps per peer address.
struct SessionPeer {
  std::string address;
  std::size_t count = 0;
  SessionOrder fresh;
  SessionOrder named;
};

}  // namespace detail

// Entries of a data store that many sessions hold alike (what every
// service instance stores from the one configuration), kept once between
// them.
class SessionData {
 public:
  // Throws std::invalid_argument for a name or value holding a NUL.
  explicit SessionData(
      std::initializer_list<std::pair<std::string_view, std::string_view>> entries);

 private:
  friend class Session;
  SessionData() = default;
  // name NUL value NUL ..., each name once.
  std::string text_;
};

// What a call holds on its session: one word, as the table keeps many.
using CallMutex = common::WordMutex;

class Session {
 public:
  // The identifier: at most 32 characters (std::invalid_argument beyond).
  explicit Session(std::string_view id);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string id() const { return std::string(idView()); }
  std::string_view idView() const { return {id_, idLength_}; }

  // Data store shared by everything that runs inside the session.
  void put(std::string_view name, std::string_view value);
  // As put() of every entry; a store with nothing in it yet holds them
  // shared, without a copy.
  void put(const std::shared_ptr<const SessionData>& entries);
  std::optional<std::string> get(std::string_view name) const;

  // The session's instance of a class, or nullptr. Only the thread that
  // holds callMutex() may use these.
  ServerObject* instance(const std::string& className) const;
  void setInstance(const std::string& className, std::unique_ptr<ServerObject> obj);

  // Held for the length of one call: calls of one session run one at a time.
  CallMutex& callMutex() { return callMutex_; }

  // True once the manager has ended the session (expiry, terminateAll, to
  // make room); a call that was waiting for callMutex() must then not run.
  bool terminated() const { return terminated_.load(); }

 private:
  friend class SessionManager;
  friend struct detail::SessionOrder;

  class DataLock;
  void lockData() const;
  void unlockData() const;
  std::shared_ptr<SessionData> copyOfDataLocked() const;

  // The data store, or nullptr while empty; never changed in place (a put
  // makes the next one), as it may be shared.
  std::shared_ptr<const SessionData> data_;
  // The instance of the one class a session normally uses, then the rest.
  std::string className_;
  std::unique_ptr<ServerObject> instance_;
  std::unique_ptr<std::vector<std::pair<std::string, std::unique_ptr<ServerObject>>>> more_;
  // Guarded by the manager's mutex: the last use, the places in the use
  // orders (the table's and the peer's), the peer, the calls holding it.
  std::chrono::steady_clock::time_point lastAccess_;
  detail::SessionLinks order_;
  detail::SessionLinks peerOrder_;
  detail::SessionPeer* peer_ = nullptr;
  std::uint32_t users_ = 0;
  CallMutex callMutex_;  // beside users_: a word each
  bool named_ = false;   // its client named it in a later call
  std::atomic<bool> terminated_{false};
  mutable std::atomic<bool> dataBusy_{false};
  std::uint8_t idLength_ = 0;
  char id_[kSessionIdLength];
};

inline constexpr std::size_t kDefaultMaxSessions = 100'000;

// Names and limits of the session table.
struct SessionLimits {
  std::chrono::milliseconds lifetime{1'200'000};  // 20 minutes after the last call
  // Live sessions at most; beyond it a new one ends the least recently used.
  std::size_t maxSessions = kDefaultMaxSessions;
  // How often the background sweeper ends expired sessions.
  std::chrono::milliseconds sweepInterval{30'000};
  // Live sessions one peer address may hold ("MaxSessionsPerPeer"); 0: a
  // tenth of maxSessions (at least 1).
  std::size_t maxSessionsPerPeer = 0;
};

// The per-peer share in force for those limits.
std::size_t peerSessionCap(const SessionLimits& limits);

// A session held by one call: while held it is never ended to make room
// nor by expiry. Releasing it counts as use.
class SessionCall {
 public:
  SessionCall() = default;
  SessionCall(SessionCall&& other) noexcept;
  SessionCall& operator=(SessionCall&& other) noexcept;
  ~SessionCall();

  explicit operator bool() const { return session_ != nullptr; }
  Session* operator->() const { return session_.get(); }
  Session& operator*() const { return *session_; }
  // Ends the hold now: the end of the call pushes the session's expiry
  // back; returns the milliseconds left from now.
  std::int64_t release();

 private:
  friend class SessionManager;
  SessionCall(SessionManager* m, std::shared_ptr<Session> s)
      : manager_(m), session_(std::move(s)) {}
  SessionManager* manager_ = nullptr;
  std::shared_ptr<Session> session_;
};

class SessionManager {
 public:
  explicit SessionManager(SessionLimits limits = {});
  ~SessionManager();

  // A new session with a fresh identifier (CSPRNG, 128 bits, hex) for a
  // call from `peer`. When the peer holds its share, its own least recently
  // used session ends to make room; when the table is full, the table's.
  // nullptr only when every candidate is held by a call. Its cost does not
  // grow with the table.
  std::shared_ptr<Session> create(std::string_view peer = {});
  // The live session of that identifier, its expiry pushed back; nullptr
  // when unknown or expired.
  std::shared_ptr<Session> find(const std::string& id);
  // As create() and find(), held for the call until released.
  SessionCall openForCall(std::string_view peer);
  SessionCall findForCall(const std::string& id);

  // Milliseconds until the session expires, counted from now.
  std::int64_t expiresInMs(const Session& s) const;
  // Pushes the session's expiry back (the end of a call counts as use);
  // returns the milliseconds left from now, as expiresInMs() would.
  std::int64_t touch(Session& s);

  // Ends one session at once (a call that failed does not keep the session
  // it opened); nothing when it already ended.
  void discard(Session& s);
  // Ends every session, releasing its instances (Stop, process end).
  void terminateAll();
  // Ends sessions idle for longer than their lifetime; returns how many.
  std::size_t sweepExpired();
  std::size_t count() const;
  // Sessions ended so far to make room for new ones.
  std::uint64_t evicted() const { return evicted_.load(); }

  const SessionLimits& limits() const { return limits_; }

  // The process-wide manager, when one exists (TerminateThreads uses it).
  static SessionManager* instance();

 private:
  friend class SessionCall;
  using TimePoint = std::chrono::steady_clock::time_point;
  // Identifiers are random, so a few of their bytes spread them as well as
  // a hash of all of them would; one a client makes up finds a bucket of
  // random ones.
  struct IdHash {
    std::size_t operator()(std::string_view id) const noexcept;
  };
  using Table = std::unordered_map<std::string_view, std::shared_ptr<Session>, IdHash>;
  // What a call ends under the lock, dropped by the caller after it: the
  // table entries taken out, each with its session (a new session may
  // reuse one, leaving its old session in `sessions`). The few of one call
  // stay off the heap.
  struct Ended {
    boost::container::small_vector<Table::node_type, 8> entries;
    boost::container::small_vector<std::shared_ptr<Session>, 2> sessions;
  };
  using Order = detail::SessionOrder;

  std::shared_ptr<Session> createLocked(std::string_view peer, std::shared_ptr<Session> session,
                                        TimePoint now, Ended& ended);
  std::shared_ptr<Session> findLocked(const std::string& id, TimePoint now, Ended& ended);
  // Ends a call's hold; the end of the call counts as use.
  std::int64_t releaseCall(Session& s);
  static bool releasable(Session& s);
  bool expired(const Session& s, TimePoint now) const;
  // Moves the session to the newest end of its use orders.
  void useLocked(Session& s, TimePoint now);
  void linkLocked(Session& s);
  void unlinkLocked(Session& s);
  void eraseLocked(Session& s, Ended& out);
  // Ends up to `budget` expired idle sessions from the oldest ends of the
  // use orders (which are the expiry orders: every session has the same
  // lifetime), stopping at live ones; returns how many. The caller drops
  // them after unlocking, so instances are not destroyed under the lock.
  std::size_t takeExpiredLocked(TimePoint now, std::size_t budget, Ended& out);
  // Ends the least recently used session of the two orders that no call
  // holds, the first order before the second; false when none.
  bool evictLocked(Order& fresh, Order& named, TimePoint now, Ended& out);
  void sweeperLoop();

  SessionLimits limits_;
  std::size_t peerCap_;
  mutable common::AdaptiveMutex mutex_;
  Table sessions_;
  // Sessions never named again by their client, and those that were.
  Order fresh_{&Session::order_};
  Order named_{&Session::order_};
  std::map<std::string, std::unique_ptr<detail::SessionPeer>, std::less<>> peers_;
  std::atomic<std::uint64_t> evicted_{0};
  TimePoint lastEvictionLog_{};

  std::mutex sweeperMutex_;
  std::condition_variable sweeperWake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

// A fresh session identifier: 128 random bits from the kernel's CSPRNG as
// 32 lower-case hex digits.
std::string newSessionId();
void fillSessionId(char (&id)[kSessionIdLength]);

// The session of the call that the current thread serves, or nullptr.
Session* currentSession();

// Binds a session to the current thread for its lifetime.
class SessionScope {
 public:
  explicit SessionScope(Session* s);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  Session* previous_;
};

}  // namespace trelvo::rest
