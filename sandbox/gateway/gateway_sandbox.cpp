/*
 * Runs an HTTP listener whose workers pass requests through Impl::handle: peer check, control
 * routes, recording, script lookup, then the API or payment page routes over the store. The store
 * posts notifications to the notifier through a sink, and the public methods mostly forward to one
 * of these two or touch scripts and records under Impl's mutex. start() binds the listener before
 * it publishes the base URL, and stop() wakes held requests before it stops the listener. The
 * member order in Impl matters, because the listener's workers use the other members.
 */
#include "gateway/gateway_sandbox.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "common/clock.h"
#include "common/diag_log.h"
#include "gateway/notifier.h"
#include "gateway/routes.h"
#include "gateway/store.h"
#include "http/listener.h"

namespace trelvo::sandbox::gateway {
namespace {

constexpr std::size_t kMaxRecordedRequests = 10'000;
constexpr std::size_t kMaxIoThreads = 2;
constexpr const char* kComponent = "gateway-sandbox";

bool loopbackName(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

bool loopbackPeer(std::string_view address) {
  return address.substr(0, 4) == "127." || address == "::1";
}

void write(const detail::Answer& a, http::Response& res) {
  res.status = a.status;
  res.body = a.body;
  if (!a.contentType.empty()) res.headers.set("Content-Type", a.contentType);
  for (const auto& [name, value] : a.headers) res.headers.add(name, value);
}

}  // namespace

// The result is empty both for a missing header and for one sent with an empty value; search
// `headers` to tell them apart.
std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (http::iequals(n, name)) return v;
  }
  return {};
}

struct GatewaySandbox::Impl {
  // The notifier and the store are built from the member `options`, not from `o`, which has been
  // moved from by then. This works because `options` is declared before them.
  explicit Impl(Options o) : options(std::move(o)), notifier(options.delivery), store(options) {
    notifier.setUrl(NotificationKind::Completion, options.notifyUrl);
    notifier.setUrl(NotificationKind::StatusChange, options.statusUrl);
    store.setNotificationSink([this](Notification n) { notifier.post(std::move(n)); });
  }

  // Takes the first script that matches, consuming one of its uses.
  std::optional<ScriptedAnswer> takeScript(const http::Request& req) {
    std::lock_guard lock(mutex);
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (!it->method.empty() && it->method != req.method) continue;
      // An empty prefix stands for "/api/", so a payment page request can match only a script that
      // names its path.
      const bool match = it->pathPrefix.empty() ? detail::startsWith(req.path, "/api/")
                                                : detail::startsWith(req.path, it->pathPrefix);
      if (!match) continue;
      // Copied before the count is touched, since erase() destroys the entry. With times = 2 the
      // first match leaves 1 and the second removes the script; with times = 0 the count is not
      // decremented and the script stays.
      ScriptedAnswer s = *it;
      if (it->times > 0 && --it->times == 0) scripts.erase(it);
      return s;
    }
    return std::nullopt;
  }

  // Holds a request without blocking others (each runs on its own worker).
  // False when the stand-in stopped meanwhile.
  bool hold(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // Comparing a counter instead of testing a flag means nothing has to be cleared on restart: a
    // stop() that came before this hold does not end it, only a later one does. The wait gives up
    // the mutex, so other requests can go on.
    const std::uint64_t generation = stopGeneration;
    common::clock().waitFor(lock, wake, delay, [&] { return stopGeneration != generation; });
    return stopGeneration == generation;
  }

  void record(const http::Request& req) {
    // The copy is made before locking, so a large body does not keep other workers waiting for the
    // mutex.
    ReceivedRequest r{req.method, req.path, req.query, req.headers.fields(), req.body};
    std::lock_guard lock(mutex);
    if (received.size() >= kMaxRecordedRequests) received.pop_front();
    received.push_back(std::move(r));
  }

  void handle(GatewaySandbox& owner, const http::Request& req, http::Response& res) {
    const bool control = detail::startsWith(req.path, kControlPrefix);
    if ((control || loopbackName(options.host)) && !loopbackPeer(req.remoteAddress)) {
      write(detail::jsonAnswer(403, detail::Json{{"message", "Forbidden"}}), res);
      return;
    }
    if (control) {
      write(detail::routeControl(owner, req), res);
      return;
    }
    record(req);
    auto s = takeScript(req);
    // The routes run before the hold, so what the request changed in the store stands even if its
    // answer is dropped. The script's status and body are not used in this branch.
    if (s && s->afterHandling) {
      const bool page = detail::startsWith(req.path, kPayPagePrefix);
      write(page ? detail::routePayPage(store, req) : detail::routeApi(store, req), res);
      // The hold comes first in the condition, so a dropped answer also waits out its delay before
      // the connection closes.
      if ((s->delay.count() > 0 && !hold(s->delay)) || s->drop) res.dropConnection = true;
      return;
    }
    if (s) {
      if (s->delay.count() > 0 && !hold(s->delay)) {
        res.dropConnection = true;
        return;
      }
      if (s->drop) {
        res.dropConnection = true;
        return;
      }
      // A scripted status replaces the routes altogether, so the store is not touched.
      if (s->status) {
        res.status = *s->status;
        res.body = s->body;
        if (!s->body.empty() && !s->contentType.empty())
          res.headers.set("Content-Type", s->contentType);
        return;
      }
    }
    // Reached without a script, or with one that only delayed the request.
    const bool page = detail::startsWith(req.path, kPayPagePrefix);
    write(page ? detail::routePayPage(store, req) : detail::routeApi(store, req), res);
  }

  Options options;
  detail::Notifier notifier;  // before the store, whose sink posts to it
  detail::Store store;
  std::mutex mutex;  // scripts, received, stopGeneration
  std::condition_variable wake;
  std::deque<ScriptedAnswer> scripts;
  std::deque<ReceivedRequest> received;
  // Goes up by one with each stop(); a held request ends when the value differs from the one it
  // started with.
  std::uint64_t stopGeneration = 0;
  // Also guarded by the mutex. Empty until the first start(), and kept after stop().
  std::string baseUrl;
  // Last, so it goes first: its workers finish before the state they use.
  std::unique_ptr<http::Listener> listener;
};

