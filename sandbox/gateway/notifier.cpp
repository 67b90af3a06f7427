#include "gateway/notifier.h"

#include <algorithm>
#include <stdexcept>

#include "common/clock.h"
#include "common/diag_log.h"
#include "http/message.h"

namespace trelvo::sandbox::gateway {
namespace {

constexpr const char* kComponent = "gateway-sandbox";
constexpr std::size_t kMaxRecords = 10'000;
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// A wait for a retry is cut into pieces of at most this, so that a clock
// replaced meanwhile (tests) never leaves a thread waiting for a far time.
constexpr std::chrono::minutes kLongestWait{1};

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

void appendEncoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

bool httpUrl(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string_view name = url.substr(0, scheme);
  if (!http::iequals(name, "http") && !http::iequals(name, "https")) return false;
  if (url.size() == scheme + 3) return false;
  return std::none_of(url.begin(), url.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; });
}

// The store's token may ride in the query string: logs leave it out.
std::string withoutQuery(const std::string& url) {
  return url.substr(0, url.find('?'));
}

}  // namespace

const char* notificationKindName(NotificationKind kind) {
  return kind == NotificationKind::Completion ? "completion" : "status";
}

const char* deliveryOutcomeName(DeliveryOutcome outcome) {
  switch (outcome) {
    case DeliveryOutcome::Delivered:
      return "delivered";
    case DeliveryOutcome::Failed:
      return "failed";
    case DeliveryOutcome::GaveUp:
      return "gave-up";
    case DeliveryOutcome::Dropped:
      return "dropped";
    case DeliveryOutcome::Overflow:
      return "overflow";
  }
  return "failed";
}

std::string Notification::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return {};
}

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    appendEncoded(out, name);
    out.push_back('=');
    appendEncoded(out, value);
  }
  return out;
}

namespace detail {

Notifier::Notifier(DeliveryOptions options)
    : options_(options),
      client_(
          http::HttpClientLimits{options_.connectTimeout, options_.timeout, 0, kMaxAnswerBytes}) {}

Notifier::~Notifier() {
  stop();
}

void Notifier::start() {
  std::lock_guard lock(mutex_);
  if (!threads_.empty()) return;
  stopping_ = false;
  const std::size_t n = std::max<std::size_t>(1, options_.threads);
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { run(); });
}

void Notifier::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++changes_;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  if (!threads.empty()) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty())
      common::diagDebug(kComponent,
                        "stopped with " + std::to_string(queue_.size()) + " deliveries queued");
  }
}

void Notifier::setUrl(NotificationKind kind, std::string url) {
  if (!url.empty() && !httpUrl(url))
    throw std::invalid_argument("not an http:// or https:// address: " + url);
  std::lock_guard lock(mutex_);
  (kind == NotificationKind::Completion ? notifyUrl_ : statusUrl_) = std::move(url);
}

std::string Notifier::url(NotificationKind kind) const {
  std::lock_guard lock(mutex_);
  return kind == NotificationKind::Completion ? notifyUrl_ : statusUrl_;
}

void Notifier::post(Notification notification) {
  {
    std::lock_guard lock(mutex_);
    const std::string& url =
        notification.kind == NotificationKind::Completion ? notifyUrl_ : statusUrl_;
    if (url.empty()) return;
    Item item;
    item.id = nextId_++;
    item.notification = std::move(notification);
    item.url = url;
    item.due = common::clock().steadyNow() + delay_;
    item.held = holding_;
    for (int copy = 1; copy <= copies_; ++copy) {
      item.copy = copy;
      if (queue_.size() >= options_.maxQueued) {
        record(item, formEncode(item.notification.fields), 0, "queue full",
               DeliveryOutcome::Overflow);
        common::diagWarn(kComponent, "delivery queue full: a notification was refused");
        continue;
      }
      queue_.push_back(item);
    }
    ++changes_;
  }
  wake_.notify_all();
}

void Notifier::drop(int count) {
  std::lock_guard lock(mutex_);
  dropCount_ = count < 0 ? kAllDeliveries : count;
}

void Notifier::delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = std::max(std::chrono::milliseconds(0), delay);
}

void Notifier::duplicate(int times) {
  std::lock_guard lock(mutex_);
  copies_ = std::max(1, times);
}

void Notifier::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void Notifier::release(bool reverse) {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    std::vector<Item> held;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->held) {
        held.push_back(std::move(*it));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    if (reverse) std::reverse(held.begin(), held.end());
    const std::uint64_t chain = nextChain_++;
    for (auto& item : held) {
      item.held = false;
      item.chain = chain;
      queue_.push_back(std::move(item));
    }
    ++changes_;
  }
  wake_.notify_all();
}

void Notifier::reset() {
  {
    std::lock_guard lock(mutex_);
    dropCount_ = 0;
    delay_ = std::chrono::milliseconds(0);
    copies_ = 1;
    holding_ = false;
    queue_.clear();
    records_.clear();
    ++changes_;
  }
  wake_.notify_all();
}

std::vector<DeliveryRecord> Notifier::records() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

void Notifier::clearRecords() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::size_t Notifier::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + inFlight_;
}

