#pragma once
// Waiting, in real time and with an end, for what another process or a
// server's own threads do.

#include <chrono>
#include <thread>

namespace trelvo::settlement::test {

inline constexpr auto kPatience = std::chrono::seconds(60);

template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace trelvo::settlement::test
