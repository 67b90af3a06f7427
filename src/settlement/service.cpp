/*
 * Takes gateway notifications, turns them into durable jobs and runs those on worker threads that
 * query the checkout, read the order from the ERP and capture when the policy asks for it. A job
 * goes from the queue through workerLoop, runJob and execute to settle or guardedCapture, and the
 * Result that comes back decides how the job is closed. A further thread sweeps the ERP for orders
 * to check and feeds the same queue. The threads coordinate through mutex_, which covers the stop
 * flag, the wakeup count and the number of busy workers, and is released while a job or a sweep
 * runs.
 */
#include "settlement/service.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "common/clock.h"
#include "common/diag_log.h"
#include "common/metrics.h"
#include "common/regional.h"
#include "db/erp_lock.h"
#include "db/erp_session.h"
#include "payment/cielo_checkout.h"
#include "settlement/erp_orders.h"
#include "settlement/notification_fields.h"
#include "settlement/rules.h"

namespace trelvo::settlement {

namespace {

using std::chrono::system_clock;

// Workers look at the file at least this often, for retries an operator
// made through it from another process.
constexpr std::chrono::seconds kIdlePoll{1};
// Orders the sweep reads from the ERP per kind, before picking its batch.
constexpr std::size_t kSweepCandidates = 5'000;
// Done jobs are kept this long for operators to look at.
constexpr std::chrono::hours kKeepDone{24 * 7};

// Wall time, because due times are stored in the queue file and must keep their meaning after a
// restart.
system_clock::time_point now() {
  return common::clock().now();
}

common::MetricCounter& notificationCounter(NotificationKind kind, std::string_view answer) {
  return common::metrics().counter(
      "trelvo_settlement_notifications_total", "Gateway notifications by kind and answer",
      common::metricLabel("kind", kind == NotificationKind::Completion ? "completion" : "status") +
          "," + common::metricLabel("answer", answer));
}

common::MetricCounter& attemptCounter(JobKind kind, std::string_view result) {
  return common::metrics().counter(
      "trelvo_settlement_job_attempts_total", "Settlement job runs by kind and result",
      common::metricLabel("kind", jobKindName(kind)) + "," + common::metricLabel("result", result));
}

common::MetricCounter& captureCounter(std::string_view outcome) {
  return common::metrics().counter("trelvo_settlement_captures_total",
                                   "Capture decisions by outcome",
                                   common::metricLabel("outcome", outcome));
}

common::MetricCounter& operationCounter(std::string_view operation, std::string_view outcome) {
  return common::metrics().counter(
      "trelvo_settlement_gateway_operations_total",
      "Checkout operations the settlement ran, by operation and outcome kind",
      common::metricLabel("operation", operation) + "," + common::metricLabel("outcome", outcome));
}

// One generator per thread, so workers draw numbers without a lock.
double jitter() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A local date-time of the ERP as a point in time.
std::chrono::system_clock::time_point wallOf(const common::DateTime& local) {
  return common::fromLocal(local);
}

}  // namespace

// How a run ended, with the text for the log and for the job's last failure. Wait is closed
// exactly like Retry, tries and backoff included, and differs only in the metric label and the log
// wording; an order number that never appears therefore ends as a failed job.
struct SettlementService::Result {
  enum Kind { Done, Retry, Wait, Failed } kind = Done;
  std::string detail;
  static Result done(std::string d = {}) { return {Done, std::move(d)}; }
  static Result retry(std::string d) { return {Retry, std::move(d)}; }
  static Result failed(std::string d) { return {Failed, std::move(d)}; }
};

// `result` is what the checkout method returned and `answer` the text it wrote to its out
// parameter; decisions about failure rest on `outcome`, not on either text.
struct SettlementService::Operation {
  std::string result;
  std::string answer;
  payment::CheckoutOutcome outcome;
};

SettlementService::SettlementService(const std::string& configPath, SettlementDeps deps)
    : configPath_(configPath),
      settings_(readSettlementSettings(configPath)),
      erp_(db::readDatabaseConfig(configPath)),
      deps_(deps) {
  // Pools given by the caller are shared and not owned; otherwise the service makes its own and
  // points deps_ at them, so later code need not tell the cases apart.
  if (!deps_.pools) {
    ownPools_ = std::make_unique<db::SessionPools>();
    deps_.pools = ownPools_.get();
  }
  try {
    // Opened as owner, so a file that another process already owns ends in the catch below. queue_
    // then stays null and no thread starts; serveNotification, sweepNow and waitIdle test for
    // that.
    queue_ = std::make_unique<JobQueue>(settings_.queueFile, true);
  } catch (const std::exception& e) {
    common::diagError("settlement",
                      std::string(e.what()) + "; settlement is off, notifications get 503");
    return;
  }
  collector_ = common::metrics().addCollector([this](std::string& out) {
    std::vector<std::pair<std::string, double>> samples;
    // A count that throws keeps the samples gathered so far and lets the rest of the metrics page
    // render.
    try {
      for (JobState s : {JobState::Pending, JobState::Running, JobState::Failed}) {
        samples.emplace_back(common::metricLabel("state", jobStateName(s)),
                             static_cast<double>(queue_->count(s)));
      }
    } catch (const std::exception&) {
    }
    common::renderFamily(out, "trelvo_settlement_jobs", "gauge", "Settlement jobs by state",
                         samples);
    common::renderFamily(out, "trelvo_settlement_orders_at_risk", "gauge",
                         "Authorised orders not captured whose authorisation ends soon",
                         {{"", static_cast<double>(atRisk_.load())}});
  });
  // Started last, when the settings, pools and queue they use are in place.
  for (std::size_t i = 0; i < settings_.workers; ++i)
    threads_.emplace_back([this] { workerLoop(); });
  threads_.emplace_back([this] { sweepLoop(); });
  common::diagInfo("settlement", std::string("started: ") + std::to_string(settings_.workers) +
                                     " workers, capture " + capturePolicyName(settings_.capture) +
                                     ", sweep every " + std::to_string(settings_.sweep.count()) +
                                     " s, queue " + settings_.queueFile.string());
}

SettlementService::~SettlementService() {
  {
    // Set under the mutex, so a thread between testing the flag and starting its wait cannot miss
    // the notification.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workCv_.notify_all();
  sweepCv_.notify_all();
  // The flag is looked at only between jobs and between sweeps, so this waits for the ones in
  // progress to end.
  for (std::thread& t : threads_) t.join();
  // The collector captured `this` and reads queue_, so it has to go before the members do.
  if (collector_) common::metrics().removeCollector(collector_);
}

// Call this after adding to the queue. It raises a count rather than a flag, so that each worker
// can compare it with the value it saw before looking and no worker consumes another's signal.
void SettlementService::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  workCv_.notify_all();
}

void SettlementService::workerLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Taken before the claim: a job added after a fruitless claim pushes wakeups_ past this value,
    // and the wait at the end of the loop returns at once.
    const std::uint64_t seen = wakeups_;
    // Raised before the mutex is released, so waitIdle cannot see zero while a job is being
    // claimed.
    ++running_;
    lock.unlock();
    std::optional<Job> job;
    std::optional<system_clock::time_point> next;
    try {
      job = queue_->claim(now());
      if (job) {
        runJob(*job);
      } else {
        // Asked only when nothing could be claimed; it sets the length of the wait below.
        next = queue_->nextDue();
      }
    } catch (const std::exception& e) {
      common::diagError("settlement", std::string("queue: ") + e.what());
    }
    lock.lock();
    --running_;
    idleCv_.notify_all();
    if (job) {
      // A job of the same order that waited for this one may run now.
      ++wakeups_;
      workCv_.notify_all();
      // Claims again without waiting, so a backlog is worked off back to back.
      continue;
    }
    // Until the next job is due; a due job that could not be claimed waits
    // for the running job of its order, which wakes this one when it ends.
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kIdlePoll);
    // A job due in 300 ms shortens the wait to about 301 ms, while one due in an hour leaves the 1
    // s of kIdlePoll. The extra millisecond makes the worker wake just past the due time and not
    // on its edge.
    if (next && *next > now()) {
      wait = std::min(
          wait, std::chrono::duration_cast<std::chrono::steady_clock::duration>(*next - now()) +
                    std::chrono::milliseconds(1));
    }
    common::clock().waitFor(lock, workCv_, wait, [&] { return stopping_ || wakeups_ != seen; });
  }
}

