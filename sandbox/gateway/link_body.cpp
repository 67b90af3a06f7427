/*
 * Checks the JSON body of a request that creates or changes a payment link and merges it into the
 * link. applyLinkBody works on copies of the link's fields and expiry, passes the known members
 * one by one through Reader, and writes the copies back only when none was refused, so a refused
 * body leaves the link as it was. Members it does not know are ignored.
 */
#include "gateway/link_body.h"

#include <string_view>

#include "gateway/json_fields.h"
#include "http/message.h"

namespace trelvo::sandbox::gateway::detail {
namespace {

constexpr std::size_t kMaxName = 128;
constexpr std::size_t kMaxDescription = 512;
constexpr std::size_t kMaxSoftDescriptor = 13;
constexpr std::int64_t kMaxInstallments = 12;

// Characters, not bytes: an accented letter counts once.
std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is C3 A9, where C3
    // counts and A9 does not.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Returns the spelling from the list, not the caller's, so stored values are uniform whatever case
// was sent. A value that is not a string is refused like an unknown name.
template <std::size_t N>
std::optional<std::string> oneOf(const Json& value, const std::array<const char*, N>& names) {
  if (!value.is_string()) return std::nullopt;
  for (const char* name : names) {
    if (http::iequals(value.get_ref<const std::string&>(), name)) return std::string(name);
  }
  return std::nullopt;
}

class Reader {
 public:
  Reader(const Json& body, bool creating, Json& out)
      : body_(body), creating_(creating), out_(out) {}

  // Holds the first refusal. Later field() calls then return at once, so the order of the calls
  // decides which problem is reported.
  std::optional<Answer> refusal;

  // Reads one member: `read` returns the stored value or nothing (refused).
  template <class Read>
  void field(const char* name, bool required, const char* problem, Read read) {
    if (refusal) return;
    const Json* value = member(body_, name);
    // null counts as absent: when changing a link it keeps the old value and cannot clear it.
    // Required members are demanded only on creation, so a change may send just {"price": 500}.
    if (value == nullptr || value->is_null()) {
      if (required && creating_) fail(name, std::string("The ") + name + " field is required.");
      return;
    }
    std::optional<Json> stored = read(*value);
    if (!stored) {
      fail(name, problem);
      return;
    }
    // Stored under `name`, not the spelling in the body, so "PRICE" replaces an earlier "price"
    // instead of adding a second member.
    out_[name] = std::move(*stored);
  }

 private:
  void fail(const char* name, const std::string& message) {
    std::string key = name;
    // Error keys start with a capital: "price" is reported as "request.Price". The cast is needed
    // because toupper is undefined for negative char values.
    key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    refusal = invalidRequest("request." + key, message);
  }

  const Json& body_;
  bool creating_;
  Json& out_;
};

std::optional<Json> boundedText(const Json& v, std::size_t most, bool allowEmpty) {
  auto text = textOf(v);
  if (!text || characters(*text) > most || (!allowEmpty && text->empty())) return std::nullopt;
  return Json(*text);
}

// Both bounds are inclusive. A digit string is stored as a number, so "1500" becomes 1500.
std::optional<Json> integerIn(const Json& v, std::int64_t low, std::int64_t high) {
  const auto n = integerOf(v);
  if (!n || *n < low || *n > high) return std::nullopt;
  return Json(*n);
}

// Builds a new object from type and price alone. It replaces the stored shipping as a whole, so a
// change that sends only a type also removes the earlier price.
std::optional<Json> shippingOf(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const Json* type = member(v, "type");
  if (type == nullptr) return std::nullopt;
  auto name = oneOf(*type, kShippingTypes);
  if (!name) return std::nullopt;
  Json out = Json::object();
  out["type"] = *name;
  if (const Json* price = member(v, "price")) {
    const auto n = integerOf(*price);
    if (!n || *n < 0) return std::nullopt;
    out["price"] = *n;
  }
  return out;
}

}  // namespace

std::optional<Answer> applyLinkBody(const std::string& body, bool creating, Link& link) {
  // With exceptions turned off, malformed text gives a discarded value, which is tested next.
  Json parsed = Json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object())
    return invalidRequest("request", "The request body is not a JSON object.");
  Json fields = link.fields.is_object() ? link.fields : Json::object();
  Reader r(parsed, creating, fields);
  constexpr std::int64_t kMaxAmount = 1'000'000'000'000;
  r.field("type", true, "Unknown product type.", [](const Json& v) -> std::optional<Json> {
    auto t = oneOf(v, kLinkTypes);
    return t ? std::optional<Json>(*t) : std::nullopt;
  });
  r.field("name", true, "The name must have 1 to 128 characters.",
          [](const Json& v) { return boundedText(v, kMaxName, false); });
  r.field("description", false, "The description must have at most 512 characters.",
          [](const Json& v) { return boundedText(v, kMaxDescription, true); });
  r.field("showDescription", false, "showDescription must be true or false.",
          [](const Json& v) -> std::optional<Json> {
            auto b = booleanOf(v);
            return b ? std::optional<Json>(*b) : std::nullopt;
          });
  r.field("price", true, "The price must be a whole number of cents greater than zero.",
          [](const Json& v) { return integerIn(v, 1, kMaxAmount); });
  r.field("weight", false, "The weight must be a whole number of grams.",
          [](const Json& v) { return integerIn(v, 0, kMaxAmount); });
  r.field("shipping", false, "Unknown shipping type.", shippingOf);
  r.field("softDescriptor", false, "The softDescriptor must have at most 13 characters.",
          [](const Json& v) { return boundedText(v, kMaxSoftDescriptor, true); });
  // Starts from the present expiry, so a body without expirationDate keeps it.
  std::string expiresAt = link.expiresAt;
  r.field("expirationDate", false, "The expirationDate must be YYYY-MM-DD[ HH:MM:SS].",
          [&expiresAt](const Json& v) -> std::optional<Json> {
            const auto text = textOf(v);
            const auto at = text ? expiryOf(*text) : std::nullopt;
            if (!at) return std::nullopt;
            // The expiry is kept in two forms: "2030-05-01" is stored as sent in the fields, while
            // expiresAt becomes "2030-05-01 23:59:59".
            expiresAt = *at;
            std::string shown = *text;
            // Index 10 is the separator between date and time, so "2030-05-01 10:00:00" is shown
            // with a "T" there; a date alone has only 10 characters and is left as it is.
            if (shown.size() > 10) shown[10] = 'T';
            return Json(shown);
          });
  r.field("maxNumberOfInstallments", false, "maxNumberOfInstallments must be 1 to 12.",
          [](const Json& v) { return integerIn(v, 1, kMaxInstallments); });
  r.field("quantity", false, "The quantity must be a whole number greater than zero.",
          [](const Json& v) { return integerIn(v, 1, kMaxAmount); });
  r.field("sku", false, "The sku must be a text.",
          [](const Json& v) { return boundedText(v, 32, true); });
  if (r.refusal) return r.refusal;
  // Defaults fill only what is still missing after the merge, so a change does not reset values
  // set earlier.
  if (!fields.contains("shipping")) fields["shipping"] = Json{{"type", "WithoutShipping"}};
  if (!fields.contains("showDescription")) fields["showDescription"] = false;
  if (!fields.contains("maxNumberOfInstallments")) fields["maxNumberOfInstallments"] = 12;
  link.fields = std::move(fields);
  link.expiresAt = std::move(expiresAt);
  return std::nullopt;
}

}  // namespace trelvo::sandbox::gateway::detail
