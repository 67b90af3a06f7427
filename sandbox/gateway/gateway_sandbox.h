#pragma once
// A local stand-in for the card gateway's checkout API, for tests and demos.
// It speaks the service's public protocol (token, payment links, payments,
// orders, capture, void) over HTTP on loopback, serves a small payment page
// at each link's shortUrl, posts the service's notifications to the store
// (gateway/notifications.h), and has a control interface (these methods,
// and the same under /_control/ over HTTP) so tests can script answers,
// expire links, pick status spellings, lose, delay, repeat and reorder
// notifications, and read back what was sent to it and what it sent.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "erp/erp_database.h"
#include "gateway/notifications.h"

namespace trelvo::sandbox::gateway {

struct Options {
  // Defaults are the credentials `erp-sandbox init` stores for the gateway.
  std::string clientId = erp::kDefaultGatewayUser;
  std::string clientSecret = erp::kDefaultGatewayPassword;
  // Host used in baseUrl() and in links' shortUrl. While it is a loopback
  // name, requests from other machines are refused.
  std::string host = "127.0.0.1";
  unsigned short port = 0;  // 0: a free port is picked
  std::chrono::seconds tokenLifetime{1199};
  std::size_t workerThreads = 64;  // requests handled (or held by a delay) at once
  // Where notifications go (the store's "notification URL" and "status
  // change URL", query string kept); empty: not sent. http:// or https://.
  std::string notifyUrl;
  std::string statusUrl;
  bool testTransactions = true;  // notifications' test_transaction "True"
  DeliveryOptions delivery;
};

// Payment status numbers of the service.
enum class PaymentStatus : int {
  Pending = 1,
  Paid = 2,
  Denied = 3,
  Expired = 4,
  Voided = 5,
  NotFinalized = 6,
  Authorized = 7,
  Chargeback = 8,
};

// What the payer chooses on the payment page.
enum class PaymentOutcome {
  Approved,        // captured at once: Paid
  Denied,          // Denied
  AuthorizedOnly,  // Authorized, waiting for a capture
};

// A scripted answer. Requests are matched, in the order scripts were added,
// on method (empty: any) and path prefix (empty: any path of the API; the
// control paths and the payment page are never scripted).
struct ScriptedAnswer {
  std::string method;
  std::string pathPrefix;  // e.g. "/api/public/v1/products"
  int times = 1;           // requests it serves; 0: every matching request until cleared
  std::chrono::milliseconds delay{0};  // held before answering (or dropping)
  bool drop = false;                   // close the connection without an answer
  // Set: answer with this status and body instead of the normal answer.
  // Unset: after the delay the request is handled normally.
  std::optional<int> status;
  std::string body;  // may be empty (an empty body)
  std::string contentType = "application/json; charset=utf-8";
  // The request is carried out first and only its answer is held or
  // dropped: a capture that the gateway made and whose answer was lost.
  bool afterHandling = false;
};

struct ReceivedRequest {
  std::string method;
  std::string path;   // as sent (percent-encoded)
  std::string query;  // without '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of a header (name without regard to case), or empty.
  std::string header(std::string_view name) const;
};

class GatewaySandbox {
 public:
  // Throws std::invalid_argument for a notification address that is not
  // http:// or https://.
  explicit GatewaySandbox(Options options = {});
  ~GatewaySandbox();  // stop()
  GatewaySandbox(const GatewaySandbox&) = delete;
  GatewaySandbox& operator=(const GatewaySandbox&) = delete;

  // Throws std::runtime_error when the port cannot be bound. Starts the
  // delivery of notifications too.
  void start();
  // Ends held (delayed) requests, closes the listener and stops delivering
  // (waiting for deliveries in flight, each bounded by its time-out);
  // notifications not yet delivered stay queued for a new start().
  // Idempotent.
  void stop();
  bool running() const;
  unsigned short port() const;
  // "http://HOST:PORT/" (with the trailing "/", as the ERP stores it).
  std::string baseUrl() const;
  const Options& options() const;

  // --- control ---
  void script(ScriptedAnswer answer);
  void clearScripts();

  // Makes the link expired (its payments query answers 404 with an empty
  // body). False when the link is unknown.
  bool expireLink(const std::string& linkId);
  // Pays the link as the payment page does; returns the new order number
  // (32 hex digits), or nothing when the link is unknown, deleted or expired.
  std::optional<std::string> pay(const std::string& linkId, PaymentOutcome outcome,
                                 int numberOfPayments = 1);
  // Moves an order's payment to any status (e.g. Chargeback, or a capture
  // made elsewhere) and posts the status change, unless `notify` is false
  // (a change only a query finds). False when unknown.
  bool setPaymentStatus(const std::string& orderNumber, PaymentStatus status, bool notify = true);
  // An authorised (or pending) payment lapses: Expired, and the status
  // change is posted. False when unknown or in another status.
  bool expirePayment(const std::string& orderNumber);
  // The name queries answer for a status: e.g. Paid -> "Payed", Voided ->
  // "Canceled", NotFinalized -> "Not Finished", or any text ("não finalizado").
  void setStatusName(PaymentStatus status, std::string name);
  void resetStatusNames();
  std::string statusName(PaymentStatus status) const;