void SettlementService::sweepLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // An interval of 0 turns the periodic sweep off; the thread then only waits to be stopped.
    if (settings_.sweep.count() == 0) {
      sweepCv_.wait(lock, [&] { return stopping_; });
      break;
    }
    // The wait comes first, so the first sweep runs one interval after the start. A true result
    // means stopping_, not that the time is up.
    if (common::clock().waitFor(lock, sweepCv_, settings_.sweep, [&] { return stopping_; })) break;
    // sweepNow takes the mutex itself, also through wake(), so it must be free here.
    lock.unlock();
    sweepNow();
    lock.lock();
  }
}

// True once no worker is busy and nothing is due now; jobs due later, such as retries in backoff,
// do not hold it up. Without a queue it uses up the timeout and returns false.
bool SettlementService::waitIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      idle = running_ == 0;
    }
    if (idle && queue_) {
      const auto due = queue_->nextDue();
      std::lock_guard lock(mutex_);
      // The queue was read without the mutex, and a worker may have claimed a job meanwhile, so
      // running_ is tested a second time.
      if (running_ == 0 && (!due || *due > now())) return true;
    }
    std::unique_lock lock(mutex_);
    // Wakes early when a worker ends a turn; the 20 ms bound the wait when nobody signals.
    idleCv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return false;
}

