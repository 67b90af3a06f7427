#pragma once
// A mutex for short critical sections that many threads enter (the session
// table, pools): a thread that finds it taken spins a little before it
// sleeps, so a holder that is about to let go costs the waiter no sleep and
// wake-up (two system calls and a context switch). Lockable, for
// std::lock_guard and std::unique_lock; not for std::condition_variable.

#include <pthread.h>

namespace trelvo::common {

class AdaptiveMutex {
 public:
  AdaptiveMutex();
  ~AdaptiveMutex();
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { ::pthread_mutex_lock(&mutex_); }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }
  bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }

 private:
  pthread_mutex_t mutex_;
};

}  // namespace trelvo::common