bool Notifier::waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Real time on purpose: tests wait here while their manual clock stands still.
  return recorded_.wait_for(lock, timeout, [&] { return records_.size() >= count; });
}

std::size_t Notifier::nextReady(std::chrono::steady_clock::duration& wait) const {
  const auto now = common::clock().steadyNow();
  auto earliest = std::chrono::steady_clock::time_point::max();
  std::vector<std::uint64_t> chainsSeen;
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    const Item& item = queue_[i];
    if (item.held) continue;
    if (item.chain != 0) {
      const bool behind =
          chainsInFlight_.contains(item.chain) ||
          std::find(chainsSeen.begin(), chainsSeen.end(), item.chain) != chainsSeen.end();
      chainsSeen.push_back(item.chain);
      if (behind) continue;
    }
    if (item.due <= now) return i;
    earliest = std::min(earliest, item.due);
  }
  wait = earliest == std::chrono::steady_clock::time_point::max()
             ? std::chrono::steady_clock::duration::zero()
             : std::min<std::chrono::steady_clock::duration>(earliest - now, kLongestWait);
  return static_cast<std::size_t>(-1);
}

void Notifier::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::chrono::steady_clock::duration wait{};
    const std::size_t at = nextReady(wait);
    if (at == static_cast<std::size_t>(-1)) {
      const std::uint64_t seen = changes_;
      const auto changed = [&] { return stopping_ || changes_ != seen; };
      // Nothing due: an idle thread waits on its own condition only, so that
      // a test's manual clock counts it as a waiter just while a retry or a
      // delay is pending.
      if (wait == std::chrono::steady_clock::duration::zero()) {
        wake_.wait(lock, changed);
      } else {
        common::clock().waitFor(lock, wake_, wait, changed);
      }
      continue;
    }
    Item item = std::move(queue_[at]);
    queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(at));
    if (dropCount_ != 0) {
      if (dropCount_ > 0) --dropCount_;
      record(item, formEncode(item.notification.fields), 0, "", DeliveryOutcome::Dropped);
      continue;
    }
    ++inFlight_;
    if (item.chain != 0) chainsInFlight_.insert(item.chain);
    lock.unlock();
    deliver(std::move(item));
    lock.lock();
  }
}

void Notifier::deliver(Item item) {
  http::OutboundRequest request;
  request.method = "POST";
  request.url = item.url;
  // A fresh connection each time: on a reused one that the store closes
  // unanswered, the transport would send the notification again by itself.
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"User-Agent", "gateway-sandbox"},
                     {"Connection", "close"}};
  request.body = formEncode(item.notification.fields);
  request.sendBody = true;
  const http::OutboundResponse answer = client_.perform(request);
  const bool delivered = answer.failure == http::FailureKind::None && answer.status == 200;
  const std::string failure = answer.failure == http::FailureKind::None
                                  ? std::string{}
                                  : std::string(http::failureKindName(answer.failure));
  {
    std::lock_guard lock(mutex_);
    --inFlight_;
    if (item.chain != 0) chainsInFlight_.erase(item.chain);
    const bool last = item.attempt >= options_.maxAttempts;
    const bool room = queue_.size() < options_.maxQueued;
    const DeliveryOutcome outcome = delivered       ? DeliveryOutcome::Delivered
                                    : last || !room ? DeliveryOutcome::GaveUp
                                                    : DeliveryOutcome::Failed;
    record(item, request.body, answer.status, failure, outcome);
    const std::string what = std::string(notificationKindName(item.notification.kind)) +
                             " notification of " + item.notification.orderNumber + " to " +
                             withoutQuery(item.url) + " (attempt " + std::to_string(item.attempt) +
                             "): " + (failure.empty() ? std::to_string(answer.status) : failure);
    if (outcome == DeliveryOutcome::Failed) {
      common::diagDebug(kComponent, what + ", tried again later");
      item.due = common::clock().steadyNow() + backoff(item.attempt);
      ++item.attempt;
      item.chain = 0;  // a retry keeps no place in a released order
      item.held = holding_;
      queue_.push_back(std::move(item));
    } else if (outcome == DeliveryOutcome::GaveUp) {
      common::diagWarn(kComponent, what + ", given up");
    }
    ++changes_;
  }
  wake_.notify_all();
}

void Notifier::record(const Item& item, const std::string& body, int status, std::string failure,
                      DeliveryOutcome outcome) {
  DeliveryRecord r;
  r.id = item.id;
  r.copy = item.copy;
  r.attempt = item.attempt;
  r.notification = item.notification;
  r.url = item.url;
  r.body = body;
  r.status = status;
  r.failure = std::move(failure);
  r.outcome = outcome;
  if (records_.size() >= kMaxRecords) records_.pop_front();
  records_.push_back(std::move(r));
  recorded_.notify_all();
}

std::chrono::milliseconds Notifier::backoff(int attempt) const {
  auto wait = options_.firstRetry;
  for (int i = 1; i < attempt && wait < options_.maxRetry; ++i) wait *= 2;
  return std::min(wait, options_.maxRetry);
}

}  // namespace detail
}  // namespace trelvo::sandbox::gateway
