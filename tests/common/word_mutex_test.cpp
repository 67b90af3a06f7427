// The one-word mutex: mutual exclusion under contention, and try_lock.

#include "common/word_mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace trelvo::common {
namespace {

// Holders that sleep and wake each other: the plain counter would lose
// increments (and ThreadSanitizer would say so) if two got in at once.
TEST(WordMutex, OneHolderAtATimeUnderContention) {
  WordMutex mutex;
  long counter = 0;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
        if (i % 1000 == 0) std::this_thread::yield();  // held while others queue up
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(WordMutex, TryLockFailsWhileHeldAnywhere) {
  WordMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  bool other = true;
  std::thread([&] { other = mutex.try_lock(); }).join();
  EXPECT_FALSE(other);
  mutex.unlock();
  std::thread([&] {
    other = mutex.try_lock();
    if (other) mutex.unlock();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace trelvo::common
