#pragma once
// The store's side of the stand-in's notifications, on loopback: records
// each POST it gets and answers with the statuses a test scripts (200 when
// none is left), and can keep its answers back until told.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/listener.h"

namespace trelvo::testing {

struct ReceivedNotification {
  std::string method;
  std::string path;
  std::string query;
  std::string contentType;
  std::string body;
  std::map<std::string, std::string> fields;  // the body decoded
};

class NotificationReceiver {
 public:
  // Answered instead of a status: the connection is closed unanswered.
  static constexpr int kNoAnswer = 0;

  NotificationReceiver();
  ~NotificationReceiver();  // lets held answers go first

  // "http://127.0.0.1:PORT" + pathAndQuery.
  std::string url(const std::string& pathAndQuery) const;
  void answer(std::vector<int> statuses);
  // While held, requests are recorded as they come but not answered.
  void hold(bool on);

  std::vector<ReceivedNotification> received() const;
  std::vector<ReceivedNotification> receivedOn(const std::string& path) const;
  // Waits (bounded) until `count` requests came.
  bool waitFor(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) const;

 private:
  void handle(const http::Request& req, http::Response& res);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<int> statuses_;
  bool held_ = false;
  std::vector<ReceivedNotification> received_;
  http::Listener listener_;  // last: its workers end before the state they use
};

}  // namespace trelvo::testing
