// The control paths: the same control as GatewaySandbox's methods, for
// tests and demos that drive the stand-in over HTTP.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "gateway/json_fields.h"
#include "gateway/routes.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

// Fields of `extra` are merged beside "ok": {"orderNumber": "7"} gives {"ok": true, "orderNumber":
// "7"}.
Answer ok(const Json& extra = Json::object()) {
  Json body{{"ok", true}};
  body.update(extra);
  return jsonAnswer(200, body);
}

Answer badRequest(const std::string& message) {
  return jsonAnswer(400, Json{{"ok", false}, {"message", message}});
}

Answer unknown() {
  return jsonAnswer(404, Json{{"ok", false}, {"message", "unknown"}});
}

// An empty body counts as an empty object. Malformed JSON does not throw: it gives a discarded
// value for which is_object() is false, so callers test that before they look up members.
Json bodyOf(const http::Request& req) {
  if (req.body.empty()) return Json::object();
  return Json::parse(req.body, nullptr, false);
}

// Accepts a status as a number from 1 to 8 or as a name in any letter case. The order of kNames
// must follow the enum's values, because a name's position plus one is the status: "denied"
// matches index 2 and gives 3. Anything else gives nullopt.
std::optional<PaymentStatus> statusOf(const Json& key) {
  static constexpr const char* kNames[] = {"Pending", "Paid",         "Denied",     "Expired",
                                           "Voided",  "NotFinalized", "Authorized", "Chargeback"};
  if (const auto n = integerOf(key); n && *n >= 1 && *n <= 8) return static_cast<PaymentStatus>(*n);
  if (!key.is_string()) return std::nullopt;
  for (int i = 0; i < 8; ++i) {
    if (http::iequals(key.get_ref<const std::string&>(), kNames[i]))
      return static_cast<PaymentStatus>(i + 1);
  }
  return std::nullopt;
}

// "KEY/ACTION" or "KEY" into its two parts.
std::pair<std::string, std::string_view> splitKey(std::string_view rest) {
  // "A1/pay" gives "A1" and "pay"; "A1" gives "A1" and an empty action. Only the first slash
  // splits, so "A1/pay/x" has the action "pay/x". The key is a copy, but the action is a view into
  // the caller's text, which must outlive it.
  const auto slash = rest.find('/');
  return {std::string(rest.substr(0, slash)),
          slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1)};
}

// Builds the scripted answer field by field and hands it to the sandbox only at the end, so a
// refused body adds no script. Absent fields keep the defaults of ScriptedAnswer. A method, path
// or content type that is not a text is passed over, while a bad count or status is refused.
Answer addScript(GatewaySandbox& sandbox, const Json& body) {
  if (!body.is_object()) return badRequest("the body must be a JSON object");
  ScriptedAnswer s;
  if (const Json* v = member(body, "method"); v && v->is_string()) s.method = v->get<std::string>();
  if (const Json* v = member(body, "path"); v && v->is_string())
    s.pathPrefix = v->get<std::string>();
  if (const Json* v = member(body, "times")) {
    const auto n = integerOf(*v);
    if (!n || *n < 0 || *n > 1'000'000) return badRequest("times must be 0 (always) or a count");
    s.times = static_cast<int>(*n);
  }
  if (const Json* v = member(body, "delayMs"))
    s.delay = std::chrono::milliseconds(integerOf(*v).value_or(0));
  if (const Json* v = member(body, "drop")) s.drop = booleanOf(*v).value_or(false);
  if (const Json* v = member(body, "afterHandling")) {
    s.afterHandling = booleanOf(*v).value_or(false);
  }
  // A null status is treated like an absent one and leaves the default in place.
  if (const Json* v = member(body, "status"); v && !v->is_null()) {
    const auto n = integerOf(*v);
    if (!n || *n < 100 || *n > 599) return badRequest("status must be 100 to 599");
    s.status = static_cast<int>(*n);
  }
  if (const Json* v = member(body, "body")) {
    // A text is sent exactly as given, which lets a test answer with something that is not JSON;
    // any other value is sent as its JSON text.
    s.body = v->is_string() ? v->get<std::string>() : v->dump();
  }
  if (const Json* v = member(body, "contentType"); v && v->is_string())
    s.contentType = v->get<std::string>();
  sandbox.script(std::move(s));
  return ok();
}

