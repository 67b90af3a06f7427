/*
 * Runs jobs in order on threads started on demand, with one mutex guarding the queue, the thread
 * list and the counts that post() and work() share.
 */
#include "http/handler_pool.h"

#include <algorithm>

#include "common/diag_log.h"

namespace trelvo::http::detail {

HandlerPool::HandlerPool(std::size_t maxThreads)
    : maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

HandlerPool::~HandlerPool() {
  join();
}

void HandlerPool::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  // A signalled thread counts as idle until it runs. With one idle and one signalled, a second job
  // starts a new thread; at the limit it waits until work() looks at the queue again.
  if (idle_ > waking_) {
    ++waking_;
    jobReady_.notify_one();
  } else if (threads_.size() < maxThreads_) {
    threads_.emplace_back([this] { work(); });
  }
}

void HandlerPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out under the lock but joined without it, since the threads need the mutex to finish;
    // a second join() finds the list empty.
    threads.swap(threads_);
  }
  jobReady_.notify_all();
  for (auto& t : threads) t.join();
}

std::size_t HandlerPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void HandlerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      jobReady_.wait(lock);
      --idle_;
      if (waking_ > 0) --waking_;
    }
    if (queue_.empty()) return;  // stopping, and nothing left to run
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      common::diagError("http", std::string("handler job failed: ") + e.what());
    } catch (...) {
      common::diagError("http", "handler job failed");
    }
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
}

}  // namespace trelvo::http::detail
