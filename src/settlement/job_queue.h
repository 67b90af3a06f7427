#pragma once
// The settlement jobs, durable in a small SQLite file of the server's own
// (never in the ERP's schema). A job is on disk before add() returns, so a
// notification answered 200 survives kill -9. One pending job per kind and
// order: adding it again merges into the pending one. A job keeps its
// attempts, the time of its next try and its last failure; a job that ran
// out of tries stays failed until an operator retries it.
//
// One server process runs the jobs of a file (open() with `owner` takes the
// file's lock); operator commands read and retry through the same file
// while it runs.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace trelvo::settlement {

enum class JobKind {
  PaymentLink,    // query the payment by link, then by order number
  PaymentStatus,  // query the payment by order number
  Capture,        // capture under the order's ERP lock
};

const char* jobKindName(JobKind kind);
std::optional<JobKind> jobKindFromName(std::string_view name);

enum class JobState { Pending, Running, Done, Failed };
const char* jobStateName(JobState state);

// The key of a job whose order is not known yet: the gateway's order number.
inline constexpr std::string_view kOrderNumberKeyPrefix = "on:";

struct Job {
  std::int64_t id = 0;
  JobKind kind = JobKind::PaymentLink;
  std::string orderKey;  // SEQUENCIAL_PEDIDO, or "on:" + order number
  JobState state = JobState::Pending;
  int attempts = 0;
  std::chrono::system_clock::time_point nextAt;
  std::chrono::system_clock::time_point updatedAt;
  std::string lastFailure;
  std::string source;  // notification, status, sweep, operator
};

class QueueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class JobQueue {
 public:
  // Opens (creating) the file. With `owner` the process takes the file for
  // its workers: jobs left running by a process that died go back to
  // pending, and a second owner is refused. Throws QueueError.
  JobQueue(const std::filesystem::path& file, bool owner);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  enum class Added { Queued, Merged };
  // Durable when it returns. `due` is when it may run.
  Added add(JobKind kind, const std::string& orderKey, const std::string& source,
            std::chrono::system_clock::time_point due);
  // The oldest due pending job whose kind and order are not running now,
  // marked running; none when nothing is due.
  std::optional<Job> claim(std::chrono::system_clock::time_point now);
  // When the next pending job is due; none without pending jobs.
  std::optional<std::chrono::system_clock::time_point> nextDue();

  void finishDone(const Job& job, std::chrono::system_clock::time_point now);
  // Tries again at `next`, or fails the job when it has had `maxAttempts`.
  // Returns true when it was failed.
  bool finishRetry(const Job& job, const std::string& failure,
                   std::chrono::system_clock::time_point now,
                   std::chrono::system_clock::time_point next, int maxAttempts);
  void finishFailed(const Job& job, const std::string& failure,
                    std::chrono::system_clock::time_point now);
  // Makes the pending jobs of this kind and key due now (the order they
  // waited for appeared).
  std::size_t wake(JobKind kind, const std::string& orderKey,
                   std::chrono::system_clock::time_point now);

  // Operator: a failed job (or every one) pending again with fresh tries.
  // Returns how many were put back.
  std::size_t retry(std::int64_t id, std::chrono::system_clock::time_point now);
  std::size_t retryAllFailed(std::chrono::system_clock::time_point now);

  // Newest first, at most `limit`; state filter optional.
  std::vector<Job> list(std::optional<JobState> state, std::size_t limit);
  std::size_t count(JobState state);
  // The same counts kept by this process, without a query: the pending
  // jobs, and those (pending or running) still waiting for an order number.
  // Changes made through the file by another process show within a second.
  std::size_t pendingJobs() const { return pending_.load(); }
  std::size_t waitingJobs() const { return waiting_.load(); }
  // A failed job of this kind and order waits for an operator.
  bool hasFailed(JobKind kind, const std::string& orderKey);
  // Removes done jobs last changed before `before`.
  std::size_t prune(std::chrono::system_clock::time_point before);

  // When this kind of check last ran for the order (sweep pacing).
  std::optional<std::chrono::system_clock::time_point> lastCheck(JobKind kind,
                                                                 const std::string& orderKey);

 private:
  struct Addition {
    JobKind kind;
    std::string orderKey;
    std::string source;
    std::chrono::system_clock::time_point due;
    Added result = Added::Queued;
    bool done = false;
    std::exception_ptr error;
  };
  Added addLocked(JobKind kind, const std::string& orderKey, const std::string& source,
                  std::chrono::system_clock::time_point due, std::int64_t now);
  void recountLocked();
  void exec(const char* sql);
  void durable(bool on);
  void noteCheck(const Job& job, std::chrono::system_clock::time_point now);

  sqlite3* db_ = nullptr;
  int lockFd_ = -1;
  bool durable_ = true;
  std::mutex mutex_;
  std::set<std::pair<JobKind, std::string>> running_;
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::size_t> waiting_{0};
  // Additions waiting for the next group commit.
  std::mutex batchMutex_;
  std::condition_variable batchCv_;
  std::vector<Addition*> batch_;
  bool committing_ = false;
};

}  // namespace trelvo::settlement
