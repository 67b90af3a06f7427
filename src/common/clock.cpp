#include "common/clock.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace trelvo::common {

using std::chrono::steady_clock;
using std::chrono::system_clock;

system_clock::time_point SystemClock::now() const {
  return system_clock::now();
}
steady_clock::time_point SystemClock::steadyNow() const {
  return steady_clock::now();
}

bool SystemClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          steady_clock::duration timeout, const std::function<bool()>& pred) {
  return cv.wait_for(lock, timeout, pred);
}

struct ManualClock::State {
  mutable std::mutex mutex;
  system_clock::time_point wall;
  steady_clock::time_point steady{};
  // Condition variables of threads waiting in waitFor(); notified on advance.
  std::vector<std::condition_variable*> waiters;
  // Set by the destructor: waiters return at once and it waits for them.
  bool closed = false;
  std::condition_variable drained;
};

ManualClock::ManualClock(system_clock::time_point start) : state_(std::make_shared<State>()) {
  state_->wall = start;
  state_->steady = steady_clock::time_point{std::chrono::hours{1}};
}

system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->wall;
}

steady_clock::time_point ManualClock::steadyNow() const {
  std::lock_guard lock(state_->mutex);
  return state_->steady;
}

ManualClock::~ManualClock() {
  // A long-lived thread (a session sweeper) may be waiting on this clock
  // when the test that installed it ends: it is let go before the clock goes.
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  for (auto* cv : state_->waiters) cv->notify_all();
  state_->drained.wait(lock, [this] { return state_->waiters.empty(); });
}

bool ManualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          steady_clock::duration timeout, const std::function<bool()>& pred) {
  const std::shared_ptr<State> state = state_;
  steady_clock::time_point deadline;
  {
    std::lock_guard g(state->mutex);
    if (state->closed) return pred();
    deadline = state->steady + timeout;
    state->waiters.push_back(&cv);
  }
  auto expiredOrClosed = [&] {
    std::lock_guard g(state->mutex);
    return state->closed || state->steady >= deadline;
  };
  bool ok = false;
  while (true) {
    if (pred()) {
      ok = true;
      break;
    }
    if (expiredOrClosed()) break;
    // A real time-out as a safety net: a lost wake-up costs a little time,
    // never a hang.
    cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  std::lock_guard g(state->mutex);
  // One entry: other threads may wait on the same condition.
  if (auto it = std::find(state->waiters.begin(), state->waiters.end(), &cv);
      it != state->waiters.end()) {
    state->waiters.erase(it);
  }
  if (state->waiters.empty()) state->drained.notify_all();
  return ok;
}

void ManualClock::advance(steady_clock::duration d) {
  // Notified under the lock: a waiter leaves the list under it before its
  // condition goes, so every condition listed here is still alive.
  std::lock_guard lock(state_->mutex);
  state_->steady += d;
  state_->wall += std::chrono::duration_cast<system_clock::duration>(d);
  for (auto* cv : state_->waiters) cv->notify_all();
}

std::size_t ManualClock::waiters() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

void ManualClock::set(system_clock::time_point wall) {
  std::lock_guard lock(state_->mutex);
  state_->wall = wall;
}

namespace {
SystemClock& systemClock() {
  static SystemClock c;
  return c;
}
std::atomic<Clock*> current{nullptr};
}  // namespace

Clock& clock() {
  Clock* c = current.load(std::memory_order_acquire);
  return c != nullptr ? *c : systemClock();
}

ScopedClock::ScopedClock(Clock& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedClock::~ScopedClock() {
  current.store(previous_, std::memory_order_release);
}

}  // namespace trelvo::common