  // Every bearer token issued so far stops being accepted.
  void revokeTokens();

  // Requests received on the API and payment page (not the control paths),
  // oldest first; at most the last 10,000 are kept.
  std::vector<ReceivedRequest> requests() const;
  // How many of them match: method (empty: any) and path prefix, e.g.
  // ("PUT", "/api/public/v2/orders/" + number + "/capture").
  std::size_t countRequests(std::string_view method, std::string_view pathPrefix) const;
  void clearRequests();

  // --- notifications ---
  // Throws std::invalid_argument unless empty, http:// or https://.
  void setNotifyUrl(std::string url);
  void setStatusUrl(std::string url);
  std::string notifyUrl() const;
  std::string statusUrl() const;
  // Loses the next `count` deliveries (kAllDeliveries: every one until
  // dropDeliveries(0)): never sent, never retried, recorded as Dropped.
  void dropDeliveries(int count);
  // Each new notification waits this long before its first try.
  void delayDeliveries(std::chrono::milliseconds delay);
  // Each new notification is sent `times` times (1: once), as copies that
  // go out at once, each with its own retries.
  void duplicateDeliveries(int times);
  // New notifications wait until releaseDeliveries(), which sends those
  // held one after another, newest first (or in their order).
  void holdDeliveries();
  void releaseDeliveries(bool reverse = true);
  // Every attempt, drop and refusal, oldest first (the last 10,000).
  std::vector<DeliveryRecord> deliveries() const;
  void clearDeliveries();
  // Notifications queued, held, waiting for a retry or in flight.
  std::size_t pendingDeliveries() const;
  // Waits (real time) until deliveries() holds at least `count` records.
  bool waitForDeliveries(std::size_t count, std::chrono::milliseconds timeout) const;

  // The link or order object as the API answers it (also for a deleted or
  // expired link), or "" when unknown; for tests that check what it holds.
  std::string linkJson(const std::string& linkId) const;
  std::string orderJson(const std::string& orderNumber) const;
  // Order numbers of a link's payments, newest first.
  std::vector<std::string> orderNumbers(const std::string& linkId) const;

  // Forgets links, orders, tokens, scripts, requests, status names, queued
  // notifications and delivery records, and sends as normal again (the
  // notification addresses stay).
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same control over HTTP, loopback callers only (JSON in and out; 404
// for an unknown link or order):
//   POST   /_control/scripts               {"method","path","times","delayMs","drop",
//                                           "status","body","contentType"} (all optional)
//   DELETE /_control/scripts
//   POST   /_control/links/{id}/expire
//   POST   /_control/links/{id}/pay        {"outcome":"approved"|"denied"|"authorized",
//                                           "numberOfPayments":n} -> {"orderNumber":"..."}
//   GET    /_control/links/{id}            the link object
//   GET    /_control/orders/{n}            the order object
//   PUT    /_control/orders/{n}/status     {"status":8, "notify":true}
//   POST   /_control/orders/{n}/expire     an authorised payment lapses (404 otherwise)
//   PUT    /_control/status-names          {"2":"Payed","5":"Canceled","6":"Not Finished"}
//   DELETE /_control/status-names
//   POST   /_control/tokens/revoke
//   GET    /_control/requests[?method=M&path=PREFIX]
//                                          [{"method","path","query","headers":[[n,v]],"body"}]
//   DELETE /_control/requests
//   GET    /_control/notification-urls     {"notifyUrl","statusUrl"}
//   PUT    /_control/notification-urls     {"notifyUrl","statusUrl"} (each optional; "" stops)
//   PUT    /_control/deliveries            {"drop":n|"all","delayMs":d,"duplicate":k,"hold":b}
//                                          (each optional; "hold":false releases in order)
//   POST   /_control/deliveries/release    {"reverse":true} (the default)
//   GET    /_control/deliveries            {"pending":n,"deliveries":[{"id","copy","attempt",
//                                          "kind","url","orderNumber","status","failure",
//                                          "outcome","fields":{...},"body"}]}
//   DELETE /_control/deliveries            clears the records
//   POST   /_control/reset
inline constexpr std::string_view kControlPrefix = "/_control/";
// A link's payment page: baseUrl() + "pay/" + link id (its shortUrl).
inline constexpr std::string_view kPayPagePrefix = "/pay/";

}  // namespace trelvo::sandbox::gateway
