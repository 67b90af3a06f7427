#pragma once
// Direct calls of an intake per second, from several threads at once.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "integration/ttintegracao.h"

namespace trelvo::bench {

// Runs `call(module, n)` for `seconds` from `threads` threads, each with a
// service module of its own as each CRM session has; n numbers the calls
// across threads. `call` ends the process when a call fails.
template <class Call>
double directCallsPerSecond(double seconds, int threads, Call call) {
  using Clock = std::chrono::steady_clock;
  std::atomic<long> done{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      integration::TTIntegracao module;
      while (Clock::now() < end) call(module, done++);
    });
  }
  for (auto& w : workers) w.join();
  return done / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace trelvo::bench
