#pragma once
// The pool that runs request handlers which may block (internal to
// src/http). Waking a sleeping thread costs more than a short request, so a
// job posted while enough workers are already running waits for one of them
// instead of waking another; a watchdog wakes one more whenever the queue
// makes no progress for a tick, so handlers blocked on the database never
// hold back the rest for long, and up to the pool size run at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvo::http::detail {

class WorkerPool {
 public:
  // threads: most handlers running at once; busyTarget: running workers
  // beyond which a new job does not wake another at once.
  WorkerPool(std::size_t threads, std::size_t busyTarget);
  ~WorkerPool();  // join()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  // Runs what is queued, then ends the threads. Posting afterwards is an error.
  void join();

 private:
  void work();
  void watch();
  void wakeOneLocked();

  const std::size_t busyTarget_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable watchdogWake_;
  std::deque<std::function<void()>> queue_;
  std::size_t sleeping_ = 0;   // workers waiting for a job
  std::size_t waking_ = 0;     // signalled, not yet awake
  std::size_t running_ = 0;    // workers inside a job
  std::size_t taken_ = 0;      // jobs taken so far: the watchdog's sign of progress
  bool watchdogIdle_ = false;  // the watchdog sleeps until the next post
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread watchdog_;
};

}  // namespace trelvo::http::detail