GatewaySandbox::GatewaySandbox(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
  http::ListenerLimits limits;
  // A setting of 0 still gives one worker. The I/O threads are capped the other way: a default of
  // 8 becomes 2.
  limits.workerThreads = std::max<std::size_t>(1, impl_->options.workerThreads);
  limits.ioThreads = std::min(kMaxIoThreads, http::defaultIoThreads());
  impl_->listener = std::make_unique<http::Listener>(
      [this](const http::Request& req, http::Response& res) { impl_->handle(*this, req, res); },
      limits);
}

GatewaySandbox::~GatewaySandbox() {
  // Ends held requests first, so that joining the workers below does not have to wait out their
  // delays.
  stop();
  impl_->listener.reset();  // joins the workers while the state is still there
}

void GatewaySandbox::start() {
  // Must come first: with port 0 the real port is known only once the listener is bound. If this
  // throws, the base URL stays as it was and the notifier is not started.
  impl_->listener->start(impl_->options.port);
  std::string host = impl_->options.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string url = "http://" + host + ":" + std::to_string(impl_->listener->port()) + "/";
  {
    std::lock_guard lock(impl_->mutex);
    impl_->baseUrl = url;
  }
  impl_->store.setBaseUrl(url);
  impl_->notifier.start();
  common::diagDebug(kComponent, "listening at " + url);
}

void GatewaySandbox::stop() {
  {
    // Changed under the lock so that a request which has just checked the counter, but is not yet
    // waiting, cannot miss the wake-up below.
    std::lock_guard lock(impl_->mutex);
    ++impl_->stopGeneration;
  }
  impl_->wake.notify_all();
  if (impl_->listener->active()) {
    impl_->listener->stop();
    common::diagDebug(kComponent, "stopped");
  }
  impl_->notifier.stop();
}

bool GatewaySandbox::running() const {
  return impl_->listener->active();
}

unsigned short GatewaySandbox::port() const {
  return impl_->listener->port();
}

std::string GatewaySandbox::baseUrl() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->baseUrl;
}

// These are the values given at construction. Later calls of setNotifyUrl() and setStatusUrl()
// reach only the notifier, and a port of 0 stays 0 here while port() asks the listener.
const Options& GatewaySandbox::options() const {
  return impl_->options;
}

// Added at the back, so an earlier script that matches the same request wins; one with times = 0
// hides this one until scripts are cleared.
void GatewaySandbox::script(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.push_back(std::move(answer));
}

