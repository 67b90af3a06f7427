#pragma once
// Settlement without a human step: the gateway's notifications and a
// reconciliation sweep queue jobs in the server's own queue file; workers
// run them through the checkout operations (payment queries, capture), and
// capture by policy, under the order's ERP lock, after a fresh query, so
// that no retry, duplicate, restart or second server captures twice.
//
// Nothing here runs on a network thread: the notification endpoint is a
// handler (it queries the ERP and commits to the queue file), the workers
// and the sweep have threads of their own. Time comes from the process
// clock, so a test drives the sweep and the back-off with a manual clock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/config.h"
#include "http/message.h"
#include "settlement/erp_orders.h"
#include "settlement/job_queue.h"
#include "settlement/settings.h"

namespace trelvo::db {
class SessionPools;
}
namespace trelvo::http {
class HttpClient;
}

namespace trelvo::settlement {

inline constexpr std::string_view kNotificationPath = "/checkout/notificacao";
inline constexpr std::string_view kStatusPath = "/checkout/status";

enum class NotificationKind { Completion, StatusChange };

// Seams for tests; nullptr takes the process's own.
struct SettlementDeps {
  http::HttpClient* client = nullptr;
  db::SessionPools* pools = nullptr;
};

class SettlementService {
 public:
  // Reads config.ini, opens the queue file as its owner and starts the
  // workers and the sweep. When the queue cannot be opened the server runs
  // without settlement: the reason is logged and notifications get 503.
  explicit SettlementService(const std::string& configPath, SettlementDeps deps = {});
  ~SettlementService();  // stops the threads; a running job finishes first
  SettlementService(const SettlementService&) = delete;
  SettlementService& operator=(const SettlementService&) = delete;

  bool available() const { return queue_ != nullptr; }
  const SettlementSettings& settings() const { return settings_; }
  JobQueue* queue() { return queue_.get(); }

  // POST /checkout/notificacao and /checkout/status.
  void serveNotification(NotificationKind kind, const http::Request& req, http::Response& res);

  // One sweep now, on the calling thread.
  void sweepNow();
  // Wakes the workers (after an operator's retry through the file).
  void wake();

  // Tests: blocks (real time, up to `timeout`) until no job is running and
  // none is due by the process clock; false on time-out.
  bool waitIdle(std::chrono::milliseconds timeout);
  // Sweeps finished by the sweep thread or sweepNow().
  std::uint64_t sweeps() const { return sweeps_.load(); }
  // Blocks (real time) until `n` sweeps have finished.
  bool waitForSweeps(std::uint64_t n, std::chrono::milliseconds timeout);

 private:
  struct Result;
  void workerLoop();
  void sweepLoop();
  void runJob(const Job& job);
  Result execute(const Job& job);
  Result settle(std::int64_t sequencial);
  Result guardedCapture(std::int64_t sequencial);
  struct Operation;
  Operation callCheckout(const char* name, std::int64_t sequencial);
  // A failed operation's end: tried again when transient.
  static Result failureOf(const char* operation, const Operation& op);
  // Reads the order's card state; an ERP failure comes back to be retried.
  std::optional<Result> readState(std::int64_t sequencial, std::optional<CardState>& state);
  void queueSweep();
  void warnQueueFull();

  const std::string configPath_;
  const SettlementSettings settings_;
  const db::DatabaseConfig erp_;
  SettlementDeps deps_;
  std::unique_ptr<db::SessionPools> ownPools_;
  std::unique_ptr<JobQueue> queue_;
  std::size_t collector_ = 0;

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable sweepCv_;
  std::condition_variable idleCv_;
  bool stopping_ = false;
  std::uint64_t wakeups_ = 0;
  std::size_t running_ = 0;
  std::atomic<std::uint64_t> sweeps_{0};
  std::atomic<std::size_t> atRisk_{0};
  std::set<std::int64_t> warned_;  // orders warned about their expiry
  std::optional<std::chrono::steady_clock::time_point> lastQueueFullWarning_;
  std::vector<std::thread> threads_;
};

}  // namespace trelvo::settlement
