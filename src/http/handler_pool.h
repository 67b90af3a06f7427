#pragma once
// The threads that run request handlers (internal to src/http). Handlers
// may block on a lock, a disk, the database or the gateway, so they never
// run on the network threads. A thread is started only when a job finds no
// idle one, up to the limit; beyond it jobs wait in order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvo::http::detail {

class HandlerPool {
 public:
  explicit HandlerPool(std::size_t maxThreads);
  ~HandlerPool();  // join()
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void post(std::function<void()> job);
  // Runs what is queued, then ends the threads; later posts are dropped.
  void join();
  // Threads started so far.
  std::size_t threadCount() const;

 private:
  void work();

  const std::size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable jobReady_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;    // threads waiting for a job
  std::size_t waking_ = 0;  // of those, already signalled
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace trelvo::http::detail
