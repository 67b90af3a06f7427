#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace trelvo::http::detail {
namespace {

// Jobs that all block until every one of them has started: they finish only
// when the pool runs them at once, beyond the workers it keeps busy first.
TEST(WorkerPool, BlockedJobsDoNotHoldBackTheQueue) {
  constexpr int kJobs = 8;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> metAll{0};
  {
    WorkerPool pool(kJobs, 1);
    // Lets the workers fall asleep, so the jobs have to wake them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < kJobs; ++i) {
      pool.post([&] {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        // Bounded so a broken pool fails the test instead of hanging it.
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == kJobs; })) {
          ++metAll;
        }
      });
    }
  }
  EXPECT_EQ(metAll.load(), kJobs);
}

TEST(WorkerPool, JoinRunsWhatIsQueuedAndSurvivesAThrowingJob) {
  std::atomic<int> ran{0};
  WorkerPool pool(2, 1);
  pool.post([] { throw std::runtime_error("stray"); });
  for (int i = 0; i < 100; ++i) pool.post([&] { ++ran; });
  pool.join();
  EXPECT_EQ(ran.load(), 100);
  pool.join();  // a second join is harmless
}

}  // namespace
}  // namespace trelvo::http::detail
