#pragma once
// What a balancer asks a server: GET /livez (the process serves; touches
// nothing else) and GET /readyz (it may be sent calls: a database
// connection can be borrowed and answers within a short time, and the
// server is not draining). Both answer loopback callers and the Metrics
// allow list, create no session, and say "ok" or, with 503, why not in one
// line. Beside them, the calls in flight by name, which a stopping server
// waits for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/adaptive_mutex.h"
#include "db/statement.h"
#include "http/message.h"
#include "server/metrics_endpoint.h"

namespace trelvo::server {

inline constexpr std::string_view kLivezPath = "/livez";
inline constexpr std::string_view kReadyzPath = "/readyz";

// A balancer checks every second or two; an answer later than this is no
// answer.
inline constexpr std::chrono::milliseconds kReadyTimeout{2000};

inline constexpr db::Statement kReadyPing{"ReadyPing", "SELECT 1 FROM DUAL"};

class Readiness {
 public:
  explicit Readiness(std::string configPath = "./config.ini",
                     std::chrono::milliseconds timeout = kReadyTimeout);
  ~Readiness();  // waits for a check still running
  Readiness(const Readiness&) = delete;
  Readiness& operator=(const Readiness&) = delete;

  // Empty when ready, else the reason in one line. One check runs at a
  // time on a thread of its own; callers meanwhile wait for its answer, at
  // most the time-out, so a stuck database never piles up threads.
  std::string check();
  // From now on not ready: the server is stopping.
  void startDraining();
  bool draining() const;

 private:
  void run();
  std::string probe() const;

  const std::string configPath_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  std::uint64_t requested_ = 0;
  std::uint64_t done_ = 0;
  std::string reason_;
  bool draining_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The calls being served, each by method and path.
class CallsInFlight {
 public:
  // One running call, a link of the owner's list for its lifetime: the
  // common path allocates nothing. The texts must outlive it (the
  // request's method and path do).
  class Call {
   public:
    Call(CallsInFlight& owner, std::string_view method, std::string_view path);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    friend class CallsInFlight;
    CallsInFlight& owner_;
    std::size_t stripe_;
    std::string_view method_;
    std::string_view path_;
    std::chrono::steady_clock::time_point since_;
    Call* prev_ = nullptr;
    Call* next_ = nullptr;
  };

  // Waits until no call runs, at most until `deadline`; true when none is
  // left.
  bool waitIdle(std::chrono::steady_clock::time_point deadline);
  // The calls running now ("METHOD path") with how long each has run,
  // oldest first.
  std::vector<std::pair<std::string, std::chrono::milliseconds>> running() const;

 private:
  // The running calls in lists by core: every request enters and leaves
  // one, and calls on different cores do not pass a lock between them.
  static constexpr std::size_t kStripes = 16;
  struct alignas(64) Stripe {
    mutable common::AdaptiveMutex mutex;
    Call* oldest = nullptr;
    Call* newest = nullptr;
  };
  Stripe stripes_[kStripes];
  std::atomic<std::size_t> count_{0};
  // For waitIdle: the last call to leave wakes the waiters.
  mutable std::mutex mutex_;
  std::condition_variable idle_;
};

void serveHealth(const MetricsAccess& access, Readiness& readiness, const http::Request& req,
                 http::Response& res);

}  // namespace trelvo::server
