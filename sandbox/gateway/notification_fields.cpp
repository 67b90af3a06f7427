// The fields of the notifications a payment causes, as the service names
// them. Codes the service sends as numbers (payment method, brand, link
// and shipping type, antifraud result) are the stand-in's choice where the
// service leaves them open; the store reads nothing but the order numbers.
#include <algorithm>
#include <string_view>

#include "gateway/link_body.h"
#include "gateway/store.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

constexpr const char* kCreditCard = "1";
constexpr const char* kVisa = "1";
constexpr const char* kLowRisk = "1";

// "2027-01-02T23:25:04.123" as "02/01/2027 23:25:04".
std::string brazilianDate(std::string_view serviceDate) {
  if (serviceDate.size() < 19) return std::string(serviceDate);
  std::string out;
  out.append(serviceDate.substr(8, 2))
      .append(1, '/')
      .append(serviceDate.substr(5, 2))
      .append(1, '/')
      .append(serviceDate.substr(0, 4))
      .append(1, ' ')
      .append(serviceDate.substr(11, 8));
  return out;
}

// A name's place in `names`, from 1, as text; "" when absent.
template <std::size_t N>
std::string codeOf(const std::string& name, const std::array<const char*, N>& names) {
  const auto it = std::find_if(names.begin(), names.end(),
                               [&](const char* n) { return name == std::string_view(n); });
  return it == names.end() ? std::string{} : std::to_string(it - names.begin() + 1);
}

}  // namespace

void Store::setNotificationSink(NotificationSink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void Store::notifyCompletion(const Order& o) const {
  if (!sink_) return;
  const Json& f = links_.at(o.linkId).fields;
  const Json shipping = f.contains("shipping") ? f["shipping"] : Json::object();
  Notification n;
  n.kind = NotificationKind::Completion;
  n.orderNumber = o.number;
  n.fields = {
      {"checkout_cielo_order_number", o.number},
      {"amount", std::to_string(o.amount)},
      {"order_number", o.storeOrderNumber},
      {"created_date", brazilianDate(o.createdDate)},
      {"customer_name", kBuyerName},
      {"customer_identity", kBuyerIdentity},
      {"customer_email", kBuyerEmail},
      {"customer_phone", kBuyerPhone},
      {"shipping_type", codeOf(shipping.value("type", ""), kShippingTypes)},
      {"shipping_price", std::to_string(shipping.value("price", std::int64_t{0}))},
      {"payment_method_type", kCreditCard},
      {"payment_method_brand", kVisa},
      {"payment_maskedcreditcard", kMaskedCard},
      {"payment_installments", std::to_string(o.numberOfPayments)},
      {"payment_antifraudresult", kLowRisk},
      {"payment_status", std::to_string(static_cast<int>(o.status))},
      {"tid", o.tid},
      {"test_transaction", options_.testTransactions ? "True" : "False"},
      {"product_id", o.linkId},
      {"product_type", codeOf(f.value("type", ""), kLinkTypes)},
      {"product_description", f.value("description", "")},
      {"nsu", o.nsu},
      {"authorization_code", o.authorizationCode},
  };
  sink_(std::move(n));
}

void Store::notifyStatusChange(const Order& o) const {
  if (!sink_) return;
  Notification n;
  n.kind = NotificationKind::StatusChange;
  n.orderNumber = o.number;
  n.fields = {
      {"checkout_cielo_order_number", o.number},
      {"amount", std::to_string(o.captured > 0 ? o.captured : o.amount)},
      {"order_number", o.storeOrderNumber},
      {"payment_status", std::to_string(static_cast<int>(o.status))},
      {"test_transaction", options_.testTransactions ? "True" : "False"},
      {"brand", kVisa},
      {"nsu", o.nsu},
      {"authorization_code", o.authorizationCode},
  };
  sink_(std::move(n));
}

}  // namespace trelvo::sandbox::gateway::detail
