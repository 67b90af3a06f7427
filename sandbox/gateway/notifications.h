#pragma once
// The notifications the stand-in posts to the store, as the service does:
// a transaction-completion notification when a link is paid, and a status
// change on capture, void, expiry and any status set through the control
// interface. Both are form-encoded POSTs to the store's addresses.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvo::sandbox::gateway {

enum class NotificationKind {
  Completion,    // to the notification URL
  StatusChange,  // to the status change URL
};

// "completion" or "status".
const char* notificationKindName(NotificationKind kind);

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct Notification {
  NotificationKind kind = NotificationKind::Completion;
  std::string orderNumber;  // the payment's checkout_cielo_order_number
  FormFields fields;        // in the order they are sent

  // The first value of a field, or empty.
  std::string field(std::string_view name) const;
};

// "a=1&b=x+y": application/x-www-form-urlencoded (blank as "+", bytes other
// than letters, digits and "*-._" as %XX).
std::string formEncode(const FormFields& fields);

// How deliveries are sent and retried. A delivery that gets no answer, or
// an answer other than 200, is tried again after firstRetry, then after
// twice as long each time up to maxRetry, maxAttempts tries in all.
struct DeliveryOptions {
  std::chrono::milliseconds firstRetry{1'000};
  std::chrono::milliseconds maxRetry{60'000};
  int maxAttempts = 8;
  // Notifications waiting (or being retried) at most; past it a new one is
  // refused and recorded as Overflow.
  std::size_t maxQueued = 10'000;
  std::chrono::milliseconds connectTimeout{2'000};
  std::chrono::milliseconds timeout{5'000};  // whole call
  std::size_t threads = 4;                   // deliveries in flight at once
};

enum class DeliveryOutcome {
  Delivered,  // answered 200
  Failed,     // no answer or another status; tried again later
  GaveUp,     // failed on its last attempt
  Dropped,    // dropped by the control interface: never sent, never retried
  Overflow,   // refused: the queue was full
};

// "delivered", "failed", "gave-up", "dropped", "overflow".
const char* deliveryOutcomeName(DeliveryOutcome outcome);

// One attempt to deliver a notification (or its drop or refusal).
struct DeliveryRecord {
  std::uint64_t id = 0;  // the notification's; its copies and retries share it
  int copy = 1;          // 1..K when deliveries are duplicated
  int attempt = 1;
  Notification notification;
  std::string url;
  std::string body;     // as sent
  int status = 0;       // the answer's HTTP status; 0 when none came
  std::string failure;  // why no answer came ("connect", "timeout", ...), or empty
  DeliveryOutcome outcome = DeliveryOutcome::Delivered;
};

// dropDeliveries(kAllDeliveries): every delivery until dropDeliveries(0).
inline constexpr int kAllDeliveries = -1;

}  // namespace trelvo::sandbox::gateway