// Both filters are optional: a missing parameter leaves its text empty, which matches every
// request. The method must match exactly, the path by its beginning, so "/a" also finds "/a/b".
Json requestsJson(const GatewaySandbox& sandbox, const http::Request& req) {
  std::string method;
  std::string prefix;
  req.queryParam("method", method);
  req.queryParam("path", prefix);
  Json out = Json::array();
  for (const auto& r : sandbox.requests()) {
    if ((!method.empty() && r.method != method) || !startsWith(r.path, prefix)) continue;
    // Headers are listed as name and value pairs, not as an object, so that repeated names and
    // their order survive.
    Json headers = Json::array();
    for (const auto& [name, value] : r.headers) headers.push_back(Json::array({name, value}));
    out.push_back(Json{{"method", r.method},
                       {"path", r.path},
                       {"query", r.query},
                       {"headers", headers},
                       {"body", r.body}});
  }
  return out;
}

// Serves "ID" with GET, and "ID/expire" and "ID/pay" with POST. Other combinations get the same
// 404 as an unknown link.
Answer linkControl(GatewaySandbox& sandbox, const http::Request& req, std::string_view rest) {
  const auto [id, action] = splitKey(rest);
  if (action.empty() && req.method == "GET") {
    const std::string link = sandbox.linkJson(id);
    return link.empty() ? unknown() : jsonAnswer(200, Json::parse(link));
  }
  if (action == "expire" && req.method == "POST") return sandbox.expireLink(id) ? ok() : unknown();
  if (action != "pay" || req.method != "POST") return unknown();
  const Json body = bodyOf(req);
  // Paying needs no body: when it is empty, malformed or has no text under "outcome", the payment
  // is approved. Only a text that names no known outcome is refused.
  const Json* outcome = body.is_object() ? member(body, "outcome") : nullptr;
  const std::string chosen =
      outcome && outcome->is_string() ? outcome->get<std::string>() : "approved";
  PaymentOutcome o;
  if (chosen == "approved")
    o = PaymentOutcome::Approved;
  else if (chosen == "denied")
    o = PaymentOutcome::Denied;
  else if (chosen == "authorized")
    o = PaymentOutcome::AuthorizedOnly;
  else
    return badRequest("outcome must be approved, denied or authorized");
  int payments = 1;
  if (const Json* n = body.is_object() ? member(body, "numberOfPayments") : nullptr)
    payments = static_cast<int>(integerOf(*n).value_or(1));
  // An empty result means no order came of the payment and is answered with 404; otherwise the
  // caller learns the order number, which the "orders/" paths take as their key.
  const auto number = sandbox.pay(id, o, payments);
  return number ? ok(Json{{"orderNumber", *number}}) : unknown();
}

// Follows the pattern of linkControl with the order number as key, but changing a status has no
// default: a missing or unreadable status is refused with 400.
Answer orderControl(GatewaySandbox& sandbox, const http::Request& req, std::string_view rest) {
  const auto [number, action] = splitKey(rest);
  if (action.empty() && req.method == "GET") {
    const std::string order = sandbox.orderJson(number);
    return order.empty() ? unknown() : jsonAnswer(200, Json::parse(order));
  }
  if (action == "expire" && req.method == "POST")
    return sandbox.expirePayment(number) ? ok() : unknown();
  if (action != "status" || req.method != "PUT") return unknown();
  const Json body = bodyOf(req);
  const Json* status = body.is_object() ? member(body, "status") : nullptr;
  const auto s = status ? statusOf(*status) : std::nullopt;
  if (!s) return badRequest("status must be 1 to 8");
  // The body is known to be an object here, because a status was found in it.
  const Json* notify = member(body, "notify");
  // The notification goes out unless "notify" is explicitly false; an unreadable value counts as
  // true.
  const bool send = notify == nullptr || booleanOf(*notify).value_or(true);
  return sandbox.setPaymentStatus(number, *s, send) ? ok() : unknown();
}