// `n` is compared with the running total, failed sweeps included; it is not a number of further
// sweeps to wait for.
bool SettlementService::waitForSweeps(std::uint64_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return idleCv_.wait_for(lock, timeout, [&] { return sweeps_.load() >= n; });
}

// ---------------------------------------------------------------------------
// Notifications

void SettlementService::warnQueueFull() {
  // Once a minute at most: a flood must not become a flood of log lines.
  const auto t = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  // Measured in steady time, so setting the wall clock does not change the length of the minute.
  if (lastQueueFullWarning_ && t - *lastQueueFullWarning_ < std::chrono::minutes(1)) return;
  lastQueueFullWarning_ = t;
  common::diagWarn("settlement", "settlement queue full (" +
                                     std::to_string(settings_.maxPendingJobs) + " pending, " +
                                     std::to_string(settings_.maxWaitingJobs) +
                                     " waiting at most); notifications get 503");
}

// Checks go from cheap to costly: method, size, token, body and fields, then the ERP, then the
// queue. A 200 is given once the job is on disk, or when the notification matches nothing to act
// on; failures of the ERP or the queue give 503 with Retry-After. The body only says which order
// to look at: the payment status comes from the gateway when the job runs.
void SettlementService::serveNotification(NotificationKind kind, const http::Request& req,
                                          http::Response& res) {
  auto answer = [&](int status, std::string_view counted, std::string body = {}) {
    notificationCounter(kind, counted).add();
    res.status = status;
    res.body = std::move(body);
    if (!res.body.empty()) res.headers.set("Content-Type", "text/plain; charset=utf-8");
  };
  if (req.method != "POST") {
    res.headers.set("Allow", "POST");
    return answer(405, "method", "Use POST.\n");
  }
  if (req.body.size() > kMaxNotificationBytes) return answer(413, "too_large", "Too large.\n");
  // Without a configured token the check is skipped; with one, a missing parameter and a wrong one
  // get the same 403.
  if (!settings_.notificationToken.empty()) {
    std::string token;
    if (!req.queryParam("token", token) ||
        !constantTimeEquals(token, settings_.notificationToken)) {
      return answer(403, "forbidden", "Forbidden.\n");
    }
  }
  const auto fields = parseNotificationFields(req.headers.get("Content-Type"), req.body);
  if (!fields) return answer(400, "bad_request", "Unreadable notification body.\n");
  // A missing field and an empty one both give an empty text, so a single empty() test covers the
  // two.
  auto field = [&](const char* name) {
    const auto it = fields->find(name);
    return it == fields->end() ? std::string() : common::AllTrim(it->second);
  };
  const std::string productId = field("product_id");
  const std::string orderNumber = field("checkout_cielo_order_number");
  if (productId.empty() && orderNumber.empty()) {
    return answer(400, "bad_request", "Neither product_id nor checkout_cielo_order_number.\n");
  }
  // Tested after the request itself, so malformed notifications get their 4xx even while
  // settlement is off.
  if (!queue_) return answer(503, "unavailable", "Settlement is off.\n");

  // An implausible identifier is not an error: it is just not looked up. With neither one usable,
  // the notification ends as "unknown" with 200.
  const bool linkNamed = plausibleIdentifier(productId);
  const bool numberNamed = plausibleIdentifier(orderNumber);
  std::optional<std::int64_t> sequencial;
  try {
    if (linkNamed || numberNamed) {
      // Borrowed only when there is something to look up, and given back at the end of this block,
      // before the queue is written.
      db::PooledConnection connection = deps_.pools->borrow(erp_);
      if (linkNamed) sequencial = pedidoPorLink(*connection, productId);
      if (!sequencial && numberNamed) sequencial = pedidoPorOrderNumber(*connection, orderNumber);
    }
  } catch (const std::exception& e) {
    // A failed lookup must not pass for an unknown order, which could be answered 200 with nothing
    // queued.
    common::diagWarn("settlement",
                     std::string("notification not taken, the ERP failed: ") + e.what());
    res.headers.set("Retry-After", "60");
    return answer(503, "erp_failure", "The ERP is not available.\n");
  }

  JobKind jobKind = JobKind::PaymentStatus;
  std::string key;
  if (sequencial) {
    key = std::to_string(*sequencial);
    // The link query is for a completion that carried a usable product_id. A status change, or a
    // completion without one, goes by the order number.
    jobKind = kind == NotificationKind::Completion && linkNamed ? JobKind::PaymentLink
                                                                : JobKind::PaymentStatus;
  } else if (kind == NotificationKind::StatusChange && numberNamed) {
    // A status change may come before the completion: it waits for the
    // order number to appear on an order.
    key = std::string(kOrderNumberKeyPrefix) + orderNumber;
  } else {
    common::diagDebug("settlement", "notification names no order of this ERP; answered 200");
    return answer(200, "unknown");
  }

  try {
    const bool waiting = startsWith(key, kOrderNumberKeyPrefix);
    // Keys that wait for an order number must pass both limits. The counts are those kept in
    // memory, so refusing a flood costs no query.
    if (queue_->pendingJobs() >= settings_.maxPendingJobs ||
        (waiting && queue_->waitingJobs() >= settings_.maxWaitingJobs)) {
      res.headers.set("Retry-After", "60");
      warnQueueFull();
      return answer(503, "queue_full", "Queue full.\n");
    }
    // A repeated delivery for the same kind and key merges into the pending job and gets a 200 as
    // well.
    const auto added = queue_->add(
        jobKind, key, kind == NotificationKind::Completion ? "notification" : "status", now());
    wake();
    return answer(200, added == JobQueue::Added::Queued ? "queued" : "merged");
  } catch (const std::exception& e) {
    common::diagError("settlement", std::string("notification not queued: ") + e.what());
    res.headers.set("Retry-After", "60");
    return answer(503, "queue_failure", "Queue failure.\n");
  }
}

