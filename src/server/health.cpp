/*
 * Answers liveness and readiness probes and keeps track of the calls being served. serveHealth
 * admits the caller, then asks Readiness, which hands the database probe to one worker thread and
 * waits for it with a time-out. Callers and worker meet through two counters under one mutex:
 * requested_ numbers the questions, done_ is the highest number answered. CallsInFlight keeps
 * running calls in striped linked lists for naming them, and an atomic count for waiting until
 * none is left.
 */
#include "server/health.h"

#include <algorithm>

#include "common/cpu_stripe.h"
#include "db/config.h"
#include "db/erp_session.h"
#include "db/query.h"
#include "db/secrets.h"

namespace trelvo::server {

namespace {

// Line breaks become spaces one for one, and trailing spaces go: "a\nb\n" gives "a b".
std::string oneLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void answer(http::Response& res, int status, std::string body) {
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.headers.set("Cache-Control", "no-store");
  res.body = std::move(body);
  res.body += '\n';
}

}  // namespace

Readiness::Readiness(std::string configPath, std::chrono::milliseconds timeout)
    : configPath_(std::move(configPath)), timeout_(timeout) {}

// stop_ is set under the mutex so the worker cannot miss it between testing its condition and
// going to sleep. The join lasts as long as a probe already under way.
Readiness::~Readiness() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  asked_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Takes a number and waits until done_ reaches it, so an answer from a probe begun before the
// question is not accepted. On a time-out the probe carries on, and its late result is still
// stored. Draining ends the wait early and outranks the probe's result.
std::string Readiness::check() {
  std::unique_lock lock(mutex_);
  if (draining_) return "draining: the server is stopping";
  const std::uint64_t mine = ++requested_;
  // The worker starts with the first question; the mutex held here keeps two callers from both
  // starting it.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  asked_.notify_all();
  if (!answered_.wait_for(lock, timeout_, [&] { return done_ >= mine || draining_; })) {
    return "database: no connection within " + std::to_string(timeout_.count()) + " ms";
  }
  if (draining_) return "draining: the server is stopping";
  return reason_;
}

void Readiness::startDraining() {
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
  }
  answered_.notify_all();
}

bool Readiness::draining() const {
  std::lock_guard lock(mutex_);
  return draining_;
}

// Example: while question 3 is being probed, 4 and 5 arrive. The probe ends with done_ at 3, the
// loop sees 5 > 3 and goes round at once, and the next probe answers both 4 and 5.
void Readiness::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return stop_ || requested_ > done_; });
    if (stop_) return;
    // One check answers everyone who asked before it started.
    const std::uint64_t serving = requested_;
    // The mutex is free during the probe, so callers can still queue up or time out and
    // startDraining does not have to wait for the database.
    lock.unlock();
    std::string reason = probe();
    lock.lock();
    done_ = serving;
    reason_ = std::move(reason);
    answered_.notify_all();
  }
}

std::string Readiness::probe() const {
  try {
    // As a call's service instance does: the settings of now, a pooled
    // connection (a new one is set up), and one round trip on it.
    const db::DatabaseConfig config = db::readDatabaseConfig(configPath_);
    db::PooledConnection connection = db::SessionPools::shared().borrow(config);
    db::Query ping(*connection, kReadyPing);
    ping.open();
    return {};
  } catch (const std::exception& e) {
    return oneLine("database: " + db::scrubSecrets(e.what()));
  }
}

// The stripe is picked once and stored, since the thread may be on another core when the call ends
// and the destructor must unlink from the same list.
CallsInFlight::Call::Call(CallsInFlight& owner, std::string_view method, std::string_view path)
    : owner_(owner),
      stripe_(common::cpuStripe(kStripes)),
      method_(method),
      path_(path),
      since_(std::chrono::steady_clock::now()) {
  Stripe& s = owner_.stripes_[stripe_];
  {
    std::lock_guard lock(s.mutex);
    prev_ = s.newest;
    if (prev_) {
      prev_->next_ = this;
    } else {
      s.oldest = this;
    }
    s.newest = this;
  }
  owner_.count_.fetch_add(1);
}

CallsInFlight::Call::~Call() {
  Stripe& s = owner_.stripes_[stripe_];
  {
    std::lock_guard lock(s.mutex);
    (prev_ ? prev_->next_ : s.oldest) = next_;
    (next_ ? next_->prev_ : s.newest) = prev_;
  }
  // fetch_sub returns the count before the subtraction, so 1 means this was the last call.
  if (owner_.count_.fetch_sub(1) == 1) {
    // Taken, so a waiter between its look at the count and its wait
    // cannot miss the wake-up.
    { std::lock_guard lock(owner_.mutex_); }
    owner_.idle_.notify_all();
  }
}

// A deadline already past still tests the count once, so the result is true if nothing is running.
bool CallsInFlight::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return count_.load() == 0; });
}

// Stripes are locked one after another, so the result is not a picture of a single instant. Names
// are copied under the lock because a Call and its texts may be gone once it is released.
std::vector<std::pair<std::string, std::chrono::milliseconds>> CallsInFlight::running() const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> calls;
  for (const Stripe& s : stripes_) {
    std::lock_guard lock(s.mutex);
    for (const Call* c = s.oldest; c; c = c->next_) {
      std::string name;
      name.reserve(c->method_.size() + 1 + c->path_.size());
      name.append(c->method_).append(" ").append(c->path_);
      calls.emplace_back(c->since_, std::move(name));
    }
  }
  // The lists are ordered per stripe at best; the sort merges them by start time.
  std::stable_sort(calls.begin(), calls.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::chrono::milliseconds>> out;
  out.reserve(calls.size());
  for (auto& [since, name] : calls) {
    out.emplace_back(std::move(name),
                     std::chrono::duration_cast<std::chrono::milliseconds>(now - since));
  }
  return out;
}

// /livez is answered before readiness is consulted, so a stuck database or a draining server does
// not make it fail. A path other than /livez gets the readiness answer.
void serveHealth(const MetricsAccess& access, Readiness& readiness, const http::Request& req,
                 http::Response& res) {
  if (!admitProbe(access, req, res)) return;
  if (req.path == kLivezPath) return answer(res, 200, "ok");
  const std::string reason = readiness.check();
  if (reason.empty()) return answer(res, 200, "ok");
  answer(res, 503, reason);
}

}  // namespace trelvo::server
