#pragma once
// A mutex in one 32-bit word, for objects kept by the hundred thousand
// (each session has one for its calls): 4 bytes where std::mutex takes 40.
// A waiter sleeps on the word (futex) and is woken by the holder only when
// someone waits. Lockable, for std::lock_guard and std::unique_lock; not
// for std::condition_variable.

#include <atomic>
#include <cstdint>

namespace trelvo::common {

class WordMutex {
 public:
  WordMutex() = default;
  WordMutex(const WordMutex&) = delete;
  WordMutex& operator=(const WordMutex&) = delete;

  void lock() {
    std::uint32_t seen = kFree;
    if (state_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire)) return;
    // Marked as waited for before sleeping, so the holder's unlock wakes us.
    if (seen != kWaited) seen = state_.exchange(kWaited, std::memory_order_acquire);
    while (seen != kFree) {
      state_.wait(kWaited, std::memory_order_relaxed);
      seen = state_.exchange(kWaited, std::memory_order_acquire);
    }
  }

  bool try_lock() {
    std::uint32_t seen = kFree;
    return state_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire);
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) state_.notify_one();
  }

 private:
  static constexpr std::uint32_t kFree = 0;
  static constexpr std::uint32_t kLocked = 1;
  static constexpr std::uint32_t kWaited = 2;  // locked, and someone may wait
  std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace trelvo::common