// A request already held by a script keeps its own copy and is not affected.
void GatewaySandbox::clearScripts() {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
}

bool GatewaySandbox::expireLink(const std::string& linkId) {
  return impl_->store.expireLink(linkId);
}

std::optional<std::string> GatewaySandbox::pay(const std::string& linkId, PaymentOutcome outcome,
                                               int numberOfPayments) {
  return impl_->store.pay(linkId, outcome, numberOfPayments);
}

bool GatewaySandbox::setPaymentStatus(const std::string& orderNumber, PaymentStatus status,
                                      bool notify) {
  return impl_->store.setPaymentStatus(orderNumber, status, notify);
}

bool GatewaySandbox::expirePayment(const std::string& orderNumber) {
  return impl_->store.expirePayment(orderNumber);
}

void GatewaySandbox::setStatusName(PaymentStatus status, std::string name) {
  impl_->store.setStatusName(status, std::move(name));
}

void GatewaySandbox::resetStatusNames() {
  impl_->store.resetStatusNames();
}

std::string GatewaySandbox::statusName(PaymentStatus status) const {
  return impl_->store.statusName(status);
}

void GatewaySandbox::revokeTokens() {
  impl_->store.revokeTokens();
}

std::vector<ReceivedRequest> GatewaySandbox::requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->received.begin(), impl_->received.end()};
}

// Counts only the records still kept, so requests pushed out by the limit or cleared are missing.
// The method is compared with regard to case.
std::size_t GatewaySandbox::countRequests(std::string_view method,
                                          std::string_view pathPrefix) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(
      std::count_if(impl_->received.begin(), impl_->received.end(), [&](const ReceivedRequest& r) {
        return (method.empty() || r.method == method) && detail::startsWith(r.path, pathPrefix);
      }));
}

void GatewaySandbox::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->received.clear();
}

void GatewaySandbox::setNotifyUrl(std::string url) {
  impl_->notifier.setUrl(NotificationKind::Completion, std::move(url));
}

void GatewaySandbox::setStatusUrl(std::string url) {
  impl_->notifier.setUrl(NotificationKind::StatusChange, std::move(url));
}

std::string GatewaySandbox::notifyUrl() const {
  return impl_->notifier.url(NotificationKind::Completion);
}

std::string GatewaySandbox::statusUrl() const {
  return impl_->notifier.url(NotificationKind::StatusChange);
}

void GatewaySandbox::dropDeliveries(int count) {
  impl_->notifier.drop(count);
}

void GatewaySandbox::delayDeliveries(std::chrono::milliseconds delay) {
  impl_->notifier.delay(delay);
}

void GatewaySandbox::duplicateDeliveries(int times) {
  impl_->notifier.duplicate(times);
}

void GatewaySandbox::holdDeliveries() {
  impl_->notifier.hold();
}

void GatewaySandbox::releaseDeliveries(bool reverse) {
  impl_->notifier.release(reverse);
}

std::vector<DeliveryRecord> GatewaySandbox::deliveries() const {
  return impl_->notifier.records();
}

void GatewaySandbox::clearDeliveries() {
  impl_->notifier.clearRecords();
}

std::size_t GatewaySandbox::pendingDeliveries() const {
  return impl_->notifier.pending();
}

bool GatewaySandbox::waitForDeliveries(std::size_t count, std::chrono::milliseconds timeout) const {
  return impl_->notifier.waitForRecords(count, timeout);
}

std::string GatewaySandbox::linkJson(const std::string& linkId) const {
  return impl_->store.linkJson(linkId);
}

std::string GatewaySandbox::orderJson(const std::string& orderNumber) const {
  return impl_->store.orderJson(orderNumber);
}

std::vector<std::string> GatewaySandbox::orderNumbers(const std::string& linkId) const {
  return impl_->store.orderNumbers(linkId);
}

// The parts are cleared one after another with no lock across them, so a request handled meanwhile
// can leave new entries behind; let traffic settle first when an empty state matters. Held
// requests go on waiting, because stopGeneration is not changed.
void GatewaySandbox::reset() {
  impl_->store.reset();
  impl_->notifier.reset();
  std::lock_guard lock(impl_->mutex);
  impl_->scripts.clear();
  impl_->received.clear();
}

}  // namespace trelvo::sandbox::gateway
