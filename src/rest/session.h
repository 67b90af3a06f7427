#pragma once
// Server-side sessions: identifier, expiry, per-session data store and the
// session's service instances. The session serving a call is bound to the
// calling thread for the length of the call (currentSession()).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "rest/server_class.h"

namespace trelvo::rest {

class Session {
 public:
  explicit Session(std::string id) : id_(std::move(id)) {}

  const std::string& id() const { return id_; }

  // Data store shared by everything that runs inside the session.
  void put(const std::string& name, std::string value);
  std::optional<std::string> get(const std::string& name) const;

  // The session's instance of a class, or nullptr. Only the thread that
  // holds callMutex() may use these.
  ServerObject* instance(const std::string& className) const;
  void setInstance(const std::string& className, std::unique_ptr<ServerObject> obj);

  // Held for the length of one call: calls of one session run one at a time.
  std::mutex& callMutex() { return callMutex_; }

  // True once the manager has ended the session (expiry, terminateAll); a
  // call that was waiting for callMutex() must then not run.
  bool terminated() const { return terminated_.load(); }

 private:
  friend class SessionManager;
  std::string id_;
  mutable std::mutex dataMutex_;
  std::map<std::string, std::string> data_;
  std::mutex callMutex_;
  std::map<std::string, std::unique_ptr<ServerObject>> instances_;
  // Guarded by the manager's mutex: the last use, and the session's place in
  // the manager's use order.
  std::chrono::steady_clock::time_point lastAccess_;
  std::list<std::shared_ptr<Session>>::iterator place_;
  std::atomic<bool> terminated_{false};
};

inline constexpr std::size_t kDefaultMaxSessions = 100'000;

// Names and limits of the session table.
struct SessionLimits {
  std::chrono::milliseconds lifetime{1'200'000};  // 20 minutes after the last call
  // Live sessions at most; a session-less call beyond it is refused.
  std::size_t maxSessions = kDefaultMaxSessions;
  // How often the background sweeper ends expired sessions.
  std::chrono::milliseconds sweepInterval{30'000};
};

class SessionManager {
 public:
  explicit SessionManager(SessionLimits limits = {});
  ~SessionManager();

  // A new session with a fresh identifier (CSPRNG, 128 bits, hex);
  // nullptr when maxSessions live sessions exist even after ending the
  // oldest expired ones. Its cost does not grow with the table.
  std::shared_ptr<Session> create();
  // The live session of that identifier, its expiry pushed back; nullptr
  // when unknown or expired.
  std::shared_ptr<Session> find(const std::string& id);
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

  const SessionLimits& limits() const { return limits_; }

  // The process-wide manager, when one exists (TerminateThreads uses it).
  static SessionManager* instance();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Order = std::list<std::shared_ptr<Session>>;

  bool expired(const Session& s, TimePoint now) const;
  // Moves the session to the newest end of the use order.
  void useLocked(Session& s, TimePoint now);
  void eraseLocked(Session& s, std::vector<std::shared_ptr<Session>>& out);
  // Ends up to `budget` expired idle sessions from the oldest end of the
  // use order (which is the expiry order: every session has the same
  // lifetime), stopping at the first live one; returns how many. The
  // caller drops them after unlocking, so instances are not destroyed
  // under the lock.
  std::size_t takeExpiredLocked(TimePoint now, std::size_t budget,
                                std::vector<std::shared_ptr<Session>>& out);
  void sweeperLoop();

  SessionLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
  Order order_;  // oldest use first

  std::mutex sweeperMutex_;
  std::condition_variable sweeperWake_;
  bool stopping_ = false;
  std::thread sweeper_;
};

// A fresh session identifier: 128 random bits from the kernel's CSPRNG as
// 32 lower-case hex digits.
std::string newSessionId();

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
