#include "common/adaptive_mutex.h"

#include <system_error>

namespace trelvo::common {

AdaptiveMutex::AdaptiveMutex() {
  pthread_mutexattr_t attr;
  ::pthread_mutexattr_init(&attr);
  // glibc's adaptive kind spins a bounded number of tries before sleeping.
  ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  const int rc = ::pthread_mutex_init(&mutex_, &attr);
  ::pthread_mutexattr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

AdaptiveMutex::~AdaptiveMutex() {
  ::pthread_mutex_destroy(&mutex_);
}

}  // namespace trelvo::common
