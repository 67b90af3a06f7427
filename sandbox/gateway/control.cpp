// The control paths: the same control as GatewaySandbox's methods, for
// tests and demos that drive the stand-in over HTTP.
#include <string_view>

#include "gateway/json_fields.h"
#include "gateway/routes.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

Answer ok(Json extra = Json::object()) {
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

Json bodyOf(const http::Request& req) {
  if (req.body.empty()) return Json::object();
  return Json::parse(req.body, nullptr, false);
}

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
  const auto slash = rest.find('/');
  return {std::string(rest.substr(0, slash)),
          slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1)};
}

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
  if (const Json* v = member(body, "status"); v && !v->is_null()) {
    const auto n = integerOf(*v);
    if (!n || *n < 100 || *n > 599) return badRequest("status must be 100 to 599");
    s.status = static_cast<int>(*n);
  }
  if (const Json* v = member(body, "body")) {
    s.body = v->is_string() ? v->get<std::string>() : v->dump();
  }
  if (const Json* v = member(body, "contentType"); v && v->is_string())
    s.contentType = v->get<std::string>();
  sandbox.script(std::move(s));
  return ok();
}

Json requestsJson(const GatewaySandbox& sandbox) {
  Json out = Json::array();
  for (const auto& r : sandbox.requests()) {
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

Answer linkControl(GatewaySandbox& sandbox, const http::Request& req, std::string_view rest) {
  const auto [id, action] = splitKey(rest);
  if (action.empty() && req.method == "GET") {
    const std::string link = sandbox.linkJson(id);
    return link.empty() ? unknown() : jsonAnswer(200, Json::parse(link));
  }
  if (action == "expire" && req.method == "POST") return sandbox.expireLink(id) ? ok() : unknown();
  if (action != "pay" || req.method != "POST") return unknown();
  const Json body = bodyOf(req);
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
  const auto number = sandbox.pay(id, o, payments);
  return number ? ok(Json{{"orderNumber", *number}}) : unknown();
}

Answer orderControl(GatewaySandbox& sandbox, const http::Request& req, std::string_view rest) {
  const auto [number, action] = splitKey(rest);
  if (action.empty() && req.method == "GET") {
    const std::string order = sandbox.orderJson(number);
    return order.empty() ? unknown() : jsonAnswer(200, Json::parse(order));
  }
  if (action != "status" || req.method != "PUT") return unknown();
  const Json body = bodyOf(req);
  const Json* status = body.is_object() ? member(body, "status") : nullptr;
  const auto s = status ? statusOf(*status) : std::nullopt;
  if (!s) return badRequest("status must be 1 to 8");
  return sandbox.setPaymentStatus(number, *s) ? ok() : unknown();
}

Answer statusNames(GatewaySandbox& sandbox, const http::Request& req) {
  if (req.method == "DELETE") {
    sandbox.resetStatusNames();
    return ok();
  }
  const Json body = bodyOf(req);
  if (req.method != "PUT" || !body.is_object()) return badRequest("PUT a JSON object");
  for (const auto& [key, value] : body.items()) {
    const auto s = statusOf(Json(key));
    if (!s || !value.is_string()) return badRequest("unknown status or name: " + key);
  }
  for (const auto& [key, value] : body.items())
    sandbox.setStatusName(*statusOf(Json(key)), value.get<std::string>());
  return ok();
}

}  // namespace

Answer routeControl(GatewaySandbox& sandbox, const http::Request& req) {
  std::string_view rest = std::string_view(req.path).substr(kControlPrefix.size());
  const std::string& m = req.method;
  if (rest == "scripts" && m == "POST") return addScript(sandbox, bodyOf(req));
  if (rest == "scripts" && m == "DELETE") {
    sandbox.clearScripts();
    return ok();
  }
  if (rest == "requests" && m == "GET") return jsonAnswer(200, requestsJson(sandbox));
  if (rest == "requests" && m == "DELETE") {
    sandbox.clearRequests();
    return ok();
  }
  if (rest == "status-names") return statusNames(sandbox, req);
  if (rest == "tokens/revoke" && m == "POST") {
    sandbox.revokeTokens();
    return ok();
  }
  if (rest == "reset" && m == "POST") {
    sandbox.reset();
    return ok();
  }
  if (startsWith(rest, "links/")) return linkControl(sandbox, req, rest.substr(6));
  if (startsWith(rest, "orders/")) return orderControl(sandbox, req, rest.substr(7));
  return unknown();
}

}  // namespace trelvo::sandbox::gateway::detail
