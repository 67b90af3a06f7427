// Payments made through a link, and their capture and cancellation.
#include <algorithm>

#include "common/clock.h"
#include "gateway/json_fields.h"
#include "gateway/store.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

// No leading slash, because baseUrl_ already ends with one.
constexpr const char* kOrders = "api/public/v2/orders/";
constexpr const char* kSuccess = "Operation Successful";

// Gives nothing both for a missing amount and for one that isn't digits. Callers tell the two
// apart by looking at the text again.
std::optional<std::int64_t> amountOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return integerOfText(*text);
}

Answer refused(Json settlement, const char* why) {
  settlement["success"] = false;
  settlement["returnMessage"] = why;
  return jsonAnswer(400, settlement);
}

}  // namespace

std::optional<std::string> Store::pay(const std::string& id, PaymentOutcome outcome,
                                      int numberOfPayments) {
  const std::string now = serviceDate(common::clock().now());
  std::lock_guard lock(mutex_);
  Link* link = usableLink(id);
  if (link == nullptr) return std::nullopt;
  Order o;
  o.number = randomHex(32);
  o.linkId = id;
  o.amount = link->fields.value("price", std::int64_t{0});
  const int most = link->fields.value("maxNumberOfInstallments", 1);
  o.numberOfPayments = std::clamp(numberOfPayments, 1, std::max(1, most));
  o.createdDate = now;
  o.finishedDate = now;
  o.storeOrderNumber = randomDigits(10);
  o.tid = randomDigits(20);
  o.nsu = randomDigits(6);
  switch (outcome) {
    case PaymentOutcome::Approved:
      o.status = PaymentStatus::Paid;
      o.captured = o.amount;
      o.authorizationCode = randomDigits(6);
      break;
    case PaymentOutcome::AuthorizedOnly:
      o.status = PaymentStatus::Authorized;
      o.authorizationCode = randomDigits(6);
      break;
    case PaymentOutcome::Denied:
      o.status = PaymentStatus::Denied;
      break;
  }
  link->orders.push_back(o.number);
  std::string number = o.number;
  notifyCompletion(orders_.emplace(number, std::move(o)).first->second);
  return number;
}

bool Store::setPaymentStatus(const std::string& number, PaymentStatus status, bool notify) {
  std::lock_guard lock(mutex_);
  Order* o = findOrder(number);
  if (o == nullptr) return false;
  o->status = status;
  if (notify) notifyStatusChange(*o);
  return true;
}

// An authorisation that was never captured, or a payment never finished,
// lapses.
bool Store::expirePayment(const std::string& number) {
  std::lock_guard lock(mutex_);
  Order* o = findOrder(number);
  if (o == nullptr) return false;
  if (o->status != PaymentStatus::Authorized && o->status != PaymentStatus::Pending) return false;
  o->status = PaymentStatus::Expired;
  notifyStatusChange(*o);
  return true;
}

Answer Store::getOrder(const std::string& number) {
  std::lock_guard lock(mutex_);
  const Order* o = findOrder(number);
  return o ? jsonAnswer(200, orderObject(*o)) : emptyAnswer(404);
}

std::string Store::orderJson(const std::string& number) {
  std::lock_guard lock(mutex_);
  const Order* o = findOrder(number);
  return o ? orderObject(*o).dump() : std::string{};
}

// A partial capture is possible once: the capture turns the payment Paid,
// which cannot be captured again.
Answer Store::capture(const std::string& number, const std::optional<std::string>& amountText) {
  std::lock_guard lock(mutex_);
  Order* o = findOrder(number);
  if (o == nullptr) return emptyAnswer(404);
  const auto refuse = [&](const char* why) { return refused(settlementObject(*o, "-1"), why); };
  const auto amount = amountOf(amountText);
  if (amountText && (!amount || *amount < 1)) return refuse("Invalid amount");
  if (o->status != PaymentStatus::Authorized) return refuse("Transaction not available to capture");
  if (amount && *amount > o->amount) return refuse("Amount greater than authorized");
  o->captured = amount.value_or(o->amount);
  o->status = PaymentStatus::Paid;
  notifyStatusChange(*o);
  return jsonAnswer(200, settlementObject(*o, "6"));
}