// ---------------------------------------------------------------------------
// Jobs

SettlementService::Operation SettlementService::callCheckout(const char* name,
                                                             std::int64_t sequencial) {
  using Op = std::string (payment::TCieloCheckout::*)(const std::string&, std::string&);
  // The link query is the default for a name that matches neither comparison below. The name is
  // also the metric label, so pass the method's exact name.
  Op op = &payment::TCieloCheckout::ConsultarPagamentoIDLink;
  const std::string_view n = name;
  if (n == "ConsultarPagamentoCheckoutOrderNumber") {
    op = &payment::TCieloCheckout::ConsultarPagamentoCheckoutOrderNumber;
  } else if (n == "CapturarTransacao") {
    op = &payment::TCieloCheckout::CapturarTransacao;
  }
  payment::CheckoutOptions options;
  options.client = deps_.client;
  options.configPath = configPath_;
  options.login = payment::connectorLogin(erp_.connection);
  // A new object for each call, so workers share none and lastOutcome() speaks of the operation
  // just run.
  payment::TCieloCheckout checkout(options);
  Operation out;
  out.result = (checkout.*op)(std::to_string(sequencial), out.answer);
  out.outcome = checkout.lastOutcome();
  operationCounter(name, out.outcome.label()).add();
  return out;
}

namespace {

std::string describe(const char* operation, const std::string& result,
                     const payment::CheckoutOutcome& outcome) {
  return std::string(operation) + " [" + outcome.label() + "]: " + result;
}

}  // namespace

// Call it only with an outcome that is not ok: nextAfter gives Continue for an ok one, and this
// would turn that into a failed job.
SettlementService::Result SettlementService::failureOf(const char* operation, const Operation& op) {
  const std::string d = describe(operation, op.result, op.outcome);
  return nextAfter(op.outcome) == Next::Retry ? Result::retry(d) : Result::failed(d);
}

