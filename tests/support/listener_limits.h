#pragma once
// Listener limits for test servers: a few handler threads instead of the
// production pool. A test has few requests in flight, and every thread the
// pool starts costs time under the sanitizers.

#include <cstddef>

#include "http/listener.h"

namespace trelvo::testing {

// Enough for the most requests any test runs at once.
inline constexpr std::size_t kTestHandlerThreads = 4;

inline http::ListenerLimits testListenerLimits() {
  http::ListenerLimits limits;
  limits.workerThreads = kTestHandlerThreads;
  return limits;
}

}  // namespace trelvo::testing