// Before capture only the whole amount can be voided; after it, parts of
// the captured amount, until all of it is voided.
Answer Store::voidPayment(const std::string& number, const std::optional<std::string>& amountText) {
  std::lock_guard lock(mutex_);
  Order* o = findOrder(number);
  if (o == nullptr) return emptyAnswer(404);
  const auto refuse = [&](const char* why) { return refused(settlementObject(*o, "-1"), why); };
  const auto amount = amountOf(amountText);
  if (amountText && (!amount || *amount < 1)) return refuse("Invalid amount");
  if (o->status == PaymentStatus::Authorized) {
    if (amount && *amount != o->amount) return refuse("Partial void is only allowed after capture");
    o->voided = o->amount;
    o->status = PaymentStatus::Voided;
    notifyStatusChange(*o);
    return jsonAnswer(200, settlementObject(*o, "9"));
  }
  if (o->status != PaymentStatus::Paid) return refuse("Transaction not available to void");
  const std::int64_t remaining = o->captured - o->voided;
  const std::int64_t part = amount.value_or(remaining);
  if (part > remaining) return refuse("Amount greater than the amount left to void");
  o->voided += part;
  if (o->voided == o->captured) o->status = PaymentStatus::Voided;
  notifyStatusChange(*o);
  return jsonAnswer(200, settlementObject(*o, "9"));
}

// The caller must hold mutex_ and use the pointer only while it does; the callers here all lock
// first.
Order* Store::findOrder(const std::string& number) {
  const auto it = orders_.find(number);
  return it == orders_.end() ? nullptr : &it->second;
}

Json Store::orderObject(const Order& o) const {
  const Link& link = links_.at(o.linkId);
  const Json& f = link.fields;
  const std::string self = baseUrl_ + kOrders + o.number;
  Json payment{{"status", nameOf(o.status)}, {"tid", o.tid}, {"nsu", o.nsu}};
  if (!o.authorizationCode.empty()) payment["authorizationCode"] = o.authorizationCode;
  payment["numberOfPayments"] = o.numberOfPayments;
  payment["createdDate"] = o.createdDate;
  payment["finishedDate"] = o.finishedDate;
  payment["cardMaskedNumber"] = kMaskedCard;
  payment["brand"] = "Visa";
  payment["type"] = "CreditCard";
  payment["errorcode"] = o.status == PaymentStatus::Denied ? "57" : "";
  Json item{{"name", f.value("name", "")},
            {"description", f.value("description", "")},
            {"unitPrice", o.amount},
            {"quantity", 1},
            {"type", f.value("type", "Asset")}};
  return Json{
      {"merchantId", merchantId_},
      {"orderNumber", o.number},
      {"softDescriptor", f.value("softDescriptor", "")},
      {"cart", Json{{"items", Json::array({item})}}},
      {"shipping", f.contains("shipping") ? f["shipping"] : Json::object()},
      {"payment", payment},
      {"customer", Json{{"identity", kBuyerIdentity},
                        {"fullName", kBuyerName},
                        {"email", kBuyerEmail},
                        {"phone", kBuyerPhone}}},
      {"links",
       Json::array({Json{{"method", "GET"}, {"rel", "self"}, {"href", self}},
                    Json{{"method", "PUT"}, {"rel", "capture"}, {"href", self + "/capture"}},
                    Json{{"method", "PUT"}, {"rel", "void"}, {"href", self + "/void"}}})}};
}

// Builds the answer to a capture or void from the order after its change, so status is the new
// one. Callers pass "6" for a capture, "9" for a void and "-1" for a refusal, where they also
// overwrite success and returnMessage.
Json Store::settlementObject(const Order& o, const char* returnCode) const {
  return Json{{"success", true},
              {"status", static_cast<int>(o.status)},
              {"returnCode", returnCode},
              {"returnMessage", kSuccess},
              {"links",
               Json::array({Json{
                   {"method", "GET"}, {"rel", "self"}, {"href", baseUrl_ + kOrders + o.number}}})}};
}

}  // namespace trelvo::sandbox::gateway::detail