// No value means the read went through and `state` holds its result, which is still empty when the
// order was not found. A value is the retry that the caller has to return at once.
std::optional<SettlementService::Result> SettlementService::readState(
    std::int64_t sequencial, std::optional<CardState>& state) {
  try {
    db::PooledConnection connection = deps_.pools->borrow(erp_);
    state = estadoCartao(*connection, sequencial);
  } catch (const std::exception& e) {
    return Result::retry(std::string("ERP: ") + e.what());
  }
  return std::nullopt;
}

// CapturarTransacao is called from here alone. The lock lives until the function returns, so the
// query, the ERP read, the decision and the capture all happen under it; moving the query out of
// that span would let the decision rest on an old status.
SettlementService::Result SettlementService::guardedCapture(std::int64_t sequencial) {
  std::unique_ptr<db::ErpLock> lock;
  try {
    lock = std::make_unique<db::ErpLock>(erp_, *deps_.pools, db::ErpLockArea::Settlement,
                                         sequencial, kOrderLockWait);
  } catch (const std::exception& e) {
    // Nothing has been sent at this point, so another try is harmless.
    return Result::retry(std::string("order lock: ") + e.what());
  }
  // Under the lock: what the gateway says now decides, never what this job
  // or another server last saw. A capture whose answer was lost shows here
  // as paid.
  const Operation query = callCheckout("ConsultarPagamentoCheckoutOrderNumber", sequencial);
  if (!query.outcome.ok()) return failureOf("ConsultarPagamentoCheckoutOrderNumber", query);
  const std::optional<int> status = statusDaResposta(query.answer);
  std::optional<CardState> state;
  // Read after the query, so the policy test below uses the order's row as it stands now.
  if (auto failed = readState(sequencial, state)) return *failed;
  // An unreadable status is an empty optional and compares unequal, so it ends without a capture,
  // like a status other than authorised.
  if (status != kStatusAutorizado) {
    captureCounter("not_needed").add();
    return Result::done("no capture: the gateway's status is " +
                        (status ? std::to_string(*status) : std::string("unknown")));
  }
  // The gateway's word is not enough: the ERP's state and the policy must agree that the capture
  // is due.
  if (!state || !captureDue(settings_.capture, *state)) {
    captureCounter("not_due").add();
    return Result::done("no capture: not due");
  }
  const Operation capture = callCheckout("CapturarTransacao", sequencial);
  if (capture.outcome.ok()) {
    captureCounter("captured").add();
    common::diagInfo("settlement", "order " + std::to_string(sequencial) + " captured");
    return Result::done("captured");
  }
  const std::string d = describe("CapturarTransacao", capture.result, capture.outcome);
  if (nextAfter(capture.outcome) == Next::Retry) {
    // Sent or not, the next try's query tells; it never sends blindly.
    captureCounter("unanswered").add();
    return Result::retry(d);
  }
  // Fails at once without spending the remaining tries. hasFailed then keeps the sweep from
  // queueing this kind of job for the order until an operator retries it.
  captureCounter("refused").add();
  return Result::failed(d);
}

// Captures if the ERP already shows the order as due, otherwise queries the gateway once and looks
// again. The first path skips the query here because guardedCapture makes its own.
SettlementService::Result SettlementService::settle(std::int64_t sequencial) {
  std::optional<CardState> state;
  if (auto failed = readState(sequencial, state)) return *failed;
  if (!state) return Result::failed("order " + std::to_string(sequencial) + " not found");
  if (captureDue(settings_.capture, *state)) return guardedCapture(sequencial);
  // There is no number to query by; this ends the job as done, since trying again would not supply
  // one.
  if (state->orderNumberLink.empty()) return Result::done("no order number yet");
  const Operation query = callCheckout("ConsultarPagamentoCheckoutOrderNumber", sequencial);
  if (!query.outcome.ok()) return failureOf("ConsultarPagamentoCheckoutOrderNumber", query);
  // The first reading predates the query, so the state is read again to see whether the order has
  // become due.
  if (auto failed = readState(sequencial, state)) return *failed;
  // The query above ran without the order's lock, so guardedCapture asks the gateway once more.
  if (state && captureDue(settings_.capture, *state)) return guardedCapture(sequencial);
  return Result::done("recorded");
}

