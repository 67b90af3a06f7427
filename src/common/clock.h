#pragma once
// One clock for the whole process. Everything that depends on time (session
// expiry, pool waits, token validity, log-document names, time stamps) reads
// it here, so tests can replace it with a ManualClock and never sleep.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace trelvo::common {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time (local-time conversions start from it).
  virtual std::chrono::system_clock::time_point now() const = 0;
  // Monotonic time, for time-outs and expiry.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  // Waits on `cv` until `pred` holds or `timeout` of this clock has passed;
  // returns pred(). A manual clock wakes waiters when it is advanced.
  virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::chrono::steady_clock::duration timeout,
                       const std::function<bool()>& pred) = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::steady_clock::duration timeout,
               const std::function<bool()>& pred) override;
};

// A clock that moves only when told to. Waiters blocked in waitFor() are
// woken on every advance() and time out once the clock passes their deadline.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(
      std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
          std::chrono::seconds{1'700'000'000}});
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::steady_clock::duration timeout,
               const std::function<bool()>& pred) override;

  void advance(std::chrono::steady_clock::duration d);
  void set(std::chrono::system_clock::time_point wall);
  // Threads blocked in waitFor() now: a test advances once its waiter is in.
  std::size_t waiters() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The process clock (a SystemClock unless replaced).
Clock& clock();
// Replaces the process clock for the lifetime of the guard (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& replacement);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace trelvo::common
