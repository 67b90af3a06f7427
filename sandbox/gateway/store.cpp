/*
 * Keeps tokens, links and orders in maps and turns calls on them into finished answers. The public
 * operations take mutex_ and then use the private helpers, which expect it to be held; a
 * std::mutex cannot be locked twice by one thread, so a locking operation must not call another. A
 * link's body goes through applyLinkBody into a Link, and linkObject renders that Link again
 * whenever it is shown. Deleted links stay in the map, so the choice of lookup decides whether
 * they are still seen.
 */
#include "gateway/store.h"

#include <algorithm>

#include "common/clock.h"
#include "gateway/json_fields.h"
#include "gateway/link_body.h"
#include "gateway/token.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

// Appended straight to baseUrl_, which therefore has to end in a slash.
constexpr const char* kProducts = "api/public/v1/products/";
constexpr std::size_t kTokenDigits = 48;
// Indexed by the numeric value of PaymentStatus, so the order must follow the enum: value 2 reads
// "Paid".
const std::vector<std::string> kDefaultStatusNames{
    "",       "Pending",      "Paid",       "Denied",    "Expired",
    "Voided", "NotFinalized", "Authorized", "Chargeback"};

Json tokenError(const char* error, const char* description) {
  return Json{{"error", error}, {"error_description", description}};
}

}  // namespace

Answer jsonAnswer(int status, const Json& body) {
  Answer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

Answer emptyAnswer(int status) {
  Answer a;
  a.status = status;
  // Answer starts out with the JSON content type, so it has to be cleared here.
  a.contentType.clear();
  return a;
}

Answer invalidRequest(const std::string& field, const std::string& message) {
  return jsonAnswer(400, Json{{"message", "The request is invalid."},
                              {"modelState", Json{{field, Json::array({message})}}}});
}

Store::Store(Options options)
    : options_(std::move(options)),
      statusNames_(kDefaultStatusNames),
      random_(std::random_device{}()) {
  // Set in the body because merchantId_ is declared before random_: in the initialiser list it
  // would draw from a generator not yet constructed.
  merchantId_ = newGuid();
}

void Store::setBaseUrl(std::string baseUrl) {
  std::lock_guard lock(mutex_);
  baseUrl_ = std::move(baseUrl);
}

Answer Store::issueToken(const std::string& authorization, const std::string& body) {
  // Credentials come before the grant, so a request wrong in both gets 401, not 400.
  if (!basicCredentialsMatch(authorization, options_.clientId, options_.clientSecret))
    return jsonAnswer(401, tokenError("invalid_client", "Client authentication failed."));
  if (!grantAccepted(body))
    return jsonAnswer(400, tokenError("unsupported_grant_type", "Use client_credentials."));
  const auto now = common::clock().steadyNow();
  std::lock_guard lock(mutex_);
  // Expired tokens are dropped when a new one is issued, which keeps the map from piling them up;
  // until then bearerValid refuses them by their time.
  std::erase_if(tokens_, [now](const auto& t) { return t.second <= now; });
  std::string token = randomHex(kTokenDigits);
  tokens_[token] = now + options_.tokenLifetime;
  return jsonAnswer(200, Json{{"access_token", token},
                              {"token_type", "bearer"},
                              {"expires_in", options_.tokenLifetime.count()}});
}

bool Store::bearerValid(const std::string& authorization) {
  const auto token = bearerToken(authorization);
  if (!token) return false;
  std::lock_guard lock(mutex_);
  const auto it = tokens_.find(*token);
  return it != tokens_.end() && common::clock().steadyNow() < it->second;
}

void Store::revokeTokens() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

Answer Store::createLink(const std::string& body) {
  Link link;
  // Only the local link is filled here, so the lock can wait until newGuid needs random_.
  if (auto refusal = applyLinkBody(body, true, link)) return *refusal;
  link.createdDate = serviceDate(common::clock().now());
  std::lock_guard lock(mutex_);
  link.id = newGuid();
  Answer a = jsonAnswer(201, linkObject(link));
  a.headers.emplace_back("Location", baseUrl_ + kProducts + link.id);
  // The answer is built before this line because the move empties link. The key is still intact: a
  // pair constructs its first member, copied from link.id, before its second takes over link.
  links_.emplace(link.id, std::move(link));
  return a;
}

Answer Store::getLink(const std::string& id) {
  std::lock_guard lock(mutex_);
  const Link* link = presentLink(id);
  return link ? jsonAnswer(200, linkObject(*link)) : emptyAnswer(404);
}

Answer Store::updateLink(const std::string& id, const std::string& body) {
  std::lock_guard lock(mutex_);
  Link* link = presentLink(id);
  if (link == nullptr) return emptyAnswer(404);
  // The body is applied to a copy, so a refused one leaves the stored link as it was, even if some
  // members had already been changed.
  Link changed = *link;
  if (auto refusal = applyLinkBody(body, false, changed)) return *refusal;
  *link = std::move(changed);
  return jsonAnswer(200, linkObject(*link));
}

Answer Store::deleteLink(const std::string& id) {
  std::lock_guard lock(mutex_);
  Link* link = presentLink(id);
  if (link == nullptr) return emptyAnswer(404);
  // Only marked, not erased: linkJson and orderNumbers still find the link, while a second delete
  // gets 404.
  link->deleted = true;
  return emptyAnswer(204);
}

Answer Store::linkPayments(const std::string& id) {
  std::lock_guard lock(mutex_);
  const Link* link = usableLink(id);
  if (link == nullptr) return emptyAnswer(404);
  // One counter numbers the objects in the order they are written: the answer is 1, the first
  // order 2, its payment 3 and its link 4, so the second order starts at 5.
  int ref = 1;
  Json out{{"$id", std::to_string(ref++)},
           {"productId", link->id},
           {"createdDate", link->createdDate},
           {"orders", Json::array()}};
  // Newest payment first: a payer who was denied and paid again is paid.
  for (auto it = link->orders.rbegin(); it != link->orders.rend(); ++it) {
    // at() throws if the number has no entry, so an order listed in a link must also be in
    // orders_.
    const Order& o = orders_.at(*it);
    Json order{
        {"$id", std::to_string(ref++)}, {"orderNumber", o.number}, {"createdDate", o.createdDate}};
    order["payment"] = Json{{"$id", std::to_string(ref++)},
                            {"price", o.amount},
                            {"numberOfPayments", o.numberOfPayments},
                            {"createdDate", o.createdDate},
                            {"status", nameOf(o.status)}};
    order["links"] = Json::array({Json{{"$id", std::to_string(ref++)},
                                       {"method", "GET"},
                                       {"rel", "self"},
                                       {"href", baseUrl_ + "api/public/v2/orders/" + o.number}}});
    out["orders"].push_back(std::move(order));
  }
  return jsonAnswer(200, out);
}

bool Store::expireLink(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Looks in the map directly, so a deleted link is also marked and reported as found.
  const auto it = links_.find(id);
  if (it == links_.end()) return false;
  it->second.expired = true;
  return true;
}

std::optional<PageView> Store::pageView(const std::string& id) {
  std::lock_guard lock(mutex_);
  const Link* link = usableLink(id);
  if (link == nullptr) return std::nullopt;
  const Json& f = link->fields;
  PageView v;
  v.name = f.value("name", "");
  v.description = f.value("description", "");
  // The default also fixes the type value() returns: a plain 0 would narrow the price to int.
  // Defaults stand in for absent members only; a stored string here would make value() throw.
  v.price = f.value("price", std::int64_t{0});
  v.maxInstallments = f.value("maxNumberOfInstallments", 1);
  return v;
}

std::string Store::linkJson(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(id);
  return it == links_.end() ? std::string{} : linkObject(it->second).dump();
}

std::vector<std::string> Store::orderNumbers(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = links_.find(id);
  if (it == links_.end()) return {};
  return {it->second.orders.rbegin(), it->second.orders.rend()};
}

void Store::setStatusName(PaymentStatus status, std::string name) {
  std::lock_guard lock(mutex_);
  // Names are looked up when an answer is built, so a change also shows on existing orders. at()
  // throws for a status beyond the table.
  statusNames_.at(static_cast<std::size_t>(status)) = std::move(name);
}

void Store::resetStatusNames() {
  std::lock_guard lock(mutex_);
  statusNames_ = kDefaultStatusNames;
}

std::string Store::statusName(PaymentStatus status) const {
  std::lock_guard lock(mutex_);
  return nameOf(status);
}

void Store::reset() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
  links_.clear();
  orders_.clear();
  // baseUrl_, merchantId_ and the generator's state are kept, so the store goes on under the same
  // address.
  statusNames_ = kDefaultStatusNames;
}