// Resolves the job's key to an order, then does the work of its kind. A key such as "on:abc123" is
// looked up as order number "abc123"; other keys are the order itself in decimal.
SettlementService::Result SettlementService::execute(const Job& job) {
  std::int64_t sequencial = 0;
  if (startsWith(job.orderKey, kOrderNumberKeyPrefix)) {
    const std::string number = job.orderKey.substr(kOrderNumberKeyPrefix.size());
    std::optional<std::int64_t> found;
    try {
      db::PooledConnection connection = deps_.pools->borrow(erp_);
      found = pedidoPorOrderNumber(*connection, number);
    } catch (const std::exception& e) {
      return Result::retry(std::string("ERP: ") + e.what());
    }
    if (!found) return {Result::Wait, "no order carries this order number yet"};
    sequencial = *found;
  } else {
    try {
      // stoll throws on text without a leading number and on one out of range; no retry could mend
      // the key, so the job fails for good.
      sequencial = std::stoll(job.orderKey);
    } catch (const std::exception&) {
      return Result::failed("not an order: " + job.orderKey);
    }
  }

  switch (job.kind) {
    case JobKind::PaymentLink: {
      const Operation query = callCheckout("ConsultarPagamentoIDLink", sequencial);
      if (!query.outcome.ok()) return failureOf("ConsultarPagamentoIDLink", query);
      std::optional<CardState> state;
      if (auto failed = readState(sequencial, state)) return *failed;
      // An unpaid link is a normal end and not a failure, so it uses up no retries; a later
      // notification or sweep can queue the query again.
      if (!state || state->orderNumberLink.empty()) return Result::done("no payment yet");
      // Status changes that came first waited for this number.
      queue_->wake(JobKind::PaymentStatus,
                   std::string(kOrderNumberKeyPrefix) + state->orderNumberLink, now());
      // Goes on as a status job would, so a single link job can lead all the way to a capture.
      return settle(sequencial);
    }
    case JobKind::PaymentStatus:
      return settle(sequencial);
    case JobKind::Capture:
      return guardedCapture(sequencial);
  }
  return Result::failed("unknown job kind");
}

// Runs the job and closes it with one finish call. An exception out of execute counts as a retry;
// one from the finish call itself goes up to the catch in workerLoop.
void SettlementService::runJob(const Job& job) {
  Result r;
  try {
    r = execute(job);
  } catch (const std::exception& e) {
    r = Result::retry(e.what());
  }
  // `attempts` counts the tries before this one, hence the + 1 here and in the backoff, where a
  // first failure waits settings_.retry less the jitter.
  const std::string what = "job " + std::to_string(job.id) + " " + jobKindName(job.kind) +
                           " order " + job.orderKey + " (try " + std::to_string(job.attempts + 1) +
                           "): ";
  const system_clock::time_point t = now();
  switch (r.kind) {
    case Result::Done:
      // The queue is updated before the metric and the log line, so a job whose finish throws is
      // not reported as done.
      queue_->finishDone(job, t);
      attemptCounter(job.kind, "done").add();
      common::diagInfo("settlement", what + "done" + (r.detail.empty() ? "" : ", " + r.detail));
      break;
    case Result::Retry:
    case Result::Wait: {
      const auto next = t + backoff(settings_.retry, job.attempts + 1, jitter());
      // True means the tries are used up and the job was failed, in which case `next` no longer
      // matters.
      const bool out = queue_->finishRetry(job, r.detail, t, next, settings_.maxAttempts);
      attemptCounter(job.kind, out ? "failed" : (r.kind == Result::Wait ? "waiting" : "retry"))
          .add();
      if (out) {
        common::diagWarn(
            "settlement",
            what + "failed after " + std::to_string(settings_.maxAttempts) + " tries: " + r.detail);
      } else {
        common::diagInfo("settlement",
                         what + (r.kind == Result::Wait ? "waiting: " : "retry: ") + r.detail);
      }
      break;
    }
    case Result::Failed:
      queue_->finishFailed(job, r.detail, t);
      attemptCounter(job.kind, "failed").add();
      common::diagWarn("settlement", what + "failed: " + r.detail);
      break;
  }
}

// ---------------------------------------------------------------------------
// Sweep

void SettlementService::sweepNow() {
  if (!queue_) return;
  try {
    queueSweep();
  } catch (const std::exception& e) {
    common::diagWarn("settlement", std::string("sweep failed: ") + e.what());
  }
  // Counted even when the sweep failed, so waitForSweeps does not hang on an ERP that is down.
  sweeps_.fetch_add(1);
  wake();
  // Signalled under the mutex after the count went up: waitForSweeps either sees the new count or
  // is already waiting for this signal.
  std::lock_guard lock(mutex_);
  idleCv_.notify_all();
}

