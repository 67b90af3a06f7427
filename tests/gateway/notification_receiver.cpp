/*
 * Plays the store for delivery tests: a loopback listener hands each request to handle(), which
 * records it, wakes waiting tests, blocks while answers are held and then takes the next scripted
 * status. One mutex guards the records, the script and the hold flag, and one condition variable
 * signals both new records and the end of a hold.
 */
#include "notification_receiver.h"

#include <string_view>

namespace trelvo::testing {
namespace {

constexpr std::chrono::seconds kLongestHold{20};

std::map<std::string, std::string> decodeForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string name;
    std::string value;
    // A pair that has no '=' or cannot be decoded is kept raw under "(malformed)", the last one
    // winning. For well-formed pairs emplace keeps the first value of a repeated name.
    if (eq == std::string_view::npos || !http::percentDecode(pair.substr(0, eq), name, true) ||
        !http::percentDecode(pair.substr(eq + 1), value, true)) {
      out["(malformed)"] = std::string(pair);
      continue;
    }
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

http::ListenerLimits receiverLimits() {
  http::ListenerLimits l;
  l.ioThreads = 1;
  // A held answer blocks its worker thread, so there must be spare workers to record the requests
  // that follow.
  l.workerThreads = 16;
  return l;
}

}  // namespace

NotificationReceiver::NotificationReceiver()
    : listener_([this](const http::Request& req, http::Response& res) { handle(req, res); },
                receiverLimits()) {
  listener_.start(0);
}

NotificationReceiver::~NotificationReceiver() {
  // Handlers blocked on the hold are woken before the listener is stopped, instead of sitting out
  // kLongestHold.
  hold(false);
  listener_.stop();
}

std::string NotificationReceiver::url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(listener_.port()) + pathAndQuery;
}

void NotificationReceiver::answer(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  statuses_.assign(statuses.begin(), statuses.end());
}

void NotificationReceiver::hold(bool on) {
  {
    std::lock_guard lock(mutex_);
    held_ = on;
  }
  changed_.notify_all();
}

std::vector<ReceivedNotification> NotificationReceiver::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<ReceivedNotification> NotificationReceiver::receivedOn(const std::string& path) const {
  std::vector<ReceivedNotification> out;
  for (auto& r : received()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

bool NotificationReceiver::waitFor(std::size_t count, std::chrono::seconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void NotificationReceiver::handle(const http::Request& req, http::Response& res) {
  std::unique_lock lock(mutex_);
  // Recorded before the hold, so waitFor() can see a request whose answer is still kept back. The
  // wait below releases the mutex, letting other requests in.
  received_.push_back({req.method, req.path, req.query, req.headers.get("Content-Type"), req.body,
                       decodeForm(req.body)});
  changed_.notify_all();
  changed_.wait_for(lock, kLongestHold, [&] { return !held_; });
  int status = 200;
  if (!statuses_.empty()) {
    status = statuses_.front();
    statuses_.pop_front();
  }
  if (status == kNoAnswer) {
    res.dropConnection = true;
    return;
  }
  res.status = status;
}

}  // namespace trelvo::testing