Answer statusNames(GatewaySandbox& sandbox, const http::Request& req) {
  if (req.method == "DELETE") {
    sandbox.resetStatusNames();
    return ok();
  }
  const Json body = bodyOf(req);
  if (req.method != "PUT" || !body.is_object()) return badRequest("PUT a JSON object");
  // The whole object is checked before the first name is set, so one bad entry leaves all names as
  // they were. This pass also makes it sound to dereference statusOf in the second loop.
  for (const auto& [key, value] : body.items()) {
    const auto s = statusOf(Json(key));
    if (!s || !value.is_string()) return badRequest("unknown status or name: " + key);
  }
  for (const auto& [key, value] : body.items())
    sandbox.setStatusName(*statusOf(Json(key)), value.get<std::string>());
  return ok();
}

// PUT may give either address or both, and an absent one stays unchanged. A successful PUT then
// reaches the same answer as GET, so the caller sees both addresses now in force.
Answer notificationUrls(GatewaySandbox& sandbox, const http::Request& req) {
  if (req.method == "PUT") {
    const Json body = bodyOf(req);
    if (!body.is_object()) return badRequest("PUT a JSON object");
    const Json* notify = member(body, "notifyUrl");
    const Json* status = member(body, "statusUrl");
    // Both types are checked before either address is set.
    if ((notify && !notify->is_string()) || (status && !status->is_string()))
      return badRequest("the addresses must be texts");
    try {
      if (notify) sandbox.setNotifyUrl(notify->get<std::string>());
      if (status) sandbox.setStatusUrl(status->get<std::string>());
    } catch (const std::invalid_argument& e) {
      return badRequest(e.what());
    }
  } else if (req.method != "GET") {
    return unknown();
  }
  return jsonAnswer(200,
                    Json{{"notifyUrl", sandbox.notifyUrl()}, {"statusUrl", sandbox.statusUrl()}});
}

Json deliveriesJson(const GatewaySandbox& sandbox) {
  Json list = Json::array();
  for (const auto& d : sandbox.deliveries()) {
    Json fields = Json::object();
    // The field list becomes one object, so if a name occurs twice, its last value is the one
    // shown.
    for (const auto& [name, value] : d.notification.fields) fields[name] = value;
    list.push_back(Json{{"id", d.id},
                        {"copy", d.copy},
                        {"attempt", d.attempt},
                        {"kind", notificationKindName(d.notification.kind)},
                        {"url", d.url},
                        {"orderNumber", d.notification.orderNumber},
                        {"status", d.status},
                        {"failure", d.failure},
                        {"outcome", deliveryOutcomeName(d.outcome)},
                        {"fields", fields},
                        {"body", d.body}});
  }
  return Json{{"pending", sandbox.pendingDeliveries()}, {"deliveries", list}};
}

