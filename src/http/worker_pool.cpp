#include "http/worker_pool.h"

#include <algorithm>

#include "common/diag_log.h"

namespace trelvo::http::detail {

namespace {

// How long the queue may stand still before another worker is woken.
constexpr std::chrono::milliseconds kWatchdogTick{1};

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t busyTarget)
    : busyTarget_(std::max<std::size_t>(1, busyTarget)) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  watchdog_ = std::thread([this] { watch(); });
}

WorkerPool::~WorkerPool() {
  join();
}

void WorkerPool::wakeOneLocked() {
  ++waking_;
  jobReady_.notify_one();
}

void WorkerPool::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  if (sleeping_ > waking_ && running_ + waking_ < busyTarget_) wakeOneLocked();
  if (watchdogIdle_) {
    watchdogIdle_ = false;
    watchdogWake_.notify_one();
  }
}

void WorkerPool::join() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  jobReady_.notify_all();
  watchdogWake_.notify_all();
  for (auto& t : threads_) t.join();
  watchdog_.join();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++sleeping_;
      jobReady_.wait(lock);
      --sleeping_;
      if (waking_ > 0) --waking_;
    }
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++taken_;
    ++running_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      common::diagCurrentException("http", "worker job");
      // Jobs catch their own errors; a stray one must not end the worker.
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
    --running_;
  }
}

void WorkerPool::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty() && running_ == 0) {
      watchdogIdle_ = true;
      watchdogWake_.wait(lock, [this] { return stopping_ || !watchdogIdle_; });
      watchdogIdle_ = false;
      continue;
    }
    const std::size_t seen = taken_;
    watchdogWake_.wait_for(lock, kWatchdogTick, [this] { return stopping_; });
    // Queued work and no worker took any: the running ones are blocked.
    if (!queue_.empty() && taken_ == seen && sleeping_ > waking_) wakeOneLocked();
  }
}

}  // namespace trelvo::http::detail
