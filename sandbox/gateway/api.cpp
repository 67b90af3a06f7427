// The checkout service's API paths.
#include <string_view>

#include "gateway/routes.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

constexpr std::string_view kToken = "/api/public/v2/token";
constexpr std::string_view kProducts = "/api/public/v1/products";
// Ends in a slash because an order is addressed only by number, while the products path is also
// valid bare, to create a link.
constexpr std::string_view kOrders = "/api/public/v2/orders/";

Answer notFound() {
  return jsonAnswer(404,
                    Json{{"message", "No HTTP resource was found that matches the request URI."}});
}

Answer methodNotAllowed(const std::string& method) {
  return jsonAnswer(405, Json{{"message", "The requested resource does not support http method '" +
                                              method + "'."}});
}

Answer products(Store& store, const http::Request& req, std::string_view rest) {
  if (rest.empty() || rest == "/") {
    return req.method == "POST" ? store.createLink(req.body) : methodNotAllowed(req.method);
  }
  // routeApi passes either nothing or text starting with '/', so this drops exactly that slash.
  rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  constexpr std::string_view kPayments = "/payments";
  // The strict comparison demands a non-empty id: "abc/payments" gives "abc", while "/payments"
  // alone falls through and gets 404 for its slash.
  if (rest.size() > kPayments.size() && rest.ends_with(kPayments)) {
    const std::string id(rest.substr(0, rest.size() - kPayments.size()));
    return req.method == "GET" ? store.linkPayments(id) : methodNotAllowed(req.method);
  }
  if (rest.empty() || rest.find('/') != std::string_view::npos) return notFound();
  const std::string id(rest);
  if (req.method == "GET") return store.getLink(id);
  if (req.method == "PUT") return store.updateLink(id, req.body);
  if (req.method == "DELETE") return store.deleteLink(id);
  return methodNotAllowed(req.method);
}

// Splits at the first slash: "12/capture" gives number "12" and action "capture". Both "12" and
// "12/" leave the action empty and read the order.
Answer orders(Store& store, const http::Request& req, std::string_view rest) {
  const auto slash = rest.find('/');
  const std::string number(rest.substr(0, slash));
  const std::string_view action =
      slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  if (action.empty()) {
    return req.method == "GET" ? store.getOrder(number) : methodNotAllowed(req.method);
  }
  if (action != "capture" && action != "void") return notFound();
  if (req.method != "PUT") return methodNotAllowed(req.method);
  // Stays unset when the query gives no amount, so the store can tell that from a given one; the
  // text is passed on unparsed.
  std::optional<std::string> amount;
  if (std::string value; req.queryParam("amount", value)) amount = std::move(value);
  return action == "capture" ? store.capture(number, amount) : store.voidPayment(number, amount);
}

}  // namespace

// A text shorter than the prefix compares unequal, because substr clamps the length instead of
// throwing.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

Answer routeApi(Store& store, const http::Request& req) {
  const std::string_view path = req.path;
  // Handled before the bearer check, since a client has no token yet when it asks for one.
  if (path == kToken) {
    return req.method == "POST" ? store.issueToken(req.headers.get("Authorization"), req.body)
                                : methodNotAllowed(req.method);
  }
  // The character after the prefix must be a slash, so "/api/public/v1/productsX" does not match.
  // The size test comes first to keep the index in range.
  const bool isProducts = startsWith(path, kProducts) &&
                          (path.size() == kProducts.size() || path[kProducts.size()] == '/');
  const bool isOrders = startsWith(path, kOrders);
  // Paths outside both groups get 404 even without a token; within them, 401 comes before any
  // complaint about the method or the rest of the path.
  if (!isProducts && !isOrders) return notFound();
  if (!store.bearerValid(req.headers.get("Authorization"))) {
    return jsonAnswer(401, Json{{"message", "Authorization has been denied for this request."}});
  }
  if (isProducts) return products(store, req, path.substr(kProducts.size()));
  return orders(store, req, path.substr(kOrders.size()));
}

}  // namespace trelvo::sandbox::gateway::detail
