#pragma once
// Sends the stand-in's notifications off the request path: a bounded queue
// and a few delivery threads, with retries, and the controls tests use to
// lose, delay, repeat and reorder deliveries.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/notifications.h"
#include "http/http_client.h"

namespace trelvo::sandbox::gateway::detail {

class Notifier {
 public:
  explicit Notifier(DeliveryOptions options);
  ~Notifier();  // stop(); what is still queued is discarded
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Delivery threads run between start() and stop(); notifications posted
  // while stopped wait in the queue.
  void start();
  // Waits for deliveries in flight (each bounded by the time-out).
  void stop();

  // Empty: notifications of that kind are not sent. Throws
  // std::invalid_argument unless the address starts with http:// or https://.
  void setUrl(NotificationKind kind, std::string url);
  std::string url(NotificationKind kind) const;

  // Queues the notification (or its copies); never waits for a delivery.
  void post(Notification notification);

  void drop(int count);  // kAllDeliveries: all until drop(0)
  void delay(std::chrono::milliseconds delay);
  void duplicate(int times);
  void hold();
  void release(bool reverse);
  // Back to sending every notification once, at once; queue and records cleared.
  void reset();

  std::vector<DeliveryRecord> records() const;
  void clearRecords();
  std::size_t pending() const;
  bool waitForRecords(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Item {
    std::uint64_t id = 0;
    int copy = 1;
    int attempt = 1;
    Notification notification;
    std::string url;
    std::chrono::steady_clock::time_point due;
    bool held = false;
    // Items of one non-zero chain go out one after another, in queue order.
    std::uint64_t chain = 0;
  };

  void run();
  // Callers hold mutex_. The position of the next item that may go now, or
  // npos; `wait` gets how long until one may (zero: none is due at all).
  std::size_t nextReady(std::chrono::steady_clock::duration& wait) const;
  void deliver(Item item);
  void record(const Item& item, const std::string& body, int status, std::string failure,
              DeliveryOutcome outcome);
  std::chrono::milliseconds backoff(int attempt) const;

  const DeliveryOptions options_;
  http::CurlHttpClient client_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;              // queue or controls changed, or stopping
  mutable std::condition_variable recorded_;  // a record was added
  std::string notifyUrl_;
  std::string statusUrl_;
  std::deque<Item> queue_;
  std::set<std::uint64_t> chainsInFlight_;
  std::size_t inFlight_ = 0;
  std::deque<DeliveryRecord> records_;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextChain_ = 1;
  int dropCount_ = 0;  // kAllDeliveries: all
  std::chrono::milliseconds delay_{0};
  int copies_ = 1;
  bool holding_ = false;
  bool stopping_ = false;
  std::uint64_t changes_ = 0;  // counts changes that may make an item go
  std::vector<std::thread> threads_;
};

}  // namespace trelvo::sandbox::gateway::detail