// Checked whole before any control changes, so a bad body changes nothing.
Answer setDeliveries(GatewaySandbox& sandbox, const Json& body) {
  if (!body.is_object()) return badRequest("PUT a JSON object");
  // Each setting is held in an optional, so that an absent key, which changes nothing, stays
  // distinct from a real value such as 0 or false.
  std::optional<int> drop;
  if (const Json* v = member(body, "drop")) {
    const auto n = integerOf(*v);
    // The text "all" selects kAllDeliveries; otherwise a count from 0 to 1000000 is needed.
    if (v->is_string() && v->get<std::string>() == "all")
      drop = kAllDeliveries;
    else if (n && *n >= 0 && *n <= 1'000'000)
      drop = static_cast<int>(*n);
    else
      return badRequest("drop must be a count or \"all\"");
  }
  std::optional<std::int64_t> delay;
  if (const Json* v = member(body, "delayMs")) {
    delay = integerOf(*v);
    if (!delay || *delay < 0 || *delay > 3'600'000)
      return badRequest("delayMs must be 0 to 3600000");
  }
  std::optional<std::int64_t> copies;
  if (const Json* v = member(body, "duplicate")) {
    copies = integerOf(*v);
    if (!copies || *copies < 1 || *copies > 100) return badRequest("duplicate must be 1 to 100");
  }
  std::optional<bool> hold;
  if (const Json* v = member(body, "hold")) {
    hold = booleanOf(*v);
    if (!hold) return badRequest("hold must be true or false");
  }
  // From here on nothing is refused, and only the controls whose keys were present are touched.
  if (drop) sandbox.dropDeliveries(*drop);
  if (delay) sandbox.delayDeliveries(std::chrono::milliseconds(*delay));
  if (copies) sandbox.duplicateDeliveries(static_cast<int>(*copies));
  if (hold && *hold) sandbox.holdDeliveries();
  // {"hold": false} releases what was held without reversing it, unlike the release path, which
  // reverses by default.
  if (hold && !*hold) sandbox.releaseDeliveries(false);
  return ok();
}

Answer deliveries(GatewaySandbox& sandbox, const http::Request& req, std::string_view rest) {
  const std::string& m = req.method;
  if (rest == "deliveries/release") {
    if (m != "POST") return unknown();
    const Json body = bodyOf(req);
    const Json* reverse = body.is_object() ? member(body, "reverse") : nullptr;
    // Reverses the held deliveries unless the body says {"reverse": false}; an empty or malformed
    // body therefore reverses too.
    sandbox.releaseDeliveries(reverse == nullptr || booleanOf(*reverse).value_or(true));
    return ok();
  }
  if (m == "GET") return jsonAnswer(200, deliveriesJson(sandbox));
  if (m == "PUT") return setDeliveries(sandbox, bodyOf(req));
  if (m == "DELETE") {
    sandbox.clearDeliveries();
    return ok();
  }
  return unknown();
}

}  // namespace

Answer routeControl(GatewaySandbox& sandbox, const http::Request& req) {
  // The path must begin with kControlPrefix, as it is cut off by length without a comparison.
  // `rest` is a view into the request, which outlives the handlers called below.
  std::string_view rest = std::string_view(req.path).substr(kControlPrefix.size());
  const std::string& m = req.method;
  if (rest == "scripts" && m == "POST") return addScript(sandbox, bodyOf(req));
  if (rest == "scripts" && m == "DELETE") {
    sandbox.clearScripts();
    return ok();
  }
  if (rest == "requests" && m == "GET") return jsonAnswer(200, requestsJson(sandbox, req));
  if (rest == "requests" && m == "DELETE") {
    sandbox.clearRequests();
    return ok();
  }
  // Passed on whatever the method, because statusNames chooses by method itself, as
  // notificationUrls and deliveries do. For the paths matched together with a method, a wrong
  // method falls through to the final 404.
  if (rest == "status-names") return statusNames(sandbox, req);
  if (rest == "tokens/revoke" && m == "POST") {
    sandbox.revokeTokens();
    return ok();
  }
  if (rest == "reset" && m == "POST") {
    sandbox.reset();
    return ok();
  }
  if (rest == "notification-urls") return notificationUrls(sandbox, req);
  if (rest == "deliveries" || rest == "deliveries/release") return deliveries(sandbox, req, rest);
  // 6 and 7 are the lengths of "links/" and "orders/": "links/L1/pay" reaches linkControl as
  // "L1/pay".
  if (startsWith(rest, "links/")) return linkControl(sandbox, req, rest.substr(6));
  if (startsWith(rest, "orders/")) return orderControl(sandbox, req, rest.substr(7));
  return unknown();
}

}  // namespace trelvo::sandbox::gateway::detail
