#pragma once
// The stand-in's state: tokens, payment links and the orders paid through
// them, behind one mutex. Each operation returns the whole HTTP answer, so
// the request routing stays a thin layer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gateway/gateway_sandbox.h"
#include "gateway/notifications.h"

namespace trelvo::sandbox::gateway::detail {

using Json = nlohmann::ordered_json;

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

struct Answer {
  int status = 200;
  std::string body;
  std::string contentType = kJsonType;
  std::vector<std::pair<std::string, std::string>> headers;
};

Answer jsonAnswer(int status, const Json& body);
// No body at all (and no content type), as the service answers a link it
// does not know.
Answer emptyAnswer(int status);
// The service's answer to a body it refuses.
Answer invalidRequest(const std::string& field, const std::string& message);

// What the payment page shows of a link.
struct PageView {
  std::string name;
  std::string description;
  std::int64_t price = 0;
  int maxInstallments = 1;
};

struct Link {
  std::string id;
  Json fields;  // the link object's members except id, shortUrl and links
  std::string createdDate;
  std::string expiresAt;  // "YYYY-MM-DD HH:MM:SS" local, empty: never
  bool expired = false;   // forced by the control interface
  bool deleted = false;
  std::vector<std::string> orders;  // oldest first
};

struct Order {
  std::string number;
  std::string storeOrderNumber;  // the notifications' order_number
  std::string linkId;
  std::int64_t amount = 0;    // authorised
  std::int64_t captured = 0;  // 0 until captured
  std::int64_t voided = 0;
  int numberOfPayments = 1;
  PaymentStatus status = PaymentStatus::Pending;
  std::string createdDate;
  std::string finishedDate;
  std::string tid;
  std::string nsu;
  std::string authorizationCode;
};

using NotificationSink = std::function<void(Notification)>;

class Store {
 public:
  explicit Store(Options options);

  void setBaseUrl(std::string baseUrl);
  // Receives every notification; called with the store's lock held, so it
  // must only queue (set once, before requests come).
  void setNotificationSink(NotificationSink sink);

  Answer issueToken(const std::string& authorization, const std::string& body);
  bool bearerValid(const std::string& authorization);
  void revokeTokens();

  Answer createLink(const std::string& body);
  Answer getLink(const std::string& id);
  Answer updateLink(const std::string& id, const std::string& body);
  Answer deleteLink(const std::string& id);
  Answer linkPayments(const std::string& id);

  Answer getOrder(const std::string& number);
  Answer capture(const std::string& number, const std::optional<std::string>& amount);
  Answer voidPayment(const std::string& number, const std::optional<std::string>& amount);

  bool expireLink(const std::string& id);
  std::optional<std::string> pay(const std::string& id, PaymentOutcome outcome,
                                 int numberOfPayments);
  bool setPaymentStatus(const std::string& number, PaymentStatus status, bool notify);
  bool expirePayment(const std::string& number);
  void setStatusName(PaymentStatus status, std::string name);
  void resetStatusNames();
  std::string statusName(PaymentStatus status) const;
  std::optional<PageView> pageView(const std::string& id);

  std::string linkJson(const std::string& id);
  std::string orderJson(const std::string& number);
  std::vector<std::string> orderNumbers(const std::string& id) const;

  void reset();

 private:
  // Callers hold mutex_.
  Link* usableLink(const std::string& id);   // not deleted, not expired
  Link* presentLink(const std::string& id);  // not deleted
  Order* findOrder(const std::string& number);
  bool linkExpired(const Link& link) const;
  Json linkObject(const Link& link) const;
  Json orderObject(const Order& order) const;
  Json settlementObject(const Order& order, const char* returnCode) const;
  void notifyCompletion(const Order& order) const;
  void notifyStatusChange(const Order& order) const;
  std::string nameOf(PaymentStatus status) const;
  std::string randomHex(std::size_t digits);
  std::string randomDigits(std::size_t digits);
  std::string newGuid();

  const Options options_;
  mutable std::mutex mutex_;
  std::string baseUrl_;
  std::string merchantId_;
  std::map<std::string, std::chrono::steady_clock::time_point> tokens_;
  std::map<std::string, Link> links_;
  std::map<std::string, Order> orders_;
  std::vector<std::string> statusNames_;
  std::mt19937_64 random_;
  NotificationSink sink_;
};

// The buyer every payment of the stand-in is made by.
inline constexpr const char* kBuyerIdentity = "12345678909";
inline constexpr const char* kBuyerName = "Comprador Teste";
inline constexpr const char* kBuyerEmail = "comprador@example.com";
inline constexpr const char* kBuyerPhone = "11999990000";
inline constexpr const char* kMaskedCard = "401200******1112";

}  // namespace trelvo::sandbox::gateway::detail