// Reads the candidates from the ERP, then queues up to one batch each of link queries, captures
// and status queries. An order that is not picked stays a candidate for as long as the ERP lists
// it, so nothing is remembered between sweeps except the last check and the warnings given.
void SettlementService::queueSweep() {
  const system_clock::time_point t = now();
  std::vector<std::int64_t> pendentes;
  std::vector<AuthorisedOrder> autorizados;
  {
    // The connection goes back to the pool at the end of this block, before the work on the queue.
    db::PooledConnection connection = deps_.pools->borrow(erp_);
    pendentes = pedidosLinkPendente(*connection, kSweepCandidates);
    autorizados = pedidosAutorizados(*connection, kSweepCandidates);
  }

  // The orders checked longest ago first; an order checked within the
  // interval waits for the next sweep.
  auto pick = [&](JobKind kind, const std::vector<std::int64_t>& orders,
                  system_clock::duration interval) {
    std::vector<std::pair<system_clock::time_point, std::int64_t>> due;
    for (std::int64_t seq : orders) {
      const std::string key = std::to_string(seq);
      const auto last = queue_->lastCheck(kind, key);
      if (last && t - *last < interval) continue;
      if (queue_->hasFailed(kind, key)) continue;
      // An order never checked gets the epoch and so sorts before those that were; equal times go
      // by the lower order.
      due.emplace_back(last.value_or(system_clock::time_point{}), seq);
    }
    std::sort(due.begin(), due.end());
    // Cuts off the most recently checked ones. The limit holds for each call of pick, not for the
    // sweep as a whole.
    if (due.size() > kSweepBatch) due.resize(kSweepBatch);
    // Spread over the first half of the interval, so a sweep is no burst.
    const auto step = due.empty() ? system_clock::duration::zero()
                                  : (interval / 2) / static_cast<long>(due.size());
    // With an interval of 600 s and 10 orders the step is 30 s, and the jobs fall due from 0 to
    // 270 s after `t`. An interval of 0 makes them all due at once.
    for (std::size_t i = 0; i < due.size(); ++i) {
      queue_->add(kind, std::to_string(due[i].second), "sweep", t + step * static_cast<long>(i));
    }
    // Includes additions that merged into a pending job, so the log may name more than were newly
    // queued.
    return due.size();
  };

  const std::size_t links = pick(JobKind::PaymentLink, pendentes, settings_.sweep);
  std::vector<std::int64_t> capturar;
  std::vector<std::int64_t> consultar;
  std::size_t risco = 0;
  for (const AuthorisedOrder& o : autorizados) {
    // With the policy Off no order is due, and all of them go to the status queries.
    const bool due = settings_.capture == CapturePolicy::Authorized ||
                     (settings_.capture == CapturePolicy::Invoiced && o.faturado);
    (due ? capturar : consultar).push_back(o.sequencial);
    // An authorisation already past its end gives a negative difference and counts too; an order
    // without an end date does not.
    if (o.vigencia && wallOf(*o.vigencia) - t < settings_.captureWarn) {
      ++risco;
      std::lock_guard lock(mutex_);
      // The count at risk starts afresh in each sweep, but the warning is logged once per order
      // while the process lives.
      if (warned_.insert(o.sequencial).second) {
        common::diagWarn("settlement", "order " + std::to_string(o.sequencial) +
                                           " is authorised and not captured; its authorisation "
                                           "ends within " +
                                           std::to_string(settings_.captureWarn.count()) + " h");
      }
    }
  }
  // Stored in one go after the loop, so the metrics never show a half-made count.
  atRisk_.store(risco);
  // With no interval, an earlier check does not hold a capture back and no spreading applies.
  const std::size_t captures = pick(JobKind::Capture, capturar, std::chrono::seconds(0));
  const std::size_t rechecks = pick(JobKind::PaymentStatus, consultar, settings_.recheck);
  queue_->prune(t - kKeepDone);
  if (links + captures + rechecks > 0) {
    common::diagInfo("settlement", "sweep queued " + std::to_string(links) + " link queries, " +
                                       std::to_string(captures) + " captures, " +
                                       std::to_string(rechecks) + " status queries");
  }
}

}  // namespace trelvo::settlement