Link* Store::presentLink(const std::string& id) {
  const auto it = links_.find(id);
  // The pointer leads into links_: adding other links leaves it valid, but reset() does not, so it
  // must not outlive the caller's lock.
  return it == links_.end() || it->second.deleted ? nullptr : &it->second;
}

Link* Store::usableLink(const std::string& id) {
  Link* link = presentLink(id);
  return link == nullptr || linkExpired(*link) ? nullptr : link;
}

bool Store::linkExpired(const Link& link) const {
  if (link.expired) return true;
  // Comparing text gives time order because the fields have fixed width and run from year to
  // second. The link still works during the very second of expiresAt, as only a later one is
  // greater.
  return !link.expiresAt.empty() && sortableLocal(common::clock().now()) > link.expiresAt;
}

Json Store::linkObject(const Link& link) const {
  const std::string self = baseUrl_ + kProducts + link.id;
  Json out{{"id", link.id},
           {"shortUrl", baseUrl_ + std::string(kPayPagePrefix.substr(1)) + link.id}};
  for (const char* name : kLinkMembers) {
    // The contains test is required, since operator[] on a const object must not be given a
    // missing key. Members come out in the order of kLinkMembers, not that of the request.
    if (link.fields.contains(name)) out[name] = link.fields[name];
  }
  out["links"] =
      Json::array({Json{{"method", "GET"}, {"rel", "self"}, {"href", self}},
                   Json{{"method", "PUT"}, {"rel", "update"}, {"href", self}},
                   Json{{"method", "DELETE"}, {"rel", "delete"}, {"href", self}},
                   Json{{"method", "GET"}, {"rel", "payments"}, {"href", self + "/payments"}}});
  return out;
}

std::string Store::nameOf(PaymentStatus status) const {
  return statusNames_.at(static_cast<std::size_t>(status));
}

std::string Store::randomHex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digits);
  while (out.size() < digits) {
    std::uint64_t r = random_();
    // One draw yields up to 16 digits, lowest four bits first, so a 48-digit token takes three
    // draws.
    for (int i = 0; i < 16 && out.size() < digits; ++i, r >>= 4) out.push_back(kHex[r & 0xF]);
  }
  return out;
}

std::string Store::randomDigits(std::size_t digits) {
  std::string out;
  while (out.size() < digits) out.push_back(static_cast<char>('0' + random_() % 10));
  return out;
}

std::string Store::newGuid() {
  const std::string h = randomHex(32);
  // Cuts 32 digits into groups of 8, 4, 4, 4 and the remaining 12. All are random; no version
  // digit is set.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace trelvo::sandbox::gateway::detail
